// Real programs for browser tests: one fake relay server and N `tarnik --bridge` programs that
// use it, each with a data directory of its own inside a private session bus and keyring
// (scripts/with-keyring.sh), so that each program is a separate user on the same relay.
//
//   import { startPrograms } from "./programs.mjs";
//
//   const run = await startPrograms(2);             // relay + two programs, all started
//   const [alice, bob] = run.programs;
//   await page.goto(alice.url);                     // "http://127.0.0.1:PORT/?token=…"
//   ...
//   await run.stop();                               // every program, then the relay
//
// API
//   startPrograms(count, options?) -> Promise<{ relay, programs, stop() }>
//       options: { names?: string[] (default "user1"…), relay?: relay options,
//                  and every option of startProgram, given to each program }
//       When any start fails, whatever was started is stopped before the promise rejects.
//   startRelay({ binary?, args? }) -> Promise<Relay>
//       Relay: { env: { TARNIK_SERVER_URL, TARNIK_WS_URL, TARNIK_CA_FILE }, stop() }
//       binary: the fake_relay program (default $TARNIK_FAKE_RELAY, else the build tree's).
//   startProgram(relay, { name?, program?, wrapper?, logLevel?, env?, keepDirs?, dataDir?, homeDir? })
//       -> Promise<Program>
//       Program: { name, url, origin, token, dataDir, homeDir, pid, output(), stop() }
//         url     the bridge's page address with its token, as the program announced it
//         output  everything the program wrote to its standard error so far (its log)
//         stop()  SIGTERM to the program; resolves with its exit code once it and its bus
//                 and keyring are gone (they are killed after 15 s); removes its directories
//                 unless keepDirs
//       program: the tarnik program (default $TARNIK_PROGRAM, else build/tarnik)
//       wrapper: the session wrapper (default scripts/with-keyring.sh)
//       logLevel: TARNIK_LOG for the program (default "info"; a TARNIK_LOG of the test wins)
//       env: more variables for the program
//       dataDir, homeDir: directories to use instead of new ones under the temporary folder;
//                 made when missing, never removed
//   stop() of a run, a relay or a program may be called more than once. Programs and relays
//   still running when the test process exits are killed.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readlinkSync, readdirSync, realpathSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../..");
const START_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 15000;

const defaults = {
  program: () => process.env.TARNIK_PROGRAM || path.join(ROOT, "build/tarnik"),
  relay: () => process.env.TARNIK_FAKE_RELAY || path.join(ROOT, "build/tests/fake_server/fake_relay"),
  wrapper: () => path.join(ROOT, "scripts/with-keyring.sh"),
};

// Process groups still alive; killed if the test process ends without stopping them.
const liveGroups = new Set();
process.on("exit", () => {
  for (const pgid of liveGroups) {
    try { process.kill(-pgid, "SIGKILL"); } catch { /* already gone */ }
  }
});

// Resolves with the first line of `stream` that starts with `prefix` (without the prefix),
// rejects when the child exits first or the time is up.
function firstLine(child, prefix, what, describe) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const timer = setTimeout(
      () => settle(reject, new Error(`${what}: no "${prefix}" line in ${START_TIMEOUT_MS} ms${describe()}`)),
      START_TIMEOUT_MS);
    lines.on("line", (line) => {
      if (line.startsWith(prefix)) settle(resolve, line.slice(prefix.length).trim());
    });
    child.on("exit", (code, signal) =>
      settle(reject, new Error(`${what} ended (${signal || code}) before it was ready${describe()}`)));
    child.on("error", (error) => settle(reject, new Error(`${what}: ${error.message}`)));
  });
}

function exited(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), timeoutMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// Processes whose process group is `pgid`.
function groupMembers(pgid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // The command name is in parentheses and may hold spaces: count fields after it.
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === pgid) out.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

function exeOf(pid) {
  try { return readlinkSync(`/proc/${pid}/exe`); } catch { return ""; }
}

async function waitUntil(condition, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() >= end) return false;
    await new Promise((r) => setTimeout(r, 25));
  }
  return true;
}

function killGroup(pgid) {
  try { process.kill(-pgid, "SIGKILL"); } catch { /* already gone */ }
  liveGroups.delete(pgid);
}

export async function startRelay({ binary = defaults.relay(), args = [] } = {}) {
  // Standard input stays a pipe that we hold: the relay ends when it closes, so it cannot
  // outlive this process even when stop() is never called.
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "pipe"], detached: true });
  liveGroups.add(child.pid);
  let errors = "";
  child.stderr.on("data", (d) => { errors += d; });
  let line;
  try {
    line = await firstLine(child, "fake_relay: ", "fake_relay", () => (errors ? `: ${errors}` : ""));
  } catch (error) {
    killGroup(child.pid);
    throw error;
  }
  const env = {};
  for (const pair of line.split(/\s+/)) {
    const eq = pair.indexOf("=");
    if (eq > 0) env[pair.slice(0, eq)] = pair.slice(eq + 1);
  }
  for (const key of ["TARNIK_SERVER_URL", "TARNIK_WS_URL", "TARNIK_CA_FILE"]) {
    if (!env[key]) {
      killGroup(child.pid);
      throw new Error(`fake_relay: no ${key} in "${line}"`);
    }
  }
  let stopping;
  return {
    env,
    stop() {
      stopping ||= (async () => {
        child.stdin.end();
        child.kill("SIGTERM");
        const code = await exited(child, STOP_TIMEOUT_MS);
        killGroup(child.pid);
        return code;
      })();
      return stopping;
    },
  };
}

// The environment of one user's program on the relay: its own keyring home and data folder,
// and no accessibility bus.
export function userEnv(relay, homeDir, dataDir) {
  return {
    ...process.env,
    ...relay.env,
    KEYRING_TEST_HOME: homeDir,
    TARNIK_DATA_DIR: dataDir,
    NO_AT_BRIDGE: "1",
  };
}

export async function startProgram(relay, {
  name = "user",
  program = defaults.program(),
  wrapper = defaults.wrapper(),
  logLevel = "info",
  env = {},
  keepDirs = false,
  dataDir: givenDataDir,
  homeDir: givenHomeDir,
} = {}) {
  const root = givenDataDir && givenHomeDir ? undefined : mkdtempSync(path.join(tmpdir(), `tarnik-e2e-${name}-`));
  const dataDir = givenDataDir ?? path.join(root, "data");
  const homeDir = givenHomeDir ?? path.join(root, "home");
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(homeDir, { recursive: true });
  const child = spawn(wrapper, [program, "--bridge", "127.0.0.1:0"], {
    stdio: ["ignore", "pipe", "pipe"],
    // A group of its own: the program, its session bus and its keyring daemon go together.
    detached: true,
    env: {
      ...userEnv(relay, homeDir, dataDir),
      TARNIK_LOG: process.env.TARNIK_LOG || logLevel,
      ...env,
    },
  });
  liveGroups.add(child.pid);
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const removeDirs = () => { if (root && !keepDirs) rmSync(root, { recursive: true, force: true }); };

  let url;
  try {
    url = await firstLine(child, "bridge: ", name, () => (log ? `; its log:\n${log}` : ""));
  } catch (error) {
    killGroup(child.pid);
    removeDirs();
    throw error;
  }
  const parsed = new URL(url);
  const wanted = realpathSync(program);
  const pid = groupMembers(child.pid).find((p) => exeOf(p) === wanted);

  let stopping;
  return {
    name,
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get("token"),
    dataDir,
    homeDir,
    pid,
    output: () => log,
    stop() {
      stopping ||= (async () => {
        // The program itself ends on SIGTERM; the wrapper then hands on its exit code and the
        // bus and the keyring daemon end with the session.
        try { process.kill(pid ?? -child.pid, "SIGTERM"); } catch { /* already gone */ }
        const code = await exited(child, STOP_TIMEOUT_MS);
        await waitUntil(() => groupMembers(child.pid).length === 0, 5000);
        killGroup(child.pid);
        removeDirs();
        return code;
      })();
      return stopping;
    },
  };
}

export async function startPrograms(count, options = {}) {
  const { names, relay: relayOptions, ...programOptions } = options;
  const relay = await startRelay(relayOptions);
  const programs = [];
  const stop = async () => {
    await Promise.all(programs.map((p) => p.stop()));
    await relay.stop();
  };
  try {
    const started = await Promise.allSettled(
      Array.from({ length: count }, (_, i) =>
        startProgram(relay, { ...programOptions, name: names?.[i] ?? `user${i + 1}` })));
    for (const s of started) if (s.status === "fulfilled") programs.push(s.value);
    const failed = started.find((s) => s.status === "rejected");
    if (failed) throw failed.reason;
  } catch (error) {
    await stop();
    throw error;
  }
  return { relay, programs, stop };
}

// The real program's desktop window for node tests: the test program desktop_window
// (desktop_window.cpp) over a user's data directory and keyring, on a virtual display of its
// own, its page steered one step at a time.
//
//   import { startDesktopWindow } from "./desktop.mjs";
//
//   const w = await startDesktopWindow(relay, { name: "alice", dataDir, homeDir });
//   await w.step({ op: "ready" });                  // the step's outcome, or it throws
//   await w.stop();
//
// startDesktopWindow(relay, { name, dataDir, homeDir, program?, wrapper?, env? }) -> Promise<Window>
//   relay: a relay of programs.mjs (its env names the server)
//   program: the test program (default $TARNIK_DESKTOP_WINDOW, else the build tree's)
//   Window: { name, step(op, timeoutMs = 120000), output(), stop() }
//     step    sends one step (an object with "op") and resolves with its outcome; rejects with
//             the page's error text, or when the window ends or the time is up
//     output  everything the window wrote that is not a step's outcome (its log)
//     stop()  ends the window (its steps end, then its process group is killed)
// Start windows one after another: each takes the first free display number, which is in
// use only once its window runs.
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { userEnv } from "./programs.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../..");
const MARKER = "@@desktop-step ";
const START_TIMEOUT_MS = 90000;

const liveGroups = new Set();
process.on("exit", () => {
  for (const pgid of liveGroups) {
    try { process.kill(-pgid, "SIGKILL"); } catch { /* already gone */ }
  }
});

export async function startDesktopWindow(relay, {
  name = "user",
  dataDir,
  homeDir,
  program = process.env.TARNIK_DESKTOP_WINDOW || path.join(ROOT, "build/tests/desktop_window"),
  wrapper = path.join(ROOT, "scripts/with-keyring.sh"),
  env = {},
} = {}) {
  const child = spawn(wrapper, ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", program], {
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
    env: {
      ...userEnv(relay, homeDir, dataDir),
      TARNIK_MEDIA_TEST_SOURCES: "1",
      ASAN_OPTIONS: "detect_leaks=0",
      ...env,
    },
  });
  liveGroups.add(child.pid);
  let log = "";
  const outcomes = [];
  let waiter = null;
  let ended = false;
  const wake = () => {
    if (waiter) {
      const w = waiter;
      waiter = null;
      w();
    }
  };
  child.stderr.on("data", (d) => { log += d; });
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const at = line.indexOf(MARKER);
    if (at < 0) {
      log += line + "\n";
      return;
    }
    outcomes.push(line.slice(at + MARKER.length));
    wake();
  });
  child.on("exit", () => {
    ended = true;
    wake();
  });

  async function next(timeoutMs, what) {
    const end = Date.now() + timeoutMs;
    while (!outcomes.length) {
      if (ended) throw new Error(`${name}: ${what}: the window ended`);
      const left = end - Date.now();
      if (left <= 0) throw new Error(`${name}: ${what}: timed out`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        waiter = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
    return JSON.parse(outcomes.shift());
  }

  const stop = async () => {
    if (!liveGroups.has(child.pid)) return;
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 20000);
        child.once("exit", () => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
    liveGroups.delete(child.pid);
  };

  try {
    await next(START_TIMEOUT_MS, "start");
  } catch (error) {
    await stop();
    throw new Error(`${error.message}; its log:\n${log}`);
  }

  return {
    name,
    output: () => log,
    stop,
    async step(op, timeoutMs = 120000) {
      child.stdin.write(JSON.stringify(op) + "\n");
      const outcome = await next(timeoutMs, op.op);
      if (outcome.error) throw new Error(`${name}: ${op.op}: ${outcome.error}`);
      return outcome;
    },
  };
}

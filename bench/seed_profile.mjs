// Makes a signed-in user for bench/desktop_memory.sh: starts the program behind its browser
// bridge with the given data directory and keyring home (scripts/with-keyring.sh), creates an
// identity over the bridge's IPC socket, adds contacts and sends them texts, then stops the
// program with SIGTERM and waits until its session bus and keyring daemon have ended.
//
//   node --experimental-websocket bench/seed_profile.mjs [--drain] PROGRAM DATA_DIR HOME_DIR [CONTACTS [MESSAGES]]
//
// CONTACTS (default 0) contacts; MESSAGES (default 0) texts, one to each contact first (so
// that each has a chat when there are enough), the rest mostly to a few chats (about half of
// them to a tenth of the chats). The server addresses (TARNIK_SERVER_URL, TARNIK_WS_URL,
// TARNIK_CA_FILE) come from the environment. Texts that no server has taken wait in the
// outbox; with --drain the script waits (60 s at most) until the outbox is empty.
// Prints one "seed: …" line; exits non-zero when a step fails.
import { spawn } from "node:child_process";
import { generateKeyPairSync } from "node:crypto";
import { readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 15_000;
const DRAIN_TIMEOUT_MS = 60_000;

const args = process.argv.slice(2);
const drain = args[0] === "--drain";
if (drain) args.shift();
const [program, dataDir, homeDir, contactsArg = "0", messagesArg = "0"] = args;
const contactCount = Number(contactsArg);
const messageCount = Number(messagesArg);
if (!program || !dataDir || !homeDir || !Number.isInteger(contactCount) || !Number.isInteger(messageCount)) {
  console.error("usage: seed_profile.mjs [--drain] PROGRAM DATA_DIR HOME_DIR [CONTACTS [MESSAGES]]");
  process.exit(2);
}
if (typeof WebSocket !== "function") {
  console.error("seed_profile: no global WebSocket (run node with --experimental-websocket)");
  process.exit(2);
}

const ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
function base58(bytes) {
  let n = BigInt("0x" + Buffer.from(bytes).toString("hex"));
  let out = "";
  while (n > 0n) {
    out = ALPHABET[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = "1" + out;
  }
  return out;
}

// A real Ed25519 public key, so that texts can be sealed for it.
function newPublicKey() {
  const { publicKey } = generateKeyPairSync("ed25519");
  return base58(Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url"));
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

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A group of its own: the program, its session bus and its keyring daemon.
const child = spawn(path.join(ROOT, "scripts/with-keyring.sh"), [program, "--bridge", "127.0.0.1:0"], {
  stdio: ["ignore", "pipe", "pipe"],
  detached: true,
  env: { ...process.env, KEYRING_TEST_HOME: homeDir, TARNIK_DATA_DIR: dataDir, TARNIK_LOG: "warn", NO_AT_BRIDGE: "1" },
});
let log = "";
child.stderr.on("data", (d) => { log += d; });
const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ?? code)));
let stopping = false;

function die(message) {
  console.error(`seed_profile: ${message}${log ? `\nthe program's log:\n${log}` : ""}`);
  try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ }
  process.exit(1);
}
exited.then((how) => { if (!stopping) die(`the program ended (${how}) before the seeding was done`); });

const url = await new Promise((resolve) => {
  const timer = setTimeout(() => die(`no "bridge:" line in ${START_TIMEOUT_MS} ms`), START_TIMEOUT_MS);
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    if (!line.startsWith("bridge: ")) return;
    clearTimeout(timer);
    resolve(new URL(line.slice(8).trim()));
  });
});

// The bridge takes commands only from its own page, which a connection shows by its Origin.
const socket = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get("token")}`,
  { headers: { Origin: url.origin } });
await new Promise((resolve) => {
  socket.addEventListener("open", resolve, { once: true });
  socket.addEventListener("error", () => die("the IPC socket did not open"), { once: true });
});

let nextId = 1;
const waiting = new Map();
socket.addEventListener("message", (event) => {
  const frame = JSON.parse(String(event.data));
  if (frame.id === undefined || !waiting.has(frame.id)) return;  // events
  const { resolve, cmd } = waiting.get(frame.id);
  waiting.delete(frame.id);
  if (!frame.ok) die(`${cmd} failed: ${frame.error}`);
  resolve(frame.value);
});
socket.addEventListener("close", () => { if (waiting.size) die("the IPC socket closed"); });

function call(cmd, callArgs = {}) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, { resolve, cmd });
    socket.send(JSON.stringify({ id, cmd, args: callArgs }));
  });
}

// Many calls in flight at once: one after another, each waits for the previous answer.
async function callAll(frames, window = 64) {
  for (let i = 0; i < frames.length; i += window) {
    await Promise.all(frames.slice(i, i + window).map(([cmd, callArgs]) => call(cmd, callArgs)));
  }
}

const identity = await call("create_identity", { nickname: "bench" });
const keys = Array.from({ length: contactCount }, () => newPublicKey());
await callAll(keys.map((key, i) => ["add_contact", { publicKey: key, nickname: `Контакт ${i + 1}` }]));

const words = ["привет", "как дела", "завтра", "созвонимся", "отлично", "документы", "посмотри", "спасибо",
  "встреча", "в", "на", "и", "не", "это", "уже", "отправил", "вечером", "ссылка"];
const sends = [];
for (let m = 0; m < messageCount && keys.length; m++) {
  const r = Math.random();
  const chat = m < keys.length ? m : Math.floor(keys.length * r * r * r);
  const length = 3 + Math.floor(Math.random() * 18);
  const text = Array.from({ length }, () => words[Math.floor(Math.random() * words.length)]).join(" ");
  sends.push(["send_message", { recipientPk: keys[chat], text, replyTo: null }]);
}
await callAll(sends);

let queued = 0;
if (drain) {
  const end = Date.now() + DRAIN_TIMEOUT_MS;
  for (;;) {
    queued = (await call("get_outbox", { status: "queued", limit: 100000 })).length;
    if (queued === 0 || Date.now() >= end) break;
    await sleep(250);
  }
}
socket.close();

// The program ends on SIGTERM; its session bus and keyring daemon then end with the wrapper,
// so the keyring has written what it holds.
const wanted = realpathSync(program);
const programPid = groupMembers(child.pid).find((pid) => {
  try { return readlinkSync(`/proc/${pid}/exe`) === wanted; } catch { return false; }
});
if (programPid === undefined) die("the program's process is not in its group");
stopping = true;
process.kill(programPid, "SIGTERM");
let stopTimer;
const how = await Promise.race([exited, new Promise((r) => { stopTimer = setTimeout(() => r("timeout"), STOP_TIMEOUT_MS); })]);
clearTimeout(stopTimer);
if (how === "timeout") die("the program did not end after SIGTERM");
if (how !== 0) die(`the program's session ended with ${how}`);
console.log(`seed: identity ${identity.public_key}, ${contactCount} contacts, ${messageCount} texts` +
  (drain ? (queued ? `, ${queued} still in the outbox after ${DRAIN_TIMEOUT_MS / 1000} s` : ", all taken by the server") : ""));

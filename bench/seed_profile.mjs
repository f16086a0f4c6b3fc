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
import { generateKeyPairSync } from "node:crypto";
import { startProgram } from "../tests/e2e/programs.mjs";

const DRAIN_TIMEOUT_MS = 60_000;

const args = process.argv.slice(2);
const drain = args[0] === "--drain";
if (drain) args.shift();
const [programPath, dataDir, homeDir, contactsArg = "0", messagesArg = "0"] = args;
const contactCount = Number(contactsArg);
const messageCount = Number(messagesArg);
if (!programPath || !dataDir || !homeDir || !Number.isInteger(contactCount) || !Number.isInteger(messageCount)) {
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

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

let program;
function die(message) {
  const log = program?.output();
  console.error(`seed_profile: ${message}${log ? `\nthe program's log:\n${log}` : ""}`);
  process.exit(1);  // programs.mjs kills the program's group on exit
}

// The relay's addresses are already in the environment.
try {
  program = await startProgram({ env: {} },
    { name: "bench", program: programPath, dataDir, homeDir, env: { TARNIK_LOG: "warn" } });
} catch (error) {
  die(error.message);
}
const url = new URL(program.url);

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
let closing = false;
socket.addEventListener("close", () => { if (!closing) die("the IPC socket closed"); });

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
closing = true;
socket.close();

// The program ends on SIGTERM; its session bus and keyring daemon then end with the wrapper,
// so the keyring has written what it holds.
if (program.pid === undefined) die("the program's process is not in its group");
const code = await program.stop();
if (code === undefined) die("the program did not end after SIGTERM");
if (code !== 0) die(`the program's session ended with ${code}`);
console.log(`seed: identity ${identity.public_key}, ${contactCount} contacts, ${messageCount} texts` +
  (drain ? (queued ? `, ${queued} still in the outbox after ${DRAIN_TIMEOUT_MS / 1000} s` : ", all taken by the server") : ""));

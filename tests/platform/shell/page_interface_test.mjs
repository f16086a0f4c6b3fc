// The page interface script in a stand-in page: a fake document, location and WebSocket, so
// its frames, promises, listeners and eval handling are checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.argv[2], 'utf8');

function makePage(search = '?token=t0k') {
  const sockets = [];
  const ran = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.sent = [];
      sockets.push(this);
    }
    send(frame) { this.sent.push(frame); }
    open() { this.onopen && this.onopen(); }
    receive(frame) { this.onmessage({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) }); }
    drop() { this.onclose && this.onclose({}); }
    frames() { return this.sent.map((f) => (typeof f === 'string' ? JSON.parse(f) : f)); }
  }
  const head = {
    appendChild(el) { ran.push({ code: el.textContent, nonce: el.nonce }); },
  };
  const document = {
    currentScript: { nonce: 'n0nce' },
    head,
    documentElement: head,
    createElement(tag) { return { tag, nonce: '', textContent: '', remove() {} }; },
  };
  const window = { location: { search, host: '127.0.0.1:4000', protocol: 'http:' } };
  const context = vm.createContext({
    window, document, WebSocket: FakeSocket, URLSearchParams, TextEncoder, ArrayBuffer, Uint8Array, DataView,
    setTimeout, clearTimeout, console,
  });
  vm.runInContext(source, context);
  return { api: window.__TARNIK__, sockets, ran, window };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));
// Values made inside the page's realm, compared by content.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('invoke sends a request frame once connected and settles by id', async () => {
  const { api, sockets } = makePage();
  assert.equal(api.label, 'main');
  const first = api.invoke('get_settings');
  const second = api.invoke('send_message', { chat_id: 5, text: 'hi' });
  const secondRejected = assert.rejects(second, (e) => e === 'Chat not found');
  assert.equal(sockets.length, 1);
  const socket = sockets[0];
  assert.equal(socket.url, 'ws://127.0.0.1:4000/ipc?token=t0k');
  assert.deepEqual(socket.sent, [], 'nothing is sent before the socket opens');
  socket.open();
  assert.deepEqual(socket.frames(), [
    { id: 1, cmd: 'get_settings', args: {} },
    { id: 2, cmd: 'send_message', args: { chat_id: 5, text: 'hi' } },
  ]);
  socket.receive({ id: 2, ok: false, error: 'Chat not found' });
  socket.receive({ id: 99, ok: true, value: 'stray' });
  socket.receive({ id: 1, ok: true, value: { theme: 'dark' } });
  socket.receive('not json');
  assert.deepEqual(plain(await first), { theme: 'dark' });
  await secondRejected;
});

test('a chat window is labelled by its chat and says so to the bridge', () => {
  const { api, sockets } = makePage('?chat=7&token=a%2Bb');
  assert.equal(api.label, 'chat-7');
  api.invoke('x');
  assert.equal(sockets[0].url, 'ws://127.0.0.1:4000/ipc?token=a%2Bb&chat=7');
});

test('listen, unlisten and once', async () => {
  const { api, sockets } = makePage();
  const seen = [];
  const unlisten = api.listen('status', (e) => seen.push(['a', e]));
  api.once('status', (e) => seen.push(['once', e.payload]));
  api.listen('other', () => seen.push(['other']));
  assert.equal(sockets.length, 1, 'listening opens the connection for events');
  const socket = sockets[0];
  socket.open();
  socket.receive({ event: 'status', payload: { online: true } });
  unlisten();
  socket.receive({ event: 'status', payload: 2 });
  assert.deepEqual(plain(seen), [['a', { event: 'status', payload: { online: true } }], ['once', { online: true }]]);
  assert.throws(() => api.listen('x', 'not a function'), { name: 'TypeError' });
});

test('eval frames run as scripts carrying the page nonce', () => {
  const { sockets, ran, api } = makePage();
  api.listen('e', () => {});
  sockets[0].open();
  sockets[0].receive({ eval: 'window.openSettings()' });
  assert.deepEqual(plain(ran), [{ code: 'window.openSettings()', nonce: 'n0nce' }]);
});

test('bytes go out as one binary frame: header length, header, bytes', async () => {
  const { api, sockets } = makePage();
  const done = api.invoke('upload_file', new Uint8Array([1, 2, 255]));
  const socket = sockets[0];
  socket.open();
  const frame = new Uint8Array(socket.sent[0]);
  const length = new DataView(frame.buffer).getUint32(0, false);
  const header = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length)));
  assert.deepEqual(header, { id: 1, cmd: 'upload_file' });
  assert.deepEqual(Array.from(frame.subarray(4 + length)), [1, 2, 255]);
  socket.receive({ id: 1, ok: true, value: 3 });
  assert.equal(await done, 3);
});

test('a closed connection rejects what is pending and the next call reconnects', async () => {
  const { api, sockets } = makePage();
  const pending = api.invoke('slow');
  sockets[0].open();
  sockets[0].drop();
  await assert.rejects(pending, (e) => e === 'IPC connection closed');
  const next = api.invoke('echo');
  assert.equal(sockets.length, 2);
  sockets[1].open();
  assert.deepEqual(sockets[1].frames(), [{ id: 2, cmd: 'echo', args: {} }]);
  sockets[1].receive({ id: 2, ok: true, value: null });
  assert.equal(await next, null);
});

test('window controls and the version are shell operations', async () => {
  const { api, sockets } = makePage();
  api.window.minimize();
  api.window.toggleMaximize();
  api.window.close();
  api.window.startDragging();
  const version = api.app.getVersion();
  sockets[0].open();
  assert.deepEqual(sockets[0].frames().map((f) => f.cmd), [
    'shell:window.minimize', 'shell:window.toggle_maximize', 'shell:window.close',
    'shell:window.start_dragging', 'shell:app.version',
  ]);
  sockets[0].receive({ id: 5, ok: true, value: '2.24.0' });
  assert.equal(await version, '2.24.0');
});

test('bad calls are refused in the page and the interface cannot be replaced', async () => {
  const { api, window } = makePage();
  await assert.rejects(api.invoke(''), (e) => e === 'invalid command name');
  await assert.rejects(api.invoke('x', [1]), (e) => e === 'command arguments must be an object or bytes');
  await assert.rejects(api.invoke('x', 'text'), (e) => e === 'command arguments must be an object or bytes');
  assert.throws(() => { 'use strict'; window.__TARNIK__ = {}; }, TypeError);
  assert.ok(Object.isFrozen(api));
  await tick();
});

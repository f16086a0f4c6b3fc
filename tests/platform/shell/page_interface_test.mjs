// The page interface script in a stand-in page: a fake document, location and WebSocket, so
// its frames, promises, listeners, hooks and error reports are checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.argv[2], 'utf8');

function makePage(search = '?token=t0k', { native } = {}) {
  const sockets = [];
  const pageListeners = {};
  const clock = { now: 1000 };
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
  const window = {
    location: { search, host: '127.0.0.1:4000', protocol: 'http:' },
    addEventListener(type, listener) { (pageListeners[type] ||= []).push(listener); },
  };
  if (native) window.webkit = { messageHandlers: { tarnik: native } };
  // What the page's own error handling would see: the events below are fired by hand.
  const fire = (type, event) => (pageListeners[type] || []).forEach((listener) => listener(event));
  const context = vm.createContext({
    window, document: {}, WebSocket: FakeSocket, URLSearchParams, TextEncoder, TextDecoder, ArrayBuffer, Uint8Array, DataView, Blob,
    setTimeout, clearTimeout, console, Promise, Error, Date: { now: () => clock.now },
  });
  vm.runInContext(source, context);
  return { api: window.__TARNIK__, sockets, window, fire, clock };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));
// Values made inside the page's realm, compared by content.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A bytes frame as sent (a Blob): header length, JSON header, raw bytes.
async function readBytesFrame(sent) {
  assert.ok(sent instanceof Blob, 'a bytes frame is a Blob');
  const frame = new Uint8Array(await sent.arrayBuffer());
  const length = new DataView(frame.buffer).getUint32(0, false);
  return {
    header: JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length))),
    bytes: Array.from(frame.subarray(4 + length)),
  };
}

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

test('hook frames call the page function of that name with the text, and nothing else', () => {
  const { sockets, api, window } = makePage();
  const calls = [];
  window.__trayStatus = (status) => calls.push(['status', status]);
  window.__notAFunction = 'x';
  api.listen('e', () => {});
  sockets[0].open();
  sockets[0].receive({ hook: '__trayStatus', arg: 'away' });
  sockets[0].receive({ hook: '__trayStatus', arg: 5 });  // only text crosses
  sockets[0].receive({ hook: '__trayNavigate', arg: 'settings' });  // not defined by the page: ignored
  sockets[0].receive({ hook: '__notAFunction', arg: 'x' });
  sockets[0].receive({ hook: 'alert', arg: 'x' });  // not a hook name
  sockets[0].receive({ hook: '__proto__', arg: 'x' });
  sockets[0].receive({ eval: 'window.__trayStatus("eval")' });  // no script text is ever run
  assert.deepEqual(calls, [['status', 'away'], ['status', '']]);
});

test('uncaught errors and rejections are reported to the shell, cut short and without the token', () => {
  const { sockets, api, fire } = makePage('?token=s3cret');
  api.listen('e', () => {});
  sockets[0].open();
  fire('error', { message: 'TypeError: a is null', filename: 'http://127.0.0.1:4000/assets/app.js?v=1#x', lineno: 42 });
  fire('error', { message: 'x'.repeat(5000), filename: 'http://127.0.0.1:4000/?token=s3cret', lineno: 1 });
  fire('unhandledrejection', { reason: new Error('Chat not found') });
  fire('unhandledrejection', { reason: 'No identity' });
  fire('error', { message: 'bad http://127.0.0.1:4000/ipc?token=s3cret&chat=1', filename: '', lineno: 0 });
  const reports = sockets[0].frames().map((f) => f.page_error);
  assert.deepEqual(reports[0], { message: 'TypeError: a is null', source: 'http://127.0.0.1:4000/assets/app.js', line: 42 });
  assert.equal(reports[1].message.length, 501);
  assert.ok(reports[1].message.endsWith('…'));
  assert.equal(reports[1].source, 'http://127.0.0.1:4000/');
  assert.deepEqual(reports[2], { message: 'unhandled rejection: Error: Chat not found', source: '' });
  assert.deepEqual(reports[3], { message: 'unhandled rejection: No identity', source: '' });
  assert.deepEqual(reports[4], { message: 'bad http://127.0.0.1:4000/ipc?token=…&chat=1', source: '' });
  assert.ok(!JSON.stringify(sockets[0].sent).includes('s3cret'));
  assert.ok(sockets[0].frames().every((f) => !('id' in f)), 'reports are not requests');
});

test('a flood of errors sends at most ten reports a minute', () => {
  const { sockets, fire, clock } = makePage();
  for (let i = 0; i < 50; i++) fire('error', { message: 'loop ' + i, filename: '/a.js', lineno: i + 1 });
  sockets[0].open();  // the first report opened the connection; the rest waited for it
  assert.deepEqual(sockets[0].frames().map((f) => f.page_error.line), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  clock.now += 59999;
  fire('error', { message: 'still too soon', filename: '/a.js', lineno: 99 });
  clock.now += 1;
  fire('error', { message: 'a minute on', filename: '/a.js', lineno: 100 });
  assert.deepEqual(sockets[0].frames().slice(10).map((f) => f.page_error.message), ['a minute on']);
});

test('the desktop transport: calls and reports go to the native handler', async () => {
  const posted = [];
  const native = {
    postMessage(message) {
      posted.push(message);
      if (message.page_error) return Promise.resolve(null);
      return Promise.resolve(JSON.stringify({ id: message.id, ok: true, value: 'pong' }));
    },
  };
  const { api, sockets, fire } = makePage('', { native });
  assert.equal(await api.invoke('ping', { n: 1 }), 'pong');
  fire('error', { message: 'boom', filename: 'tarnik://localhost/assets/a.js', lineno: 3 });
  assert.equal(sockets.length, 0, 'no socket in the desktop window');
  assert.deepEqual(plain(posted), [
    { id: 1, cmd: 'ping', args: { n: 1 } },
    { page_error: { message: 'boom', source: 'tarnik://localhost/assets/a.js', line: 3 } },
  ]);
});

test('an exception in a listener reaches the page error handling and delivery goes on', () => {
  const { api, sockets, window } = makePage();
  const surfaced = [];
  window.reportError = (e) => surfaced.push(String(e.message));
  const seen = [];
  api.listen('x', () => { throw new Error('listener broke'); });
  api.listen('x', (e) => seen.push(e.payload));
  sockets[0].open();
  sockets[0].receive({ event: 'x', payload: 1 });
  assert.deepEqual(surfaced, ['listener broke']);
  assert.deepEqual(seen, [1]);
});

test('bytes go out as one binary frame: header length, header, bytes', async () => {
  const { api, sockets } = makePage();
  const done = api.invoke('upload_file', new Uint8Array([1, 2, 255]));
  const socket = sockets[0];
  socket.open();
  const { header, bytes } = await readBytesFrame(socket.sent[0]);
  assert.deepEqual(header, { id: 1, cmd: 'upload_file' });
  assert.deepEqual(bytes, [1, 2, 255]);
  socket.receive({ id: 1, ok: true, value: 3 });
  assert.equal(await done, 3);
});

test('a byte-list argument of an object goes out raw, the other arguments in the header', async () => {
  const { api, sockets } = makePage();
  const done = api.invoke('server_upload_org_file',
    { orgId: 'o1', fileName: 'a.bin', data: new Uint8Array([0, 7, 255]), extra: new Uint8Array([9]) });
  const socket = sockets[0];
  socket.open();
  const { header, bytes } = await readBytesFrame(socket.sent[0]);
  assert.deepEqual(header, {
    id: 1, cmd: 'server_upload_org_file', args: { orgId: 'o1', fileName: 'a.bin', extra: [9] }, bytes_key: 'data',
  });
  assert.deepEqual(bytes, [0, 7, 255]);
  socket.receive({ id: 1, ok: true, value: { id: 'f1' } });
  assert.deepEqual(plain(await done), { id: 'f1' });

  // The desktop window's handler takes script values: there the bytes go ahead in Base64
  // pieces of at most 1 MiB, each taken with null, and the call follows naming its argument.
  const posted = [];
  const native = {
    postMessage(m) {
      posted.push(m);
      return Promise.resolve('piece' in m ? null : JSON.stringify({ id: m.id, ok: true, value: 'stored' }));
    },
  };
  const desktop = makePage('', { native });
  const file = new Uint8Array(1024 * 1024 + 2);
  for (let i = 0; i < file.length; i++) file[i] = (i * 31 + 7) & 255;
  assert.equal(await desktop.api.invoke('server_upload_org_file', { orgId: 'o1', data: file }), 'stored');
  const sent = plain(posted);
  assert.deepEqual(sent.map((m) => ('piece' in m ? [m.piece, m.at, m.total] : m)), [
    [1, 0, file.length],
    [1, 1024 * 1024, file.length],
    { id: 1, cmd: 'server_upload_org_file', args: { orgId: 'o1' }, bytes_key: 'data', pieces: file.length },
  ]);
  const gathered = Buffer.concat(sent.slice(0, 2).map((m) => Buffer.from(m.data, 'base64')));
  assert.ok(gathered.equals(Buffer.from(file)), 'the pieces hold the bytes in order');
  assert.equal(sent[1].data, Buffer.from(file.subarray(1024 * 1024)).toString('base64'));

  // Raw bytes of a call go the same way; a piece the shell refuses ends the call with its
  // answer, and the call itself is never sent.
  posted.length = 0;
  native.postMessage = (m) => {
    posted.push(m);
    return Promise.resolve('piece' in m ? JSON.stringify({ id: m.piece, ok: false, error: 'Invalid request' }) : null);
  };
  await assert.rejects(desktop.api.invoke('upload_file', new Uint8Array([1, 2, 255])), (e) => e === 'Invalid request');
  assert.deepEqual(plain(posted), [{ piece: 2, at: 0, total: 3, data: 'AQL/' }]);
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

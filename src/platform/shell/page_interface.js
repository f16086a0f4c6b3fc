// The page interface of the window shells: injected into every page of ours before any other
// script runs, it gives the page `window.__TARNIK__`:
//
//   label                      "main", or "chat-<id>" for a detached chat window (?chat=<id>)
//   invoke(cmd, args = {})     -> Promise resolving to the command's value, rejecting with its
//                                 error text. `args` is a plain object, or an ArrayBuffer /
//                                 typed array to send raw bytes instead of JSON. A byte-list
//                                 argument of an object may be given as a typed array: it is
//                                 the same argument, sent raw where the transport can.
//   listen(event, handler)     -> unlisten function; handler({ event, payload })
//   once(event, handler)       -> unlisten function; the handler runs at most once
//   window.minimize() / toggleMaximize() / close() / startDragging()   -> Promise
//   app.getVersion()           -> Promise<string>
//
// It also reports the page's uncaught script errors and unhandled promise rejections to the
// shell, which logs them: message, source file and line only, cut short and at most
// REPORT_LIMIT of them a minute.
//
// Frames (one JSON text each way):
//   page -> shell  {"id":N,"cmd":"name","args":{...}}
//                  bytes: u32 big-endian header length, header {"id":N,"cmd":"name"}, bytes
//                         or, for one byte-list argument of an object, header
//                         {"id":N,"cmd":"name","args":{...the others},"bytes_key":"key"}, bytes
//                  {"page_error":{"message":"...","source":"...","line":N}}   (never answered)
//   shell -> page  {"id":N,"ok":true,"value":...} | {"id":N,"ok":false,"error":"text"}
//                  {"event":"name","payload":...}
//                  {"hook":"__name","arg":"text"}   calls window.__name("text") if the page
//                                                   defined it (the tray's calls into the page)
//
// Transports: the desktop shell provides a native message handler named "tarnik" and hands
// frames to the page with `window.__TARNIK__.__deliver(frame)`; the browser bridge uses a
// WebSocket to /ipc on the page's own origin, carrying the token of the page address. Under
// the bridge this file is a script of the page's origin, loaded by the first script element
// of the page; the desktop shell injects it as a user script. To the desktop shell, a bytes
// call goes as pieces {"piece":N,"at":offset,"total":size,"data":"Base64"} (each answered
// null once taken), then {"id":N,"cmd":"name","pieces":size} with, for a byte-list argument
// of an object, "args":{...the others} and "bytes_key":"key".
(function () {
  'use strict';
  if (window.__TARNIK__) return;

  var CLOSED_TEXT = 'IPC connection closed';
  var RECONNECT_MS = 500;
  var REPORT_LIMIT = 10;
  var REPORT_WINDOW_MS = 60000;
  var MAX_MESSAGE = 500;
  var MAX_SOURCE = 300;
  var HOOK_NAME = /^__[A-Za-z][A-Za-z0-9]*$/;

  var params = new URLSearchParams(window.location.search);
  var chat = params.get('chat');
  var label = chat ? 'chat-' + chat : 'main';
  var listeners = new Map();
  var pending = new Map();
  var nextId = 1;

  // Lets an exception of a listener or hook reach the page's error handling (and so the
  // report below) without breaking the delivery loop.
  function surface(error) {
    if (typeof window.reportError === 'function') window.reportError(error);
    else console.error(error);
  }

  function callHook(name, arg) {
    if (!HOOK_NAME.test(name) || !Object.prototype.hasOwnProperty.call(window, name)) return;
    var hook = window[name];
    if (typeof hook !== 'function') return;
    try {
      hook(typeof arg === 'string' ? arg : '');
    } catch (e) {
      surface(e);
    }
  }

  function deliver(frame) {
    if (typeof frame === 'string') {
      try { frame = JSON.parse(frame); } catch (e) { return; }
    }
    if (frame === null || typeof frame !== 'object') return;
    if (typeof frame.hook === 'string') {
      callHook(frame.hook, frame.arg);
      return;
    }
    if (typeof frame.event === 'string') {
      var set = listeners.get(frame.event);
      if (!set) return;
      Array.from(set).forEach(function (handler) {
        try {
          handler({ event: frame.event, payload: frame.payload });
        } catch (e) {
          surface(e);
        }
      });
      return;
    }
    if (typeof frame.id === 'number') {
      var call = pending.get(frame.id);
      if (!call) return;
      pending.delete(frame.id);
      if (frame.ok === true) call.resolve(frame.value);
      else call.reject(typeof frame.error === 'string' ? frame.error : 'invalid reply');
    }
  }

  function isBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  }

  function toBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  }

  // The first argument of an object that is bytes (a file being uploaded): its key, or null.
  function bytesKeyOf(args) {
    if (isBytes(args)) return null;
    var keys = Object.keys(args);
    for (var i = 0; i < keys.length; i++) {
      if (isBytes(args[keys[i]])) return keys[i];
    }
    return null;
  }

  // The object's arguments without `skip`, with any other bytes as the JSON list of numbers
  // that a byte-list argument is.
  function jsonArgs(args, skip) {
    var out = {};
    Object.keys(args).forEach(function (k) {
      if (k === skip) return;
      out[k] = isBytes(args[k]) ? Array.from(toBytes(args[k])) : args[k];
    });
    return out;
  }

  // A bytes call in one binary frame: header length, JSON header, raw bytes. With `key` the
  // bytes are that argument of the object `args`, whose other arguments ride in the header.
  // The frame is a Blob of the two parts: the bytes (a file of up to 100 MB) are not copied
  // into a second buffer of the page, and the socket sends a Blob without holding more copies.
  function bytesFrame(id, cmd, args, key) {
    var fields = key === null ? { id: id, cmd: cmd } : { id: id, cmd: cmd, args: jsonArgs(args, key), bytes_key: key };
    var header = new TextEncoder().encode(JSON.stringify(fields));
    var body = toBytes(key === null ? args : args[key]);
    var head = new Uint8Array(4 + header.length);
    new DataView(head.buffer).setUint32(0, header.length, false);
    head.set(header, 4);
    return new Blob([head, body]);
  }

  // Bytes travel to the window's shell in pieces before their call: a message of the window
  // carries script values, and one list of numbers for a file of up to 100 MB would cost
  // several copies of it on both sides. Each piece is Base64 text of at most PIECE bytes; the
  // shell answers null when it took a piece and a reply of the call when it refused it.
  var PIECE = 1024 * 1024;

  var BASE64 = new Uint8Array(64);
  (function () {
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    for (var c = 0; c < 64; c++) BASE64[c] = alphabet.charCodeAt(c);
  })();

  // Base64 of the bytes, written into a byte array and read as text once: building the text
  // from character codes instead costs ten times as long for a piece of a megabyte.
  function base64Of(bytes) {
    var n = bytes.length;
    var out = new Uint8Array(Math.ceil(n / 3) * 4);
    var o = 0;
    var i = 0;
    for (; i + 2 < n; i += 3) {
      var v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o++] = BASE64[v >> 18];
      out[o++] = BASE64[(v >> 12) & 63];
      out[o++] = BASE64[(v >> 6) & 63];
      out[o++] = BASE64[v & 63];
    }
    if (i < n) {
      var w = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0);
      out[o++] = BASE64[w >> 18];
      out[o++] = BASE64[(w >> 12) & 63];
      out[o++] = i + 1 < n ? BASE64[(w >> 6) & 63] : 61;
      out[o++] = 61;
    }
    return new TextDecoder().decode(out);
  }

  function sendPieces(handler, id, bytes) {
    var at = 0;
    function next() {
      if (at >= bytes.length) return Promise.resolve(null);
      var end = Math.min(at + PIECE, bytes.length);
      var piece = { piece: id, at: at, total: bytes.length, data: base64Of(bytes.subarray(at, end)) };
      at = end;
      return Promise.resolve(handler.postMessage(piece)).then(function (refused) {
        return refused === null ? next() : refused;
      });
    }
    return next();
  }

  function nativeTransport(handler) {
    return {
      send: function (id, cmd, args) {
        var failed = function (error) {
          deliver({ id: id, ok: false, error: String(error) });
        };
        var key = bytesKeyOf(args);
        if (isBytes(args) || key !== null) {
          var bytes = toBytes(key === null ? args : args[key]);
          var call = key === null
            ? { id: id, cmd: cmd, pieces: bytes.length }
            : { id: id, cmd: cmd, args: jsonArgs(args, key), bytes_key: key, pieces: bytes.length };
          sendPieces(handler, id, bytes).then(function (refused) {
            return refused === null ? handler.postMessage(call) : refused;
          }).then(deliver, failed);
          return;
        }
        Promise.resolve(handler.postMessage({ id: id, cmd: cmd, args: args })).then(deliver, failed);
      },
      report: function (frame) {
        Promise.resolve(handler.postMessage(frame)).catch(function () {});
      },
      keepAlive: function () {},
    };
  }

  function socketTransport() {
    var token = params.get('token') || '';
    var query = '?token=' + encodeURIComponent(token) + (chat ? '&chat=' + encodeURIComponent(chat) : '');
    var url = (window.location.protocol === 'https:' ? 'wss://' : 'ws://') + window.location.host + '/ipc' + query;
    var socket = null;
    var open = false;
    var queue = [];
    var retry = null;

    function failPending() {
      pending.forEach(function (call) { call.reject(CLOSED_TEXT); });
      pending.clear();
    }

    function connect() {
      if (socket) return;
      open = false;
      socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      socket.onopen = function () {
        open = true;
        var waiting = queue;
        queue = [];
        waiting.forEach(function (frame) { socket.send(frame); });
      };
      socket.onmessage = function (message) {
        if (typeof message.data === 'string') deliver(message.data);
      };
      socket.onclose = function () {
        socket = null;
        open = false;
        queue = [];
        failPending();
        // Keep event delivery going for pages that listen.
        if (listeners.size > 0 && retry === null) {
          retry = setTimeout(function () { retry = null; connect(); }, RECONNECT_MS);
        }
      };
    }

    return {
      send: function (id, cmd, args) {
        var key = bytesKeyOf(args);
        var frame = isBytes(args) || key !== null
          ? bytesFrame(id, cmd, args, key)
          : JSON.stringify({ id: id, cmd: cmd, args: args });
        connect();
        if (open) socket.send(frame);
        else queue.push(frame);
      },
      report: function (frame) {
        var text = JSON.stringify(frame);
        connect();
        if (open) socket.send(text);
        else queue.push(text);
      },
      keepAlive: connect,
    };
  }

  var native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnik;
  var transport = native ? nativeTransport(native) : socketTransport();

  // ---- error reports ----
  var reportTimes = [];

  function cut(text, limit) {
    text = String(text);
    return text.length > limit ? text.slice(0, limit) + '…' : text;
  }

  // Addresses lose their query and fragment: the bridge's page address carries its token.
  function withoutQuery(url) {
    return String(url).split(/[?#]/)[0];
  }

  function describe(reason) {
    try {
      if (reason instanceof Error || (reason && typeof reason.message === 'string')) {
        return (reason.name ? reason.name + ': ' : '') + reason.message;
      }
      return String(reason);
    } catch (e) {
      return 'unprintable rejection';
    }
  }

  function report(message, source, line) {
    var now = Date.now();
    while (reportTimes.length > 0 && now - reportTimes[0] >= REPORT_WINDOW_MS) reportTimes.shift();
    if (reportTimes.length >= REPORT_LIMIT) return;
    reportTimes.push(now);
    var body = {
      message: cut(String(message || '').replace(/token=[^&#\s]*/g, 'token=…'), MAX_MESSAGE),
      source: cut(withoutQuery(source || ''), MAX_SOURCE),
    };
    if (typeof line === 'number' && line > 0) body.line = Math.floor(line);
    try {
      transport.report({ page_error: body });
    } catch (e) {
      // Nowhere left to report to.
    }
  }

  if (typeof window.addEventListener === 'function') {
    window.addEventListener('error', function (event) {
      report(event.message || describe(event.error), event.filename, event.lineno);
    });
    window.addEventListener('unhandledrejection', function (event) {
      report('unhandled rejection: ' + describe(event.reason), '', 0);
    });
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('invalid command name');
    if (args === undefined || args === null) args = {};
    if (!isBytes(args) && (typeof args !== 'object' || Array.isArray(args))) {
      return Promise.reject('command arguments must be an object or bytes');
    }
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        transport.send(id, cmd, args);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    // The same function may listen twice; each registration has its own unlisten.
    var entry = function (e) { handler(e); };
    set.add(entry);
    transport.keepAlive();
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    };
  }

  function once(event, handler) {
    var unlisten = listen(event, function (e) {
      unlisten();
      handler(e);
    });
    return unlisten;
  }

  function shellOp(name) {
    return function () { return invoke('shell:' + name, {}); };
  }

  Object.defineProperty(window, '__TARNIK__', {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      listen: listen,
      once: once,
      window: Object.freeze({
        minimize: shellOp('window.minimize'),
        toggleMaximize: shellOp('window.toggle_maximize'),
        close: shellOp('window.close'),
        startDragging: shellOp('window.start_dragging'),
      }),
      app: Object.freeze({ getVersion: shellOp('app.version') }),
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

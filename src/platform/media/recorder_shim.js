// The stand-in for the web engine's MediaRecorder, for a desktop window whose engine records
// neither audio/webm nor audio/ogg: the window shell injects it with the call engine's
// "tarnikMedia" handler, and the program records the microphone itself as Opus in Ogg
// (voice_recorder.h). Where the engine records webm or ogg it does nothing.
//
// What it gives the page is the part of the standard surface a voice message uses:
//   MediaRecorder.isTypeSupported(type)       "audio/ogg" (with or without codecs=opus) only
//   new MediaRecorder(stream, {mimeType})     a stream of the window's own microphone
//   start(), stop(), state, mimeType, ondataavailable, onstop, onerror (and the same as events)
// The whole recording comes as one "dataavailable" when it stops, whatever time slice start
// was given. The program opens the microphone at start() and closes it at stop(); the page's
// own microphone stream only stands for the user's grant.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tarnikMedia;
  if (!handler || window.__TARNIK_RECORDER__) return;
  var Own = window.MediaRecorder;
  function ownRecords(type) {
    try {
      return typeof Own === 'function' && typeof Own.isTypeSupported === 'function' && Own.isTypeSupported(type);
    } catch (e) {
      return false;
    }
  }
  if (ownRecords('audio/webm') || ownRecords('audio/ogg')) return;

  function ask(request) {
    return Promise.resolve(handler.postMessage(request)).then(function (text) {
      var reply = JSON.parse(text);
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    });
  }

  var FORMAT = 'audio/ogg';
  function supported(type) {
    return typeof type === 'string' && /^audio\/ogg\s*(;\s*codecs="?opus"?\s*)?$/i.test(type.trim());
  }

  function Recorder(stream, options) {
    var tracks = stream && typeof stream.getAudioTracks === 'function' ? stream.getAudioTracks() : [];
    if (!tracks.length) throw new DOMException('only sound is recorded here', 'NotSupportedError');
    if (options && options.mimeType !== undefined && options.mimeType !== '' && !supported(options.mimeType)) {
      throw new DOMException('not a format of this window: ' + options.mimeType, 'NotSupportedError');
    }
    this._target = new EventTarget();
    this._rec = null;
    this._ending = null;
    this.stream = stream;
    this.mimeType = FORMAT;
    this.state = 'inactive';
    this.ondataavailable = null;
    this.onstop = null;
    this.onerror = null;
    this.onstart = null;
  }
  var R = Recorder.prototype;
  R.addEventListener = function (t, f, o) { this._target.addEventListener(t, f, o); };
  R.removeEventListener = function (t, f, o) { this._target.removeEventListener(t, f, o); };
  R._fire = function (type, fields) {
    var event = new Event(type);
    Object.keys(fields || {}).forEach(function (k) { event[k] = fields[k]; });
    var on = this['on' + type];
    if (typeof on === 'function') on.call(this, event);
    this._target.dispatchEvent(event);
  };
  R.start = function () {
    if (this.state !== 'inactive') throw new DOMException('already recording', 'InvalidStateError');
    var self = this;
    this.state = 'recording';
    this._started = ask({ op: 'record_start' }).then(function (v) {
      self._rec = v.rec;
      self._fire('start');
      return v.rec;
    });
    // A failed start ends the recording as a failure: the page hears "error", then "stop".
    this._started.catch(function (e) { self._fail(e); });
  };
  R.stop = function () {
    if (this.state === 'inactive') return;
    var self = this;
    this.state = 'inactive';
    this._started.then(function (rec) {
      return ask({ op: 'record_stop', rec: rec });
    }).then(function (v) {
      var bytes = Uint8Array.from(atob(v.data), function (ch) { return ch.charCodeAt(0); });
      self._fire('dataavailable', { data: new Blob([bytes], { type: FORMAT }) });
      self._fire('stop');
    }, function (e) {
      self._fail(e);
    });
  };
  R._fail = function (e) {
    if (this._failed) return;
    this._failed = true;
    this.state = 'inactive';
    this._fire('error', { error: new DOMException((e && e.message) || 'recording failed', 'UnknownError') });
    this._fire('stop');
  };
  R.requestData = function () {};
  R.pause = function () {};
  R.resume = function () {};
  Recorder.isTypeSupported = supported;

  window.MediaRecorder = Recorder;
  Object.defineProperty(window, '__TARNIK_RECORDER__', { value: true });
})();

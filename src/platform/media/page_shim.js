// The stand-in for the web engine's RTCPeerConnection, for a desktop window whose engine has
// none: the window shell injects it into our pages (after the page interface, before the
// page's own scripts) together with a native message handler "tarnikMedia" that leads to the
// call engine (media_bridge.h). Where the engine has its own RTCPeerConnection it does nothing.
//
// What it gives the page is the part of the standard surface the call and meeting code use:
//   new RTCPeerConnection(config)   createOffer, createAnswer, setLocalDescription,
//     setRemoteDescription, addIceCandidate, addTrack, getSenders (replaceTrack), close,
//     localDescription, remoteDescription, signalingState, connectionState,
//     onicecandidate, ontrack, onconnectionstatechange (and the same as events)
//   navigator.mediaDevices.getUserMedia / getDisplayMedia
//
// Capture: sound is the web engine's own microphone track (so a voice message records it);
// a picture track is a stand-in (a canvas stream) that names its device, drawn from the
// engine's preview pictures once the device is open. Either opens the
// engine's device only when the page adds it to a connection, which the page does once the
// user has started or accepted. Received pictures come as JPEG frames and are drawn on the
// canvas behind the remote video track: the page's <video> tiles play it like any stream, in
// the page's own layout (a moving meeting room included). Received sound plays natively; its
// remote track is a stand-in outside the stream.
(function () {
  'use strict';
  if (typeof window.RTCPeerConnection === 'function' || window.__TARNIK_MEDIA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tarnikMedia;
  if (!handler) return;

  function ask(request) {
    return Promise.resolve(handler.postMessage(request)).then(function (text) {
      var reply = JSON.parse(text);
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    });
  }

  var WIDTH = 640, HEIGHT = 480;
  var sources = new WeakMap();     // local track -> "camera" | "microphone" | "screen"
  var senderLists = new WeakMap(); // local track -> senders carrying it
  var connections = new Map();     // engine id -> stand-in
  var previews = new WeakMap();    // local picture track -> its canvas, drawn from the engine's preview
  var stats = { frames: 0, previews: 0, loudestDb: -1000, lastDb: -1000 };

  // The received sound plays natively: the page's side of it is a track that carries
  // nothing and is kept out of the stream, so no player of the page opens a sound output for
  // it (where there is none, the web engine's player then stalls the page).
  function soundTrack(id) {
    var target = new EventTarget();
    return {
      kind: 'audio', id: id, label: 'remote sound', enabled: true, muted: false, readyState: 'live',
      stop: function () { this.readyState = 'ended'; },
      addEventListener: function (t, f, o) { target.addEventListener(t, f, o); },
      removeEventListener: function (t, f, o) { target.removeEventListener(t, f, o); },
    };
  }

  // A picture track drawn from a canvas; `draw` paints a frame on it.
  function pictureTrack() {
    var canvas = document.createElement('canvas');
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    var g = canvas.getContext('2d');
    var track = canvas.captureStream(30).getVideoTracks()[0];
    // A first (black) picture at once: a player handed the track before the peer's first
    // picture then knows its size from the start.
    g.fillStyle = '#000';
    g.fillRect(0, 0, WIDTH, HEIGHT);
    return { track: track, canvas: canvas, g: g };
  }

  // The switch of a local track reaches every sender of it.
  var enabledProperty = Object.getOwnPropertyDescriptor(MediaStreamTrack.prototype, 'enabled');
  function watchEnabled(track) {
    Object.defineProperty(track, 'enabled', {
      configurable: true,
      get: function () { return enabledProperty.get.call(this); },
      set: function (on) {
        enabledProperty.set.call(this, on);
        (senderLists.get(track) || []).forEach(function (s) { s._switch(!!on); });
      },
    });
  }

  function localTrack(track, source) {
    sources.set(track, source);
    watchEnabled(track);
    return track;
  }

  function previewed(picture, source) {
    previews.set(picture.track, picture);
    return localTrack(picture.track, source);
  }

  // Draws one JPEG picture on a canvas; a picture still being decoded makes this one skipped.
  // A received one is counted for its connection too.
  function draw(picture, jpeg, counter, connection) {
    if (!picture || !picture.g || picture.busy) return;
    picture.busy = true;
    var bytes = Uint8Array.from(atob(jpeg), function (ch) { return ch.charCodeAt(0); });
    createImageBitmap(new Blob([bytes], { type: 'image/jpeg' })).then(function (bitmap) {
      picture.g.drawImage(bitmap, 0, 0, WIDTH, HEIGHT);
      bitmap.close();
      stats[counter] += 1;
      if (connection) connection._frames += 1;
    }).catch(function () {}).then(function () { picture.busy = false; });
  }

  var devices = navigator.mediaDevices;
  var ownGetUserMedia = devices && devices.getUserMedia ? devices.getUserMedia.bind(devices) : null;
  if (devices) {
    devices.getUserMedia = function (constraints) {
      var c = constraints || {};
      var sound = c.audio && ownGetUserMedia ? ownGetUserMedia({ audio: c.audio }) : Promise.resolve(null);
      return sound.then(function (stream) {
        var tracks = stream ? stream.getAudioTracks().map(function (t) { return localTrack(t, 'microphone'); }) : [];
        if (c.video) tracks.push(previewed(pictureTrack(), 'camera'));
        if (!tracks.length) throw new DOMException('nothing to capture', 'NotFoundError');
        return new MediaStream(tracks);
      });
    };
    devices.getDisplayMedia = function () {
      return Promise.resolve(new MediaStream([previewed(pictureTrack(), 'screen')]));
    };
  }

  function Sender(pc, track) {
    this._pc = pc;
    this._id = null;
    this.track = track;
  }
  Sender.prototype.replaceTrack = function (track) {
    var self = this;
    var source = track && sources.get(track);
    if (!source) return Promise.reject(new TypeError('not a track of this window'));
    return this._pc._step(function (id) {
      return ask({ op: 'replace_track', pc: id, track: self._id, source: source });
    }).then(function () {
      self.track = track;
      var list = senderLists.get(track) || [];
      list.push(self);
      senderLists.set(track, list);
    });
  };
  Sender.prototype._switch = function (on) {
    var self = this;
    this._pc._step(function (id) {
      return ask({ op: 'set_enabled', pc: id, track: self._id, enabled: on });
    }).catch(function () {});
  };

  // Whether the peer's description has a picture for us: a video section that is not turned
  // down. A section in the bundle group may have port 0 and still carry media, as every
  // section but the first of the engine's own descriptions does.
  function sendsPictures(sdp) {
    var sections = String(sdp || '').split(/\r?\n(?=m=)/);
    var group = /^a=group:BUNDLE ([^\r\n]*)/m.exec(sections[0] || '');
    var bundled = group ? group[1].trim().split(/\s+/) : [];
    return sections.slice(1).some(function (section) {
      var m = /^m=video (\d+) /.exec(section);
      if (!m) return false;
      var mid = /^a=mid:(\S+)/m.exec(section);
      if (m[1] === '0' && !/^a=bundle-only\s*$/m.test(section) && !(mid && bundled.indexOf(mid[1]) >= 0)) return false;
      return !/^a=(recvonly|inactive)\s*$/m.test(section);
    });
  }

  function firstStun(config) {
    var servers = (config && config.iceServers) || [];
    for (var i = 0; i < servers.length; i++) {
      var urls = [].concat(servers[i].urls || servers[i].url || []);
      for (var j = 0; j < urls.length; j++) if (/^stun:[A-Za-z0-9.-]+(:\d+)?$/.test(urls[j])) return urls[j];
    }
    return null;
  }

  function PeerConnection(config) {
    var target = new EventTarget();
    this._target = target;
    this.localDescription = null;
    this.remoteDescription = null;
    this.signalingState = 'stable';
    this.connectionState = 'new';
    this.iceConnectionState = 'new';
    this.onicecandidate = null;
    this.ontrack = null;
    this.onconnectionstatechange = null;
    this._senders = [];
    this._remote = new Map();
    this._stream = null;
    this._remoteSdp = '';
    this._comingPicture = null;
    this._closed = false;
    this._frames = 0;
    this._loudestDb = -1000;
    var self = this;
    // Every request waits for the ones before it: addTrack returns at once, but the offer
    // made after it must already carry the track.
    this._stun = firstStun(config);
    this._queue = ask({ op: 'create', stun: this._stun }).then(function (v) {
      self._id = v.pc;
      if (self._closed) ask({ op: 'close', pc: v.pc }).catch(function () {});
      else connections.set(v.pc, self);
    });
  }
  var P = PeerConnection.prototype;
  P.addEventListener = function (t, f, o) { this._target.addEventListener(t, f, o); };
  P.removeEventListener = function (t, f, o) { this._target.removeEventListener(t, f, o); };
  P._fire = function (type, fields) {
    var event = new Event(type);
    Object.keys(fields || {}).forEach(function (k) { event[k] = fields[k]; });
    var on = this['on' + type];
    if (typeof on === 'function') on.call(this, event);
    this._target.dispatchEvent(event);
  };
  P._step = function (fn) {
    var self = this;
    var next = this._queue.then(function () {
      if (self._closed) throw new DOMException('The connection is closed', 'InvalidStateError');
      return fn(self._id);
    });
    this._queue = next.catch(function () {});
    return next;
  };
  P.addTrack = function (track) {
    var source = sources.get(track);
    if (!source) throw new TypeError('not a track of this window');
    var sender = new Sender(this, track);
    this._senders.push(sender);
    var list = senderLists.get(track) || [];
    list.push(sender);
    senderLists.set(track, list);
    this._step(function (id) {
      return ask({ op: 'add_track', pc: id, source: source }).then(function (v) {
        sender._id = v.track;
        if (!track.enabled) sender._switch(false);
      });
    }).catch(function (e) { console.warn('media: a track was not added:', e && e.message); });
    return sender;
  };
  P.getSenders = function () { return this._senders.slice(); };
  P.createOffer = function () { return this._step(function (id) { return ask({ op: 'create_offer', pc: id }); }); };
  P.createAnswer = function () { return this._step(function (id) { return ask({ op: 'create_answer', pc: id }); }); };
  P.setLocalDescription = function (d) {
    var self = this;
    if (d && d.type === 'rollback') return this._rollback();
    if (!d || (d.type !== 'offer' && d.type !== 'answer')) {
      return Promise.reject(new DOMException('not supported by this window', 'NotSupportedError'));
    }
    return this._step(function (id) {
      return ask({ op: 'set_local', pc: id, type: d.type, sdp: d.sdp });
    }).then(function () {
      self.localDescription = { type: d.type, sdp: d.sdp };
      self.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
    });
  };
  P.setRemoteDescription = function (d) {
    var self = this;
    if (!d || (d.type !== 'offer' && d.type !== 'answer') || typeof d.sdp !== 'string') {
      return Promise.reject(new DOMException('not supported by this window', 'NotSupportedError'));
    }
    return this._step(function (id) {
      // The engine may announce the peer's tracks before it has answered this request.
      self._remoteSdp = d.sdp;
      return ask({ op: 'set_remote', pc: id, type: d.type, sdp: d.sdp });
    }).then(function () {
      self.remoteDescription = { type: d.type, sdp: d.sdp };
      self.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
    });
  };
  // The engine cannot take back an offer; until the peer has answered nothing of it is in
  // use, so a fresh engine connection with the same senders stands in for the old one (the
  // crossed offers of a meeting: the polite side withdraws its own and answers the other).
  P._rollback = function () {
    var self = this;
    return this._step(function (old) {
      if (self.signalingState !== 'have-local-offer') {
        throw new DOMException('nothing to roll back', 'InvalidStateError');
      }
      connections.delete(old);
      return ask({ op: 'close', pc: old }).catch(function () {}).then(function () {
        return ask({ op: 'create', stun: self._stun });
      }).then(function (v) {
        self._id = v.pc;
        connections.set(v.pc, self);
        return self._senders.reduce(function (chain, sender) {
          return chain.then(function () {
            return ask({ op: 'add_track', pc: v.pc, source: sources.get(sender.track) }).then(function (t) {
              sender._id = t.track;
              if (!sender.track.enabled) return ask({ op: 'set_enabled', pc: v.pc, track: t.track, enabled: false });
            });
          });
        }, Promise.resolve());
      }).then(function () {
        self.localDescription = null;
        self.signalingState = 'stable';
      });
    });
  };
  P.addIceCandidate = function (c) {
    if (!c || !c.candidate) return Promise.resolve();
    var index = typeof c.sdpMLineIndex === 'number' ? c.sdpMLineIndex : 0;
    return this._step(function (id) {
      return ask({ op: 'add_candidate', pc: id, candidate: c.candidate, sdpMid: c.sdpMid || '', sdpMLineIndex: index });
    });
  };
  P.close = function () {
    if (this._closed) return;
    this._closed = true;
    this.signalingState = 'closed';
    this._remote.forEach(function (r) { r.track.stop(); });
    if (this._comingPicture) this._comingPicture.track.stop();
    if (this._id !== null) {
      connections.delete(this._id);
      ask({ op: 'close', pc: this._id }).catch(function () {});
    }
  };

  P._event = function (e) {
    if (this._closed) return;
    if (e.kind === 'candidate') {
      var c = e.candidate;
      var candidate = { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex };
      candidate.toJSON = function () { return { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex }; };
      this._fire('icecandidate', { candidate: candidate });
    } else if (e.kind === 'state') {
      this.connectionState = e.state;
      this.iceConnectionState = e.state;
      this._fire('connectionstatechange');
    } else if (e.kind === 'track') {
      if (!this._stream) this._stream = new MediaStream();
      var remote;
      if (e.media === 'video') {
        remote = this._comingPicture || pictureTrack();
        this._comingPicture = null;
        if (this._stream.getVideoTracks().indexOf(remote.track) < 0) this._stream.addTrack(remote.track);
      } else {
        remote = { track: soundTrack(e.track) };
        // The page hands the stream to its player with the first track: where a picture is
        // coming as well, its track is in the stream already, since a player that started on
        // a stream without pictures does not take up a picture track added later.
        if (!this._stream.getVideoTracks().length && sendsPictures(this._remoteSdp)) {
          this._comingPicture = pictureTrack();
          this._stream.addTrack(this._comingPicture.track);
        }
      }
      this._remote.set(e.track, remote);
      this._fire('track', { track: remote.track, streams: [this._stream], receiver: { track: remote.track } });
    } else if (e.kind === 'frame') {
      var received = this._remote.get(e.track);
      if (received) return draw(received, e.jpeg, 'frames', this);
      // The preview of one of our own tracks.
      var sender = this._senders.filter(function (x) { return x._id === e.track; })[0];
      if (sender) draw(previews.get(sender.track), e.jpeg, 'previews');
    } else if (e.kind === 'level') {
      stats.lastDb = e.db;
      stats.loudestDb = Math.max(stats.loudestDb, e.db);
      this._loudestDb = Math.max(this._loudestDb, e.db);
    }
  };

  window.RTCPeerConnection = PeerConnection;
  Object.defineProperty(window, '__TARNIK_MEDIA__', {
    value: Object.freeze({
      deliver: function (e) {
        var pc = e && connections.get(e.pc);
        if (pc) pc._event(e);
      },
      // What has been received so far: pictures drawn and the loudest sound (the window tests).
      // And the same for each open connection (a meeting's peers one by one).
      stats: function () {
        var each = [];
        connections.forEach(function (pc) {
          each.push({ frames: pc._frames, loudestDb: pc._loudestDb, state: pc.connectionState });
        });
        return { frames: stats.frames, previews: stats.previews, loudestDb: stats.loudestDb, lastDb: stats.lastDb,
                 connections: each };
      },
      // Counting starts again (a test's next call).
      clear: function () {
        stats = { frames: 0, previews: 0, loudestDb: -1000, lastDb: -1000 };
      },
    }),
  });
})();

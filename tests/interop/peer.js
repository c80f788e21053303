// The browser's side of the interop calls: StanzaJS signed in over WebSocket, its Jingle RTP
// sessions on the browser's own RTCPeerConnection, the fake camera and microphone as the
// local media. Everything it sees goes to window.report(kind, data), which the driver prints
// for the test to read. Commands come in through window.peer.
'use strict';

(() => {
  const report = (kind, data) => window.report(kind, data === undefined ? null : data);
  const config = window.peerConfig;
  let client = null;
  let session = null;
  let localStream = null;
  let statsTimer = null;
  let frameCount = 0;
  let tone = null;  // the analyser of the remote audio, for the level of the peer's tone
  const online = new Map();  // bare address -> the full address of its newest available resource

  // The remote picture cut into seven bars across its middle row, the mean colour of each:
  // a picture of test bars reads off them.
  function bars(video) {
    if (!video.videoWidth) return [];
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.drawImage(video, 0, 0);
    const row = Math.floor(canvas.height * 0.45);
    const data = g.getImageData(0, row - 4, canvas.width, 9).data;
    const out = [];
    for (let bar = 0; bar < 7; ++bar) {
      const x0 = Math.floor(canvas.width * bar / 7 + canvas.width / 28);
      const x1 = Math.floor(canvas.width * (bar + 1) / 7 - canvas.width / 28);
      let r = 0, gr = 0, b = 0, n = 0;
      for (let y = 0; y < 9; ++y)
        for (let x = x0; x < x1; ++x) {
          const i = (y * canvas.width + x) * 4;
          r += data[i]; gr += data[i + 1]; b += data[i + 2]; ++n;
        }
      out.push([Math.round(r / n), Math.round(gr / n), Math.round(b / n)]);
    }
    return out;
  }

  // Level in dBFS of `frequency` in the remote audio (WebAudio's analyser, 0 dBFS full scale).
  function toneDbfs(frequency) {
    if (!tone) return -120;
    const bins = new Float32Array(tone.analyser.frequencyBinCount);
    tone.analyser.getFloatFrequencyData(bins);
    const binHz = tone.context.sampleRate / tone.analyser.fftSize;
    const at = Math.round(frequency / binHz);
    let best = -120;
    for (let i = Math.max(0, at - 2); i <= Math.min(bins.length - 1, at + 2); ++i) best = Math.max(best, bins[i]);
    return Math.round(best * 10) / 10;
  }

  async function stats() {
    if (!session || !session.pc) return;
    const out = { connection: session.pc.connectionState, ice: session.pc.iceConnectionState, frames: frameCount };
    const video = document.getElementById('remote');
    out.videoWidth = video.videoWidth;
    out.videoHeight = video.videoHeight;
    out.bars = bars(video);
    out.toneDbfs = toneDbfs(config.remoteTone);
    const report_ = await session.pc.getStats();
    report_.forEach(s => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out.videoIn = { packets: s.packetsReceived, framesDecoded: s.framesDecoded, width: s.frameWidth,
                        codec: s.codecId && report_.get(s.codecId) ? report_.get(s.codecId).mimeType : '',
                        // What a lossy path costs the picture and what repaired it; -1 where
                        // this browser does not count it.
                        lost: s.packetsLost, nacks: s.nackCount, plis: s.pliCount,
                        freezes: s.freezeCount === undefined ? -1 : s.freezeCount,
                        freezeSeconds: s.totalFreezesDuration === undefined ? -1 : s.totalFreezesDuration,
                        retransmitted: s.retransmittedPacketsReceived === undefined ? -1 : s.retransmittedPacketsReceived,
                        at: s.timestamp };
      }
      if (s.type === 'inbound-rtp' && s.kind === 'audio') {
        out.audioIn = { packets: s.packetsReceived, energy: s.totalAudioEnergy, level: s.audioLevel,
                        codec: s.codecId && report_.get(s.codecId) ? report_.get(s.codecId).mimeType : '' };
      }
      if (s.type === 'outbound-rtp' && s.kind === 'video') out.videoOut = { packets: s.packetsSent, frames: s.framesEncoded };
      if (s.type === 'outbound-rtp' && s.kind === 'audio') out.audioOut = { packets: s.packetsSent };
      if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') {
        const local = report_.get(s.localCandidateId), remote = report_.get(s.remoteCandidateId);
        out.pair = (local ? local.candidateType + ' ' + local.address + ':' + local.port : '?') + ' -> ' +
                   (remote ? remote.candidateType + ' ' + remote.address + ':' + remote.port : '?');
      }
    });
    report('stats', out);
  }

  function attachRemote(track, stream) {
    report('remote-track', { kind: track.kind, id: track.id, stream: stream ? stream.id : null });
    const element = document.getElementById(track.kind === 'video' ? 'remote' : 'remote-audio');
    const media = element.srcObject instanceof MediaStream ? element.srcObject : new MediaStream();
    media.addTrack(track);
    element.srcObject = media;
    element.play().catch(err => report('error', 'play ' + track.kind + ': ' + err));
    if (track.kind === 'video' && element.requestVideoFrameCallback) {
      const count = () => { ++frameCount; element.requestVideoFrameCallback(count); };
      element.requestVideoFrameCallback(count);
    }
    if (track.kind === 'audio' && !tone) {
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 8192;
      analyser.smoothingTimeConstant = 0.5;
      context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
      context.resume();
      tone = { context, analyser };
    }
  }

  function watch(s) {
    session = s;
    const pc = s.pc;
    pc.addEventListener('connectionstatechange', () => report('connection', pc.connectionState));
    pc.addEventListener('iceconnectionstatechange', () => report('ice', pc.iceConnectionState));
    pc.addEventListener('signalingstatechange', () => report('signaling', pc.signalingState));
    pc.addEventListener('icecandidate', e => { if (e.candidate) report('local-candidate', e.candidate.candidate); });
    if (!statsTimer) statsTimer = setInterval(() => stats().catch(err => report('error', 'stats: ' + err)), 500);
  }

  async function media() {
    if (!localStream) {
      localStream = await navigator.mediaDevices.getUserMedia({
        // The tone as it is: a steady sine is what noise suppression takes away first.
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        video: { width: 640, height: 480 }
      });
      document.getElementById('local').srcObject = localStream;
      report('local-media', localStream.getTracks().map(t => t.kind + ':' + t.label));
    }
    return localStream;
  }

  // A reason as text: an Error's (a DOMException's) name and message, JSON for the rest.
  const text = a => {
    if (a && a.message !== undefined) return `${a.name}: ${a.message}`;
    try { return typeof a === 'string' ? a : JSON.stringify(a); } catch (e) { return String(a); }
  };

  // Each description the browser's stack is given or makes, and why it refused one: the SDP
  // that StanzaJS made of the peer's Jingle is where a mismatch of the two shows.
  for (const [name, kind] of [['setRemoteDescription', 'sdp-remote'], ['setLocalDescription', 'sdp-local'],
                              ['addIceCandidate', 'remote-candidate']]) {
    const original = RTCPeerConnection.prototype[name];
    RTCPeerConnection.prototype[name] = async function (...args) {
      const d = args[0];
      report(kind, d ? (d.sdp !== undefined ? { type: d.type, sdp: d.sdp } : d.candidate !== undefined ? d.candidate : d) : null);
      try {
        return await original.apply(this, args);
      } catch (err) {
        report('error', name + ': ' + text(err));
        throw err;
      }
    };
  }

  // With "withholdVideoSources" in the page's configuration, the Jingle this page sends names
  // no source of its video and no header extension that carries a stream's section: what a
  // standard peer may leave out. The browser itself keeps its own description and sends its
  // video as always, so the other side must place it by its payload type alone.
  const withholdVideoSources = sdp => {
    const out = [];
    let video = false;
    for (const line of sdp.split('\r\n')) {
      if (line.startsWith('m=')) video = line.startsWith('m=video');
      if (video && (line.startsWith('a=ssrc:') || line.startsWith('a=ssrc-group:') || line.startsWith('a=msid:') ||
                    (line.startsWith('a=extmap:') && /sdes:mid|rtp-stream-id/.test(line))))
        continue;
      out.push(line);
    }
    return out.join('\r\n');
  };
  // With "preferVp9", the offers and answers this page sends list VP9 (and its
  // retransmission codec) first in their video, as a browser told to prefer VP9 does; the
  // browser keeps its own description.
  const preferVp9 = sdp => {
    const lines = sdp.split('\r\n');
    const vp9 = new Set();
    for (const line of lines) {
      const m = /^a=rtpmap:(\d+) VP9\/90000/.exec(line);
      if (m) vp9.add(m[1]);
    }
    for (const line of lines) {
      const m = /^a=fmtp:(\d+) apt=(\d+)/.exec(line);
      if (m && vp9.has(m[2])) vp9.add(m[1]);
    }
    return lines.map(line => {
      if (!line.startsWith('m=video')) return line;
      const parts = line.split(' ');
      const head = parts.slice(0, 3), types = parts.slice(3);
      return head.concat(types.filter(t => vp9.has(t)), types.filter(t => !vp9.has(t))).join(' ');
    }).join('\r\n');
  };
  if (config.preferVp9) {
    for (const name of ['createOffer', 'createAnswer']) {
      const original = RTCPeerConnection.prototype[name];
      RTCPeerConnection.prototype[name] = async function (...args) {
        const made = await original.apply(this, args);
        return { type: made.type, sdp: preferVp9(made.sdp), own: made };
      };
    }
    const setLocal = RTCPeerConnection.prototype.setLocalDescription;
    RTCPeerConnection.prototype.setLocalDescription = function (d, ...rest) {
      return setLocal.call(this, d && d.own ? d.own : d, ...rest);
    };
  }
  // With "refuseRetransmission", the answers this page makes, and so the browser's own session,
  // take neither the retransmission codecs nor the generic NACK feedback of the offer's video:
  // a peer that asks for no lost packet again (picture loss indications stay).
  const refuseRetransmission = sdp => {
    const lines = sdp.split('\r\n');
    const rtx = new Set(), rtxSsrcs = new Set();
    for (const line of lines) {
      const m = /^a=rtpmap:(\d+) rtx\//.exec(line);
      if (m) rtx.add(m[1]);
      const g = /^a=ssrc-group:FID \d+ (\d+)/.exec(line);
      if (g) rtxSsrcs.add(g[1]);
    }
    return lines.filter(line => {
      const pt = /^a=(?:rtpmap|fmtp|rtcp-fb):(\d+)[ ]/.exec(line);
      if (pt && rtx.has(pt[1])) return false;
      if (/^a=rtcp-fb:\S+ nack$/.test(line) || line.startsWith('a=ssrc-group:FID')) return false;
      const ssrc = /^a=ssrc:(\d+) /.exec(line);
      return !(ssrc && rtxSsrcs.has(ssrc[1]));
    }).map(line => {
      if (!line.startsWith('m=video')) return line;
      const parts = line.split(' ');
      return parts.slice(0, 3).concat(parts.slice(3).filter(t => !rtx.has(t))).join(' ');
    }).join('\r\n');
  };
  if (config.refuseRetransmission) {
    const original = RTCPeerConnection.prototype.createAnswer;
    RTCPeerConnection.prototype.createAnswer = async function (...args) {
      const made = await original.apply(this, args);
      return { type: made.type, sdp: refuseRetransmission(made.sdp) };
    };
  }
  if (config.withholdVideoSources) {
    for (const name of ['createOffer', 'createAnswer']) {
      const original = RTCPeerConnection.prototype[name];
      RTCPeerConnection.prototype[name] = async function (...args) {
        const made = await original.apply(this, args);
        return { type: made.type, sdp: withholdVideoSources(made.sdp), own: made };
      };
    }
    const setLocal = RTCPeerConnection.prototype.setLocalDescription;
    RTCPeerConnection.prototype.setLocalDescription = function (d, ...rest) {
      return setLocal.call(this, d && d.own ? d.own : d, ...rest);
    };
  }

  window.peer = {
    async start() {
      client = XMPP.createClient({
        jid: config.jid,
        password: config.password,
        resource: config.resource,
        transports: { websocket: config.websocket, bosh: false },
        jingle: { iceServers: config.iceServers, trickleIce: true }
      });
      client.on('raw:incoming', xml => report('xml-in', xml));
      client.on('raw:outgoing', xml => report('xml-out', xml));
      client.on('disconnected', () => report('disconnected'));
      client.on('stream:error', e => report('stream-error', e));
      client.on('auth:failed', () => report('error', 'authentication failed'));
      client.jingle.on('log', (level, message, ...args) =>
        report('jingle-log', level + ' ' + message + ' ' + args.map(text).join(' ')));
      client.jingle.on('peerTrackAdded', (s, track, stream) => attachRemote(track, stream));
      client.on('available', p => { online.set(p.from.split('/')[0], p.from); report('presence', p.from); });
      client.on('unavailable', p => {
        if (online.get(p.from.split('/')[0]) === p.from) online.delete(p.from.split('/')[0]);
        report('presence-gone', p.from);
      });
      client.on('jingle:incoming', async s => {
        // One call at a time, as a phone: a session-initiate while a session is live is a
        // second call (a peer that renegotiates so has no other way with us) and gets busy.
        if (session && session.state !== 'ended') {
          report('second-session', { sid: s.sid, from: s.peerID, live: session.sid });
          s.end('busy');
          return;
        }
        report('incoming', { sid: s.sid, from: s.peerID });
        watch(s);
        try {
          const stream = await media();
          for (const track of stream.getTracks()) s.addTrack(track, stream);
          s.accept();
          report('accepted-by-me', s.sid);
        } catch (err) {
          report('error', 'answer: ' + err);
        }
      });
      client.on('jingle:accepted', s => report('accepted', s.sid));
      client.on('jingle:ringing', s => report('ringing', s.sid));
      client.on('jingle:terminated', (s, reason) => report('terminated', { sid: s.sid, reason }));
      const started = new Promise(resolve => client.once('session:started', resolve));
      client.connect();
      await started;
      await client.getRoster().then(r => report('roster', r.items.map(i => i.jid + ':' + i.subscription)));
      // The relay as the server hands it out (XEP-0215), as a deployed client would find it.
      await client.discoverICEServers();
      report('ice-servers', client.jingle.iceServers);
      client.sendPresence();
      await media();
      report('ready', client.jid);
    },
    // Calls `jid`; a bare address calls the resource it last saw come online.
    async call(jid) {
      if (!jid.includes('/')) {
        if (!online.has(jid)) return report('error', 'call: ' + jid + ' has no resource online');
        jid = online.get(jid);
      }
      const stream = await media();
      const s = client.jingle.createMediaSession(jid, undefined, stream);
      watch(s);
      s.start();
      report('calling', { sid: s.sid, to: jid });
    },
    hangUp() {
      if (!session) return report('error', 'hang up without a session');
      session.end('success');
      report('hung-up', session.sid);
    }
  };
})();

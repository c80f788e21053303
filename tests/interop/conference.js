// The browser's side of the conference interop: the open-source conference client library
// (lib-jitsi-meet's prebuilt build, with jQuery as its global) signs in over the server's
// WebSocket, asks the focus for the conference, joins its room and sends the fake camera and
// the microphone's tone to the bridge, or to the other participant in a direct call. What it
// reads of everyone else goes to window.report(kind, data): the participants and their names,
// roles and mutes, the dominant speaker, messages, and every half second a reading of each
// remote participant's picture and tone and of its own connections. Commands come in through
// window.peer.
'use strict';

(() => {
  const report = (kind, data) => window.report(kind, data === undefined ? null : data);
  const config = window.peerConfig;
  const JitsiMeetJS = window.JitsiMeetJS;
  const events = JitsiMeetJS.events;
  let connection = null;
  let room = null;
  let localTracks = [];
  const remotes = new Map();  // participant id -> { video, frames, analyser, context, tracks }

  const text = a => {
    if (a && a.message !== undefined) return `${a.name}: ${a.message}`;
    try { return typeof a === 'string' ? a : JSON.stringify(a); } catch (e) { return String(a); }
  };

  // The picture cut into seven bars across its middle row, the mean colour of each; and the
  // mean colour of its centre.
  function colours(video) {
    if (!video.videoWidth) return { bars: [], centre: [] };
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.drawImage(video, 0, 0);
    const mean = (x0, y0, w, h) => {
      const data = g.getImageData(x0, y0, w, h).data;
      let r = 0, gr = 0, b = 0;
      for (let i = 0; i < data.length; i += 4) { r += data[i]; gr += data[i + 1]; b += data[i + 2]; }
      const n = data.length / 4 || 1;
      return [Math.round(r / n), Math.round(gr / n), Math.round(b / n)];
    };
    const row = Math.floor(canvas.height * 0.45);
    const bars = [];
    for (let bar = 0; bar < 7; ++bar) {
      const x0 = Math.floor(canvas.width * bar / 7 + canvas.width / 28);
      const x1 = Math.floor(canvas.width * (bar + 1) / 7 - canvas.width / 28);
      bars.push(mean(x0, row - 4, Math.max(1, x1 - x0), 9));
    }
    return { bars, centre: mean(Math.floor(canvas.width * 0.4), Math.floor(canvas.height * 0.4),
                                Math.max(1, Math.floor(canvas.width * 0.2)), Math.max(1, Math.floor(canvas.height * 0.2))) };
  }

  // Level in dBFS of `frequency` in one participant's audio (WebAudio's analyser).
  function toneDbfs(remote, frequency) {
    if (!remote.analyser) return -120;
    const bins = new Float32Array(remote.analyser.frequencyBinCount);
    remote.analyser.getFloatFrequencyData(bins);
    const binHz = remote.context.sampleRate / remote.analyser.fftSize;
    const at = Math.round(frequency / binHz);
    let best = -120;
    for (let i = Math.max(0, at - 2); i <= Math.min(bins.length - 1, at + 2); ++i) best = Math.max(best, bins[i]);
    return Math.round(best * 10) / 10;
  }

  // The size every remote picture's element is given (the "size" command), as a page lays out
  // its tiles; the element's own size until then.
  let tileSize = null;
  const sizeVideo = video => {
    if (!tileSize) return;
    video.style.width = tileSize[0] + 'px'; video.style.height = tileSize[1] + 'px';
    video.style.objectFit = 'contain'; video.style.background = 'black';
  };

  function remoteOf(id) {
    if (!remotes.has(id)) {
      const video = document.createElement('video');
      video.autoplay = true; video.muted = true; video.playsInline = true;
      sizeVideo(video);
      document.body.appendChild(video);
      const remote = { video, frames: 0, analyser: null, context: null, tracks: new Set() };
      if (video.requestVideoFrameCallback) {
        const count = () => { ++remote.frames; video.requestVideoFrameCallback(count); };
        video.requestVideoFrameCallback(count);
      }
      remotes.set(id, remote);
    }
    return remotes.get(id);
  }

  function attach(track) {
    const id = track.getParticipantId();
    const remote = remoteOf(id);
    const media = track.getOriginalStream ? track.getOriginalStream() : null;
    const raw = track.getTrack();
    remote.tracks.add(track);
    report('remote-track', { id, type: track.getType(), muted: track.isMuted(), track: raw.id, stream: media ? media.id : null });
    if (track.getType() === 'video') {
      remote.video.srcObject = new MediaStream([raw]);
      remote.video.play().catch(err => report('error', 'play video: ' + err));
    } else {
      // Played (a muted element would still feed the analyser, but a real page plays it).
      const audio = document.createElement('audio');
      audio.autoplay = true;
      audio.srcObject = new MediaStream([raw]);
      document.body.appendChild(audio);
      audio.play().catch(err => report('error', 'play audio: ' + err));
      // A measuring page plays what it receives and reads no more of it than a meeting page.
      if (config.bench) return;
      remote.context = remote.context || new AudioContext();
      remote.analyser = remote.context.createAnalyser();
      remote.analyser.fftSize = 8192;
      remote.analyser.smoothingTimeConstant = 0.5;
      remote.context.createMediaStreamSource(new MediaStream([raw])).connect(remote.analyser);
      remote.context.resume();
    }
  }

  // The peer connections the library made, in the order it made them (the direct call's may
  // come before the bridge's, when the library places the call at once).
  const connections = window.peerConnections || [];
  // Whether `pc` is the one of the library's direct call.
  const isDirect = pc => {
    const session = room && room.p2pJingleSession;
    return !!(session && session.peerconnection && session.peerconnection.peerconnection === pc);
  };

  async function rtpOf(pc) {
    const out = { connection: pc.connectionState, ice: pc.iceConnectionState, direct: isDirect(pc), videoIn: 0, audioIn: 0, audioEnergy: 0,
                  videoOut: 0, audioOut: 0, framesEncoded: 0, videoOutCodec: '', inbound: [] };
    const stats = await pc.getStats();
    const codecOf = s => (s.codecId && stats.get(s.codecId) ? stats.get(s.codecId).mimeType : '');
    stats.forEach(s => {
      if (s.type === 'inbound-rtp') {
        out.inbound.push({ ssrc: s.ssrc, kind: s.kind, packets: s.packetsReceived, frames: s.framesDecoded || 0,
                           codec: codecOf(s) });
        if (s.kind === 'video') out.videoIn += s.packetsReceived || 0;
        if (s.kind === 'audio') { out.audioIn += s.packetsReceived || 0; out.audioEnergy += s.totalAudioEnergy || 0; }
      }
      if (s.type === 'outbound-rtp' && s.kind === 'video') {
        out.videoOut += s.packetsSent || 0;
        out.framesEncoded += s.framesEncoded || 0;
        if (s.packetsSent) out.videoOutCodec = codecOf(s);
      }
      if (s.type === 'outbound-rtp' && s.kind === 'audio') out.audioOut += s.packetsSent || 0;
    });
    return out;
  }

  async function stats() {
    if (!room) return;
    const out = { p2p: room.isP2PActive(), remotes: {}, connections: [] };
    // A measuring page counts the frames shown and nothing more: no statistics requests, no
    // readings of the pictures.
    if (config.bench) {
      for (const [id, remote] of remotes) out.remotes[id] = { videoWidth: remote.video.videoWidth, frames: remote.frames };
      report('stats', out);
      return;
    }
    for (const pc of connections) if (pc.connectionState !== 'closed') out.connections.push(await rtpOf(pc));
    for (const [id, remote] of remotes) {
      const participant = room.getParticipantById(id);
      const { bars, centre } = colours(remote.video);
      out.remotes[id] = {
        name: participant ? participant.getDisplayName() : null,
        videoWidth: remote.video.videoWidth, frames: remote.frames, bars, centre,
        toneDbfs: toneDbfs(remote, config.remoteTone),
        audioMuted: participant ? participant.isAudioMuted() : null,
        videoMuted: participant ? participant.isVideoMuted() : null
      };
    }
    report('stats', out);
  }

  function participantText(id, user) {
    return { id, name: user.getDisplayName(), role: user.getRole(), jid: user.getJid ? user.getJid() : null };
  }

  function listen() {
    const on = (event, handler) => room.on(event, (...args) => {
      try { handler(...args); } catch (err) { report('error', event + ': ' + text(err)); }
    });
    const c = events.conference;
    on(c.CONFERENCE_JOINED, () => report('joined', { id: room.myUserId(), role: room.getRole() }));
    on(c.CONFERENCE_FAILED, err => report('conference-failed', text(err)));
    on(c.CONFERENCE_ERROR, err => report('conference-error', text(err)));
    on(c.KICKED, () => report('kicked'));
    on(c.USER_JOINED, (id, user) => report('user-joined', participantText(id, user)));
    on(c.USER_LEFT, (id, user) => report('user-left', participantText(id, user)));
    on(c.USER_ROLE_CHANGED, (id, role) => report('role', { id, role }));
    on(c.DISPLAY_NAME_CHANGED, (id, name) => report('display-name', { id, name }));
    on(c.DOMINANT_SPEAKER_CHANGED, id => report('dominant-speaker', id));
    on(c.MESSAGE_RECEIVED, (id, body) => report('message', { id, text: body }));
    on(c.ENDPOINT_MESSAGE_RECEIVED, (participant, message) =>
      report('endpoint-message', { id: participant ? participant.getId() : null, message }));
    on(c.P2P_STATUS, (_, active) => report('p2p', active));
    on(c.TRACK_ADDED, track => { if (!track.isLocal()) attach(track); });
    on(c.TRACK_REMOVED, track => {
      if (!track.isLocal()) report('remote-track-removed', { id: track.getParticipantId(), type: track.getType() });
    });
    on(c.TRACK_MUTE_CHANGED, track => {
      if (!track.isLocal()) report('remote-mute', { id: track.getParticipantId(), type: track.getType(), muted: track.isMuted() });
    });
    // The library names the endpoints that left its last N first.
    on(c.LAST_N_ENDPOINTS_CHANGED, (leaving, entering) => report('last-n', { entering, leaving }));
    on(c.DATA_CHANNEL_OPENED, () => report('bridge-channel', 'open'));
  }

  async function localMedia() {
    // Without a camera (config.camera false): the microphone alone, as a machine that has none.
    localTracks = await JitsiMeetJS.createLocalTracks({
      devices: config.camera === false ? ['audio'] : ['audio', 'video'],
      // The tone as it is: a steady sine is what noise suppression takes away first.
      constraints: { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
                     video: { width: 640, height: 480 } }
    });
    report('local-media', localTracks.map(t => t.getType()));
  }

  const track = type => localTracks.find(t => t.getType() === type);

  window.peer = {
    async start() {
      JitsiMeetJS.init({ sourceNameSignaling: !!config.sourceNames, disableAudioLevels: false });
      JitsiMeetJS.setLogLevel(JitsiMeetJS.logLevels[config.logLevel || 'WARN']);
      connection = new JitsiMeetJS.JitsiConnection(null, null, {
        hosts: { domain: config.domain, muc: config.muc, focus: config.focus },
        focusUserJid: 'focus@' + config.focus,
        serviceUrl: config.websocket
      });
      const connected = new Promise((resolve, reject) => {
        connection.addEventListener(events.connection.CONNECTION_ESTABLISHED, resolve);
        connection.addEventListener(events.connection.CONNECTION_FAILED, (...e) => reject(new Error(e.map(text).join(' '))));
      });
      connection.addEventListener(events.connection.CONNECTION_DISCONNECTED, () => report('disconnected'));
      connection.connect({ id: config.jid, password: config.password });
      await connected;
      report('connected', config.jid);
      await localMedia();
      report('ready', config.jid);
      if (config.room) await window.peer.join(config.room);
    },
    async join(name) {
      // config.nick "low" or "high": the room nick (the endpoint id, eight hex digits the
      // library draws at random) sorts before or after any other, so that a walk decides who
      // of two places the direct call.
      const random = Math.random;
      if (config.nick) Math.random = () => (config.nick === 'low' ? 0 : 0.9999999);
      try {
        room = connection.initJitsiConference(name, {
          openBridgeChannel: config.bridgeChannel || 'datachannel',
          // "vp9": the page's direct connection prefers VP9, as a deployment preferring it
          // configures the library.
          p2p: config.preferredCodec ? { enabled: !!config.p2p, preferredCodec: config.preferredCodec }
                                     : { enabled: !!config.p2p },
          disableAudioLevels: false
        });
      } finally {
        Math.random = random;
      }
      listen();
      for (const t of localTracks) await room.addTrack(t);
      if (config.startAudioMuted) await track('audio').mute();
      if (config.startVideoMuted && track('video')) await track('video').mute();
      if (config.displayName) room.setDisplayName(config.displayName);
      room.join();
      setInterval(() => stats().catch(err => report('error', 'stats: ' + text(err))), 500);
      report('joining', name);
    },
    async mute(what) {
      // "audio on", "video off": on mutes.
      const [type, state] = what.split(' ');
      const t = track(type);
      if (state === 'on') await t.mute(); else await t.unmute();
      report('local-mute', { type, muted: t.isMuted() });
    },
    // "on": the screen (the browser's fake display media) takes the camera's place; "off": the
    // camera comes back.
    async share(state) {
      if (state === 'on') {
        // The screen's picture (a screen's sound, when one comes with it, stays out).
        const shared = await JitsiMeetJS.createLocalTracks({ devices: ['desktop'] });
        const desktop = shared.find(t => t.getType() === 'video');
        for (const t of shared) if (t !== desktop) await t.dispose();
        if (!desktop) throw new Error('no screen picture among ' + shared.map(t => t.getType()).join(', '));
        const camera = track('video');
        await room.replaceTrack(camera || null, desktop);
        localTracks = localTracks.filter(t => t !== camera).concat([desktop]);
        window.peerCamera = camera;
      } else {
        const desktop = localTracks.find(t => t.getType() === 'video' && t.videoType === 'desktop');
        await room.replaceTrack(desktop || null, window.peerCamera || null);
        localTracks = localTracks.filter(t => t !== desktop).concat(window.peerCamera ? [window.peerCamera] : []);
        if (desktop) await desktop.dispose();
      }
      report('local-share', state === 'on');
    },
    // Asks the focus to mute another participant's microphone.
    // "<width>x<height>": every remote picture's element from now on, side by side in rows.
    size(text) {
      const [w, h] = text.split('x').map(Number);
      if (!(w > 0 && h > 0)) throw new Error('not WIDTHxHEIGHT: ' + text);
      tileSize = [w, h];
      document.body.style.margin = '0';
      document.body.style.display = 'flex';
      document.body.style.flexWrap = 'wrap';
      document.body.style.alignContent = 'flex-start';
      for (const id of ['local', 'remote']) { const v = document.getElementById(id); if (v) v.style.display = 'none'; }
      for (const remote of remotes.values()) sizeVideo(remote.video);
      report('sized', tileSize);
    },
    muteOther(id) { room.muteParticipant(id, 'audio'); report('asked-mute', id); },
    name(name) { room.setDisplayName(name); report('renamed', name); },
    say(body) { room.sendTextMessage(body); report('said', body); },
    async leave() {
      await room.leave();
      report('left');
    }
  };

})();

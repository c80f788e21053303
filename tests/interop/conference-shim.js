// Loaded before the conference library, after jQuery. This Chromium describes a sent stream by one media
// level "a=msid:<stream> <track>" and no longer writes the per-SSRC "a=ssrc:<n> msid:" line
// that the 2021 library reads its local sources from (it then hands on an empty msid and
// refuses it); the line is restored from the media level one in every description the page
// sees. Every peer connection made is kept in window.peerConnections for the page's readings.
'use strict';

// The build takes jQuery from the global "jquery", as an ES module's default export.
window.jquery = window.jQuery;
window.jQuery.default = window.jQuery;

(() => {
  const withSsrcMsid = sdp => {
    if (!sdp) return sdp;
    const eol = sdp.includes('\r\n') ? '\r\n' : '\n';
    const sections = sdp.split(/\r?\nm=/);
    return sections.map((section, i) => {
      if (i === 0) return section;
      const msid = /\na=msid:(\S+) (\S+)/.exec(section);
      if (!msid) return section;
      const lines = section.split(/\r?\n/);
      const out = [];
      const have = new Set(lines.filter(l => /^a=ssrc:\d+ msid:/.test(l)).map(l => l.split(' ')[0]));
      for (const line of lines) {
        out.push(line);
        const cname = /^a=ssrc:(\d+) cname:/.exec(line);
        if (cname && !have.has('a=ssrc:' + cname[1])) {
          out.push(`a=ssrc:${cname[1]} msid:${msid[1]} ${msid[2]}`);
          have.add('a=ssrc:' + cname[1]);
        }
      }
      return out.join(eol);
    }).join(eol + 'm=');
  };
  const patchDescription = d => d && d.sdp !== undefined ? { type: d.type, sdp: withSsrcMsid(d.sdp) } : d;

  const Original = window.RTCPeerConnection;
  window.peerConnections = [];
  class KeptPeerConnection extends Original {
    constructor(...args) {
      super(...args);
      window.peerConnections.push(this);
    }
    async createOffer(...args) { return patchDescription(await super.createOffer(...args)); }
    async createAnswer(...args) { return patchDescription(await super.createAnswer(...args)); }
  }
  for (const name of ['localDescription', 'currentLocalDescription', 'pendingLocalDescription']) {
    const getter = Object.getOwnPropertyDescriptor(Original.prototype, name).get;
    Object.defineProperty(KeptPeerConnection.prototype, name, {
      get() { const d = getter.call(this); return d ? new RTCSessionDescription(patchDescription(d)) : d; },
      configurable: true
    });
  }
  window.RTCPeerConnection = KeptPeerConnection;
  window.webkitRTCPeerConnection = KeptPeerConnection;
})();

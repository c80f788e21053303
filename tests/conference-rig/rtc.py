"""webrtcbin peers for the rig: one pipeline each, a GLib main loop on its own thread, and an
asyncio face (await offer(), answer(), ...) for the XMPP side. libnice is given only the local
addresses named (127.0.0.1 unless told) and UPnP is off."""

import asyncio
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstWebRTC", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("Nice", "0.1")
from gi.repository import GLib, Gst, GstSdp, GstWebRTC, Nice  # noqa: E402

Gst.init(None)

OPUS_PT = 111
VP8_PT = 100
AUDIO_CAPS = "application/x-rtp,media=audio,encoding-name=OPUS,payload=%d,clock-rate=48000" % OPUS_PT
# Touch tones (RFC 4733), offered by the bridge as a telephone gateway takes them.
EVENT_PT = 126
VIDEO_CAPS = "application/x-rtp,media=video,encoding-name=VP8,payload=%d,clock-rate=90000" % VP8_PT

_loop = None


def glib_loop():
    """The one GLib main loop of the process (bus watches), started on first use."""
    global _loop
    if _loop is None:
        _loop = GLib.MainLoop()
        threading.Thread(target=_loop.run, name="glib", daemon=True).start()
    return _loop


class Peer:
    """One webrtcbin in a pipeline of its own. Callbacks are handed to `aloop` (asyncio)."""

    def __init__(self, name, aloop, stun_free=True, addresses=("127.0.0.1",)):
        glib_loop()
        self.name = name
        self.aloop = aloop
        self.pipe = Gst.Pipeline.new("peer-" + name)
        self.wb = Gst.ElementFactory.make("webrtcbin", "wb")
        self.wb.set_property("bundle-policy", GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE)
        self.wb.set_property("latency", 100)
        self.pipe.add(self.wb)
        # Held for the peer's life: Python's wrapper must not drop the element's own reference.
        self._ice = self.wb.get_property("ice-agent")
        agent = self._ice.get_property("agent")
        agent.set_property("upnp", False)
        for address in addresses:
            addr = Nice.Address.new()
            addr.set_from_string(address)
            agent.add_local_address(addr)
        self.candidates = []  # (mline, candidate line)
        # The retransmission SSRC each SSRC this peer sends is retransmitted under (the FID
        # pairs its receiver was told of), and the retransmission senders of its RTP session.
        self.rtx_ssrcs = {}
        self._rtx_senders = []
        self.wb.connect("deep-element-added", self._on_element_added)
        self.gathered = asyncio.Event()
        self.connected = asyncio.Event()
        self.wb.connect("on-ice-candidate", self._on_candidate)
        self.wb.connect("notify::ice-gathering-state", self._on_gathering)
        self.wb.connect("notify::connection-state", self._on_conn)
        self.on_pad = None  # fn(pad) on the GStreamer thread
        self.on_channel_message = None  # fn(text) in asyncio
        self.on_channel_open = None  # fn(label) in asyncio
        self.channel = None  # the channel spoken on
        self.own_channel = None  # the last one this side asked for
        self._channels = threading.Lock()  # asked for in asyncio, the other side's come on GStreamer's thread
        self.remote_channel = asyncio.Event()  # set once a channel the other side opened is open
        self.wb.connect("pad-added", lambda _wb, pad: self.on_pad and self.on_pad(pad))
        self.wb.connect("on-data-channel", lambda _wb, ch: self._remote_channel(ch))
        bus = self.pipe.get_bus()
        bus.add_signal_watch()
        bus.connect("message::error", self._on_error)
        self.on_bus = None
        bus.connect("message::element", lambda _b, m: self.on_bus and self.on_bus(m))

    def _post(self, fn, *args):
        self.aloop.call_soon_threadsafe(fn, *args)

    def _on_error(self, _bus, msg):
        err, dbg = msg.parse_error()
        print("[%s] gstreamer error: %s (%s)" % (self.name, err, dbg), flush=True)

    def _on_candidate(self, _wb, mline, cand):
        self.candidates.append((mline, cand))

    def _on_gathering(self, wb, _p):
        if wb.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self._post(self.gathered.set)

    def _on_conn(self, wb, _p):
        if wb.get_property("connection-state") == GstWebRTC.WebRTCPeerConnectionState.CONNECTED:
            self._post(self.connected.set)

    def start(self):
        self.pipe.set_state(Gst.State.PLAYING)

    def set_rtx_ssrcs(self, mapping):
        """Retransmissions of each SSRC in `mapping` go out under its SSRC there; webrtcbin
        would draw SSRCs of its own, which no receiver was told of. Set before a stream's first
        packet: the sender fixes a stream's retransmission SSRC then."""
        self.rtx_ssrcs = dict(mapping)
        for sender in list(self._rtx_senders):
            self._apply_rtx_ssrcs(sender)

    def _on_element_added(self, _bin, _sub, element):
        # The RTP bin adds the sender inside a bin of its own, made beforehand: that bin is what
        # is seen added.
        if isinstance(element, Gst.Bin):
            found = element.iterate_recurse()
            while True:
                res, child = found.next()
                if res != Gst.IteratorResult.OK:
                    break
                self._on_element_added(None, None, child)
        factory = element.get_factory()
        if factory is None or factory.get_name() != "rtprtxsend" or element in self._rtx_senders:
            return
        self._rtx_senders.append(element)
        # webrtcbin sets a map of its own on each description it applies: ours goes back on,
        # from the main loop (webrtcbin holds its locks while it tells of the change).
        # (The map cannot be read back: our own setting is told too, and passed over.)
        element.connect("notify::ssrc-map",
                        lambda el, _p: None if self._setting_rtx else GLib.idle_add(self._apply_rtx_ssrcs, el))
        self._apply_rtx_ssrcs(element)

    _setting_rtx = False

    def _apply_rtx_ssrcs(self, sender):
        fields = "".join(", %d=(uint)%d" % (primary, rtx) for primary, rtx in sorted(self.rtx_ssrcs.items()))
        wanted = Gst.Structure.from_string("application/x-rtp-ssrc-map" + fields)[0]
        if wanted is not None:
            self._setting_rtx = True
            try:
                sender.set_property("ssrc-map", wanted)
            finally:
                self._setting_rtx = False
        return False

    def stop(self):
        self.pipe.set_state(Gst.State.NULL)

    # ---- data channel
    # A channel this side asks for is the one it speaks on. One the other side opens is read,
    # and spoken on only while this side asked for none (the bridge's side: it speaks on the
    # channel its client opened). The other side's channel can open before this side asks for
    # its own (webrtcbin opens the bridge's as soon as the association is up), and the one
    # asked for then still opens and is spoken on.
    def create_channel(self, label="bridge"):
        ch = self.wb.emit("create-data-channel", label, None)
        with self._channels:
            self.own_channel = ch
            self._adopt_channel(ch)

    def offer_data_section(self):
        """A channel made only so that the offer carries a data section: the client opens the
        channel that carries the messages (as a bridge's clients do), and this one is read but
        never written to, nor taken for the open channel. webrtcbin opens it all the same: the
        client sees a channel the bridge opened."""
        self.placeholder = self.wb.emit("create-data-channel", "bridge", None)
        self._read_channel(self.placeholder)

    def _remote_channel(self, ch):
        with self._channels:
            if self.own_channel is None:
                self._adopt_channel(ch)
            else:
                self._read_channel(ch)
        self._post(self.remote_channel.set)

    def _read_channel(self, ch):
        ch.connect("on-message-string",
                   lambda _c, text: self._post(lambda: self.on_channel_message and self.on_channel_message(text)))

    def _adopt_channel(self, ch):
        self.channel = ch
        label = ch.get_property("label")
        ch.connect("on-open", lambda _c: self._post(lambda: self.on_channel_open and self.on_channel_open(label)))
        self._read_channel(ch)
        if ch.get_property("ready-state") == GstWebRTC.WebRTCDataChannelState.OPEN:
            self._post(lambda: self.on_channel_open and self.on_channel_open(label))

    def channel_open(self):
        ch = self.channel
        return ch is not None and ch.get_property("ready-state") == GstWebRTC.WebRTCDataChannelState.OPEN

    def send_text(self, text):
        ch = self.channel
        if ch is None or ch.get_property("ready-state") != GstWebRTC.WebRTCDataChannelState.OPEN:
            return False
        ch.emit("send-string", text)
        return True

    # ---- offer / answer
    def _promise(self, signal, *args):
        fut = self.aloop.create_future()

        def done(promise):
            reply = promise.get_reply()
            self._post(lambda: fut.done() or fut.set_result(reply))

        self.wb.emit(signal, *args, Gst.Promise.new_with_change_func(done))
        return fut

    async def create_offer(self):
        reply = await self._promise("create-offer", None)
        offer = reply.get_value("offer")
        await self._promise("set-local-description", offer)
        return offer.sdp.as_text()

    async def create_answer(self):
        reply = await self._promise("create-answer", None)
        answer = reply.get_value("answer")
        await self._promise("set-local-description", answer)
        return answer.sdp.as_text()

    async def set_remote(self, kind, text):
        res, msg = GstSdp.SDPMessage.new_from_text(text)
        if res != GstSdp.SDPResult.OK:
            raise ValueError("unreadable SDP")
        t = GstWebRTC.WebRTCSDPType.OFFER if kind == "offer" else GstWebRTC.WebRTCSDPType.ANSWER
        reply = await self._promise("set-remote-description", GstWebRTC.WebRTCSessionDescription.new(t, msg))
        if reply is not None and reply.has_field("error"):
            raise ValueError("set-remote-description: %s" % reply.get_value("error"))

    def local_sdp(self):
        d = self.wb.get_property("local-description")
        return d.sdp.as_text() if d else ""

    def set_preferences(self):
        """Every transceiver gets one codec: Opus or VP8 at the rig's payload types."""
        i = 0
        self._transceivers = []  # held like the ICE agent above
        while True:
            t = self.wb.emit("get-transceiver", i)
            if t is None:
                break
            self._transceivers.append(t)
            kind = t.get_property("kind")
            if kind == GstWebRTC.WebRTCKind.AUDIO:
                t.set_property("codec-preferences", Gst.Caps.from_string(AUDIO_CAPS))
            elif kind == GstWebRTC.WebRTCKind.VIDEO:
                t.set_property("codec-preferences", Gst.Caps.from_string(VIDEO_CAPS +
                               ",rtcp-fb-nack-pli=(boolean)true"))
            i += 1


def rtp_ssrc(data):
    return int.from_bytes(data[8:12], "big") if len(data) >= 12 else 0


def rtp_payload(data):
    """The payload of one RTP packet (header, CSRCs and extension skipped)."""
    if len(data) < 12:
        return b""
    cc = data[0] & 0x0F
    off = 12 + 4 * cc
    if data[0] & 0x10 and len(data) >= off + 4:
        off += 4 + 4 * int.from_bytes(data[off + 2:off + 4], "big")
    end = len(data)
    if data[0] & 0x20:
        end -= data[-1]
    return data[off:end]


def telephone_event(data):
    """(event, end, duration) of an RFC 4733 packet, else None."""
    p = rtp_payload(data)
    if len(p) < 4:
        return None
    return p[0], bool(p[1] & 0x80), int.from_bytes(p[2:4], "big")


def vp8_keyframe_size(payload):
    """(width, height) when this VP8 RTP payload (RFC 7741) starts a key frame, else None."""
    if not payload:
        return None
    b0 = payload[0]
    off = 1
    if b0 & 0x80:
        x = payload[1]
        off = 2
        if x & 0x80:
            off += 2 if payload[off] & 0x80 else 1
        if x & 0x40:
            off += 1
        if x & 0x30:
            off += 1
    if not (b0 & 0x10) or (b0 & 0x07) != 0:
        return None
    h = payload[off:off + 10]
    if len(h) < 10 or h[0] & 0x01 or h[3:6] != b"\x9d\x01\x2a":
        return None
    return (int.from_bytes(h[6:8], "little") & 0x3FFF, int.from_bytes(h[8:10], "little") & 0x3FFF)

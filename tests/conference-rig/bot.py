#!/usr/bin/python3
"""A conference participant for tests: signs in, asks the focus for the conference, joins the
room with the video-bridge presence elements, answers the focus's session-initiate, sends a
solid colour and a tone of its own frequency, decodes everything it receives, speaks the bridge
channel (answers e2e pings) and writes what happens as JSON lines (--record, else stdout).

Commands on stdin, one a line: tone on|off, mic on|off (the presence's audiomuted), mute <nick>,
kick <nick>, destroy, leave, ping, constraints <json>.

--transcriber: the conference's transcriber instead (an account of the server's hidden domain):
it joins the room without asking the focus, with no media, and `caption <json>` sends one
transcription result into the room ({"message_id", "id" (the speaker's occupant nick), "name",
"text", "timestamp", "is_interim"}) as a json-message of type "transcription-result"."""

import argparse
import asyncio
import warnings
import json
import math
import os
import re
import ssl
import sys
import time
import uuid
import xml.etree.ElementTree as ET

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)  # audioop stays in Debian 12's Python 3.11
    import audioop

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import aiohttp  # noqa: E402
import slixmpp  # noqa: E402
from slixmpp.xmlstream.handler import Callback  # noqa: E402
from slixmpp.xmlstream.matcher import MatchXPath  # noqa: E402

import jingle_sdp as js  # noqa: E402
import rtc  # noqa: E402
from rtc import Gst  # noqa: E402

C = "jabber:client"
NS_MUC = "http://jabber.org/protocol/muc"
NS_MUC_USER = "http://jabber.org/protocol/muc#user"
NS_MUC_ADMIN = "http://jabber.org/protocol/muc#admin"
NS_MUC_OWNER = "http://jabber.org/protocol/muc#owner"
NS_AUDIO = "http://jitsi.org/jitmeet/audio"
NS_VIDEO = "http://jitsi.org/jitmeet/video"


_tasks = set()


def spawn(coro):
    """A task that lives until it ends (asyncio keeps only a weak reference to running tasks)."""
    task = asyncio.ensure_future(coro)
    _tasks.add(task)
    task.add_done_callback(_tasks.discard)
    return task


def quote(value):
    return "'%s'" % (value or "").replace("&", "&amp;").replace("'", "&apos;").replace("<", "&lt;")


class Bot(slixmpp.ClientXMPP):
    def __init__(self, a):
        super().__init__(a.jid, a.password)
        self.a = a
        self.nick = a.nick
        self.mic_muted = False
        self.out = open(a.record, "a", buffering=1) if a.record else sys.stdout
        self.t0 = time.monotonic()
        self.ca_certs = a.ca
        self.peer = None
        self.sid = None
        self.offer = None  # the session-initiate's jingle element
        self.extra = {}  # content -> [(ssrc, info)] added by source-add
        self.removed = set()
        self.audio_ssrc = int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF or 1
        self.video_ssrc = int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF or 2
        # --second-video: a second camera on the same video content, announced by its own
        # source-add once asked ("second-video on"); "first-video off" takes the first away.
        self.second_ssrc = int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF or 3
        self.gates = {}  # "first"/"second" -> the valve in front of that camera's packets
        self.focus = None  # who sent the session: the source changes go there
        self.video_content = "video"
        self.tone = None
        self.decoded = {}  # ssrc -> {"kind", "frames", "rgb"|"hz", "level"}
        self.ping_id = 0
        self.pending_sources = []
        self.ws = None  # the bridge channel's WebSocket when the focus offers one
        for name in ("iq", "presence", "message"):
            self.register_handler(Callback(name, MatchXPath("{%s}%s" % (C, name)), getattr(self, "on_" + name)))
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("failed_auth", lambda _e: self.log("failed-auth"))

    def log(self, event, **fields):
        fields["event"] = event
        fields["bot"] = self.nick
        fields["t"] = round(time.monotonic() - self.t0, 3)
        self.out.write(json.dumps(fields, sort_keys=True) + "\n")
        self.out.flush()

    @property
    def occupant(self):
        return "%s/%s" % (self.a.room, self.nick)

    async def on_start(self, _e):
        self.send_raw("<presence xmlns='%s'/>" % C)
        self.log("signed-in", jid=str(self.boundjid))
        if not self.a.no_focus_request and not self.a.transcriber:
            reply = await self.iq_wait("<conference xmlns='%s' room=%s><property name='zm-jitsi-version' value='2'/>"
                                       "</conference>" % (js.NS_FOCUS, quote(self.a.room)), "focus." + self.a.domain)
            conf = reply.find("{%s}conference" % js.NS_FOCUS) if reply is not None else None
            self.log("conference", ready=conf is not None and conf.get("ready") == "true")
        self.send_presence_to_room()
        spawn(self.stdin_loop())
        spawn(self.report_loop())

    def source_name(self, kind):
        # An older client names none of its sources: they are known by msid and owner only.
        return None if self.a.unnamed_sources else "%s-%s0" % (self.nick, kind)

    def presence_payload(self):
        video_muted = getattr(self, "video_muted", False)
        info = {"%s-a0" % self.nick: {"muted": self.tone is False},
                "%s-v0" % self.nick: {"muted": video_muted, "videoType": getattr(self, "video_type", "camera")}}
        return ("<audiomuted xmlns='%s'>%s</audiomuted><videomuted xmlns='%s'>%s</videomuted>"
                "<SourceInfo>%s</SourceInfo><nick xmlns='http://jabber.org/protocol/nick'>%s</nick>" % (
                    NS_AUDIO, "true" if self.mic_muted else "false", NS_VIDEO, "true" if video_muted else "false",
                    json.dumps(info).replace("&", "&amp;").replace("<", "&lt;"), self.nick)) + (
                    "<mode type='%s'>%s</mode>" % (self.a.mode, "<interact>%s</interact>" % quote(self.interact)[1:-1]
                                                   if getattr(self, "interact", None) else "")
                    if getattr(self.a, "mode", None) else "") + (
                    "<videoType xmlns='%s'>%s</videoType>" % (NS_VIDEO, self.video_type_element)
                    if getattr(self, "video_type_element", None) else "")

    def send_presence_to_room(self):
        if self.a.transcriber:  # no sources, no media: a plain occupant with its nick
            self.send_raw("<presence xmlns='%s' to=%s><x xmlns='%s'/><nick xmlns='http://jabber.org/protocol/nick'>%s"
                          "</nick></presence>" % (C, quote(self.occupant), NS_MUC, self.nick))
            return
        self.send_raw("<presence xmlns='%s' to=%s><x xmlns='%s'/>%s</presence>" % (
            C, quote(self.occupant), NS_MUC, self.presence_payload()))

    async def iq_wait(self, payload, to, kind="set", timeout=30):
        ident = uuid.uuid4().hex
        fut = asyncio.get_event_loop().create_future()
        self.waiting = getattr(self, "waiting", {})
        self.waiting[ident] = fut
        self.send_raw("<iq xmlns='%s' type='%s' id='%s' to=%s>%s</iq>" % (C, kind, ident, quote(to), payload))
        try:
            return await asyncio.wait_for(fut, timeout)
        except asyncio.TimeoutError:
            self.log("timeout", to=to)
            return None

    # ------------------------------------------------------------ stanzas
    def on_iq(self, st):
        iq = st.xml
        t = iq.get("type")
        if t in ("result", "error"):
            fut = getattr(self, "waiting", {}).pop(iq.get("id"), None)
            if fut and not fut.done():
                fut.set_result(iq)
            return
        child = iq[0] if len(iq) else None
        ack = "<iq xmlns='%s' type='result' id=%s to=%s/>" % (C, quote(iq.get("id")), quote(iq.get("from")))
        if child is not None and child.tag == "{%s}jingle" % js.NS_JINGLE:
            self.send_raw(ack)
            self.log("jingle", action=child.get("action"), sender=iq.get("from"), xml=ET.tostring(child, encoding="unicode"))
            spawn(self.on_jingle(iq.get("from"), child))
        elif child is not None and child.tag == "{%s}mute" % NS_AUDIO:
            self.send_raw(ack)
            self.log("muted-by-focus", sender=iq.get("from"), actor=child.get("actor"), muted=child.text)
        elif child is not None and child.tag == "{urn:xmpp:ping}ping":
            self.send_raw(ack)
        else:
            self.send_raw("<iq xmlns='%s' type='error' id=%s to=%s><error type='cancel'><service-unavailable "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % (C, quote(iq.get("id")), quote(iq.get("from"))))

    def on_presence(self, st):
        p = st.xml
        frm = p.get("from", "")
        if not frm.startswith(self.a.room + "/"):
            return
        x = p.find("{%s}x" % NS_MUC_USER)
        item = x.find("{%s}item" % NS_MUC_USER) if x is not None else None
        self.log("presence", sender=frm, type=p.get("type", "available"),
                 role=item.get("role") if item is not None else None,
                 affiliation=item.get("affiliation") if item is not None else None,
                 jid=item.get("jid") if item is not None else None)

    def on_message(self, st):
        m = st.xml
        json_el = m.find("{%s}json-message" % js.NS_JITMEET)
        body = json.loads(json_el.text) if json_el is not None and json_el.text else None
        self.log("message", sender=m.get("from"), type=m.get("type"), json=body,
                 xml=ET.tostring(m, encoding="unicode") if json_el is None else None)
        # --follow-moves: a breakout-rooms move takes the bot's room presence into the new room
        # (its media stay with the conference it joined).
        if (self.a.follow_moves and isinstance(body, dict) and body.get("roomJid")
                and body.get("event") == "features/breakout-rooms/move-to-room"):
            self.send_raw("<presence xmlns='%s' type='unavailable' to=%s/>" % (C, quote(self.occupant)))
            self.a.room = body["roomJid"]
            self.send_presence_to_room()
            self.log("moved", room=self.a.room)

    # ------------------------------------------------------------ Jingle
    async def on_jingle(self, frm, jingle):
        action = jingle.get("action")
        if action in ("session-initiate", "transport-replace"):
            self.sid = jingle.get("sid")
            self.offer = jingle
            self.focus = frm
            self.extra = {}
            self.removed = set()
            url = None
            for ws in jingle.iter("{%s}web-socket" % js.NS_COLIBRI):
                url = url or ws.get("url")
            self.wants_websocket = bool(url and self.a.bridge_ca)
            await self.answer(frm, "session-accept" if action == "session-initiate" else "transport-accept")
            if url and self.a.bridge_ca:
                spawn(self.open_websocket(url))
        elif action in ("source-add", "source-remove") and jingle.get("sid") == self.sid:
            for content in jingle.findall("{%s}content" % js.NS_JINGLE):
                desc = content.find("{%s}description" % js.NS_RTP)
                if desc is None:
                    continue
                for ssrc, info in js.read_sources(desc):
                    if action == "source-add":
                        self.extra.setdefault(content.get("name"), []).append((ssrc, info))
                        self.removed.discard(ssrc)
                    else:
                        self.removed.add(ssrc)
            self.log("sources", remote=self.remote_ssrcs())
            if self.peer is not None and self.peer.connected.is_set():
                await self.renegotiate()
        elif action == "session-terminate":
            self.log("terminated")
            if self.peer:
                self.peer.stop()
                self.peer = None

    def remote_ssrcs(self):
        out = {}
        if self.offer is None:
            return out
        for content in self.offer.findall("{%s}content" % js.NS_JINGLE):
            desc = content.find("{%s}description" % js.NS_RTP)
            if desc is None:
                continue
            name = content.get("name")
            for ssrc, info in js.read_sources(desc) + self.extra.get(name, []):
                # The bridge's own placeholder source is nobody's stream.
                if ssrc not in self.removed and info.get("owner") != "jvb":
                    out[str(ssrc)] = {"content": name, "name": info.get("name"), "owner": info.get("owner"),
                                      "msid": info.get("msid")}
        return out

    def offer_sdp(self):
        offer = ET.fromstring(ET.tostring(self.offer))
        for content in offer.findall("{%s}content" % js.NS_JINGLE):
            desc = content.find("{%s}description" % js.NS_RTP)
            if desc is None:
                continue
            for s in list(desc.findall("{%s}source" % js.NS_SSMA)):
                if int(s.get("ssrc", "0")) in self.removed:
                    desc.remove(s)
        extra = {k: [(s, i) for s, i in v if s not in self.removed] for k, v in self.extra.items()}
        return js.jingle_to_sdp(offer, extra)

    def build_peer(self):
        peer = rtc.Peer(self.nick, asyncio.get_event_loop())
        peer.on_pad = self.on_pad
        peer.on_channel_message = self.on_channel
        peer.on_channel_open = lambda label: self.on_channel_open(label)
        if self.a.receive:  # the bare receiver: nothing sent, every stream decoded
            peer.start()
            return peer
        pipe = peer.pipe
        r, g, b = self.a.colour
        # Each packet also carries a copy of the one before it (Opus's in-band FEC), as a browser's
        # voice does once its receivers report loss: the rooms' descriptions say useinbandfec=1.
        desc = ("audiotestsrc is-live=true wave=sine freq=%d volume=0.5 name=tone ! audioconvert ! audioresample ! "
                "audio/x-raw,rate=48000,channels=1 ! opusenc inband-fec=true packet-loss-percentage=10 ! rtpopuspay pt=%d ssrc=%d ! queue ! capsfilter name=acaps "
                "caps=\"%s\"" % (self.a.tone, rtc.OPUS_PT, self.audio_ssrc, rtc.AUDIO_CAPS))
        abin = Gst.parse_bin_from_description(desc, True)
        vdesc = ("videotestsrc is-live=true pattern=" + self.a.video_pattern + " foreground-color=%d ! "
                 "video/x-raw,width=%d,height=%d,framerate=%d/1 ! videoconvert ! vp8enc deadline=1 keyframe-max-dist=15 ! "
                 "rtpvp8pay pt=%d ssrc=%d picture-id-mode=15-bit ! queue ! capsfilter caps=\"%s\"" % (
                     0xFF000000 | (r << 16) | (g << 8) | b, self.a.video[0], self.a.video[1], self.a.video[2],
                     rtc.VP8_PT, self.video_ssrc, rtc.VIDEO_CAPS))
        pipe.add(abin)
        abin.link(peer.wb)
        if self.a.second_video:
            # Two cameras, one RTP stream each, into the video content's one sink: each behind a
            # valve, the second closed until it is announced.
            funnel = Gst.ElementFactory.make("funnel")
            pipe.add(funnel)
            for which, colour, ssrc in (("first", self.a.colour, self.video_ssrc),
                                        ("second", self.a.second_video, self.second_ssrc)):
                r2, g2, b2 = colour
                desc = vdesc.replace("foreground-color=%d " % (0xFF000000 | (r << 16) | (g << 8) | b),
                                     "foreground-color=%d " % (0xFF000000 | (r2 << 16) | (g2 << 8) | b2))
                desc = desc.replace("ssrc=%d " % self.video_ssrc, "ssrc=%d " % ssrc)
                desc = desc.replace(" ! queue ! capsfilter", " ! valve name=gate drop=%s ! queue ! capsfilter" % (
                    "true" if which == "second" else "false"), 1)
                bin_ = Gst.parse_bin_from_description(desc, True)
                pipe.add(bin_)
                bin_.link(funnel)
                self.gates[which] = bin_.get_by_name("gate")
            funnel.link(peer.wb)
        else:
            vbin = Gst.parse_bin_from_description(vdesc, True)
            pipe.add(vbin)
            vbin.link(peer.wb)
        self.tone = abin.get_by_name("tone")
        if self.a.silent:
            self.tone.set_property("volume", 0.0)
        peer.set_preferences()
        peer.start()
        return peer

    async def answer(self, frm, action):
        if self.peer is not None:
            self.peer.stop()
        self.peer = self.build_peer()
        sdp = self.offer_sdp()
        try:
            await self.peer.set_remote("offer", sdp)
            if self.a.receive:
                self.peer.set_preferences()  # on the transceivers the offer made
            answer = await self.peer.create_answer()
        except ValueError as e:
            self.log("error", where=action, error=str(e), sdp=sdp)
            return
        try:
            await asyncio.wait_for(self.peer.gathered.wait(), 30)
        except asyncio.TimeoutError:
            pass
        jingle = self.answer_jingle(action, answer)
        ok = await self.iq_wait(ET.tostring(jingle, encoding="unicode"), frm)
        self.log("answered", action=action, acked=ok is not None and ok.get("type") == "result",
                 audio_ssrc=self.audio_ssrc, video_ssrc=self.video_ssrc, remote=self.remote_ssrcs())
        spawn(self.after_connect())

    async def after_connect(self):
        try:
            await asyncio.wait_for(self.peer.connected.wait(), 60)
        except asyncio.TimeoutError:
            self.log("not-connected")
            return
        self.log("connected")
        # The bridge channel is the client's to open, once connected, whether or not a channel
        # the bridge opened came first.
        peer = self.peer
        if not getattr(self, "wants_websocket", False) and peer.own_channel is None:
            if self.a.channel_after_bridge:
                try:
                    await asyncio.wait_for(peer.remote_channel.wait(), 30)
                except asyncio.TimeoutError:
                    self.log("no-bridge-channel")
            if self.peer is peer and peer.own_channel is None:
                peer.create_channel("JVB data channel")
                spawn(self.watch_channel(peer))
        if self.extra or self.removed:
            await self.renegotiate()

    async def watch_channel(self, peer):
        """A channel of its own not open 10 s after it was asked for is asked for again, twice at
        most, as zumi does."""
        for _ in range(2):
            await asyncio.sleep(10)
            if self.peer is not peer or peer.channel_open():
                return
            self.log("channel-retry")
            peer.create_channel("JVB data channel")

    async def renegotiate(self):
        self.negotiating = getattr(self, "negotiating", None) or asyncio.Lock()
        async with self.negotiating:  # one offer/answer round at a time
            await self._renegotiate()

    async def _renegotiate(self):
        try:
            await self.peer.set_remote("offer", self.offer_sdp())
            await self.peer.create_answer()
        except ValueError as e:
            self.log("error", where="renegotiate", error=str(e))

    def answer_jingle(self, action, answer):
        parsed = js.parse_sdp(answer)
        for mline, cand in self.peer.candidates:
            if mline < len(parsed["media"]):
                parsed["media"][mline]["candidates"].append(js.parse_candidate(cand.partition(":")[2]))
        first = parsed["media"][0]
        jingle = js.jingle_element(action, self.sid, responder=str(self.boundjid))
        names = []
        for i, m in enumerate(parsed["media"]):
            name = m["mid"] or ("audio", "video", "data")[min(i, 2)]
            for key in ("ufrag", "pwd", "fingerprint", "setup"):
                m.setdefault(key, first.get(key))
            m["candidates"] = m["candidates"] or first["candidates"]
            sources = []
            if self.a.receive:
                pass
            elif m["media"] == "audio":
                sources = [js.source_element(self.audio_ssrc, name=self.source_name("a"), msid="%s %s-a0" % (self.nick, self.nick),
                                             cname=self.nick)]
            elif m["media"] == "video":
                self.video_content = name
                sources = [js.source_element(self.video_ssrc, name=self.source_name("v"), msid="%s %s-v0" % (self.nick, self.nick),
                                             cname=self.nick, video_type="CAMERA")]
            senders = "initiator" if self.a.receive and m["media"] in ("audio", "video") else "both"
            jingle.append(js.content_element(m, name, creator="initiator", senders=senders, sources=sources))
            names.append(name)
        jingle.append(js.group_element("BUNDLE", names))
        return jingle

    # ------------------------------------------------------------ receiving
    def on_pad(self, pad):
        # webrtcbin also announces the sink pads our sources ask of it, while the peer is still
        # being built (self.peer then is the old one, or None): only a received stream's pad
        # is taken, into the pipeline of the peer that made it.
        if pad.get_direction() != Gst.PadDirection.SRC:
            return
        pipe = pad.get_parent_element().get_parent()
        caps = pad.get_current_caps() or pad.query_caps(None)
        s = caps.get_structure(0)
        media = s.get_value("media")
        ok, ssrc = s.get_uint("ssrc")
        ssrc = int(ssrc) if ok else 0
        if self.a.discard:
            desc = "fakesink name=sink async=false sync=false"
        elif media == "audio":
            desc = "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=sink emit-signals=true sync=false"
        else:
            desc = "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink emit-signals=true sync=false"
        b = Gst.parse_bin_from_description(desc, True)
        pipe.add(b)
        b.sync_state_with_parent()
        if not self.a.discard:
            b.get_by_name("sink").connect("new-sample", lambda el: self.on_sample(ssrc, media, el))
        pad.link(b.get_static_pad("sink"))
        self.aloop_post(self.log, "stream", ssrc=ssrc, media=media)

    def aloop_post(self, fn, *args, **kw):
        self.loop.call_soon_threadsafe(lambda: fn(*args, **kw))

    def on_sample(self, ssrc, media, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        data = bytes(info.data)
        buf.unmap(info)
        d = self.decoded.setdefault(ssrc, {"media": media, "frames": 0})
        d["frames"] += 1
        if media == "video":
            st = sample.get_caps().get_structure(0)
            w, h = st.get_value("width"), st.get_value("height")
            off = ((h // 2) * w + w // 2) * 3
            stride = (w * 3 + 3) & ~3
            off = (h // 2) * stride + (w // 2) * 3
            d["rgb"] = list(data[off:off + 3])
            d["size"] = [w, h]
        else:
            samples = len(data) // 2
            if samples > 1:
                # In C (audioop): a busy machine runs several bots, each decoding every stream.
                d["hz"] = round(audioop.cross(data, 2) / 2 / (samples / 48000.0))
                rms = audioop.rms(data, 2) / 32768.0
                d["dbfs"] = round(20 * math.log10(rms), 1) if rms > 0 else -127
        return Gst.FlowReturn.OK

    async def report_loop(self):
        """Twice a second what was decoded to the record; every 2 s statistics to the others."""
        n = 0
        while True:
            await asyncio.sleep(0.5)
            n += 1
            if self.decoded:
                self.log("decoded", streams={str(k): dict(v) for k, v in self.decoded.items()})
            if n % 4 == 0:
                self.send_channel({"colibriClass": "EndpointStats", "from": "forged",
                                   "connectionQuality": 100, "jvbRTT": 1,
                                   "framesDecoded": {str(k): v["frames"] for k, v in self.decoded.items()}})

    # ------------------------------------------------------------ bridge channel
    async def open_websocket(self, url):
        ctx = ssl.create_default_context(cafile=self.a.bridge_ca)
        try:
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(url, ssl=ctx) as ws:
                    self.ws = ws
                    self.log("websocket-open", url=url)
                    async for msg in ws:
                        if msg.type == aiohttp.WSMsgType.TEXT:
                            self.on_channel(msg.data, via="websocket")
        except (aiohttp.ClientError, OSError) as e:
            self.log("websocket-failed", url=url, error=str(e))
        self.ws = None

    def send_channel(self, obj):
        text = json.dumps(obj)
        if self.ws is not None and not self.ws.closed:
            spawn(self.ws.send_str(text))
        elif self.peer is not None:
            self.peer.send_text(text)

    def on_channel_open(self, label):
        self.log("channel-open", label=label)
        # A sender that drops what it receives asks the bridge for no video at all, as a
        # receiver that shows none would: the bridge then forwards each picture to those that
        # show it, not to every sender in the room as well.
        if self.a.discard:
            self.send_channel({"colibriClass": "ReceiverVideoConstraints",
                               "defaultConstraints": {"maxHeight": 0}, "constraints": {}})

    def on_channel(self, text, via="data-channel"):
        try:
            obj = json.loads(text)
        except ValueError:
            self.log("bridge", unreadable=text, via=via)
            return
        self.log("bridge", message=obj, via=via)
        if obj.get("colibriClass") in ("AudioSourcesMap", "VideoSourcesMap"):
            self.apply_source_map(obj)
        payload = obj.get("msgPayload") or {}
        if obj.get("colibriClass") == "EndpointMessage" and payload.get("type") == "e2e-ping-request":
            self.send_channel({"colibriClass": "EndpointMessage", "to": obj.get("from", ""),
                               "msgPayload": {"type": "e2e-ping-response", "id": payload.get("id")}})

    def apply_source_map(self, obj):
        """A rewriting bridge names its SSRCs in source maps instead of source-add: new ones
        join the remote description as if a source-add had brought them."""
        content = "audio" if obj["colibriClass"] == "AudioSourcesMap" else "video"
        known = {s for s, _ in self.extra.get(content, [])}
        added = False
        for entry in obj.get("mappedSources") or []:
            try:
                ssrc = int(entry.get("ssrc", ""))
            except ValueError:
                continue
            if ssrc in known:
                continue
            self.extra.setdefault(content, []).append(
                (ssrc, {"name": entry.get("source"), "owner": entry.get("owner"),
                        "msid": "%s %s" % (entry.get("owner"), entry.get("source"))}))
            added = True
        if added:
            self.log("sources", remote=self.remote_ssrcs())
            if self.peer is not None and self.peer.connected.is_set():
                spawn(self.renegotiate())

    # ------------------------------------------------------------ commands
    async def stdin_loop(self):
        reader = asyncio.StreamReader()
        await self.loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = (await reader.readline()).decode()
            if not line:
                return
            words = line.split(None, 1)
            if not words:
                continue
            cmd, arg = words[0], (words[1].strip() if len(words) > 1 else "")
            self.log("command", command=line.strip())
            if cmd == "video-type-element":
                # The older single video type element beside the source information ("off": none).
                self.video_type_element = None if arg == "off" else arg
                self.send_presence_to_room()
            elif cmd in ("video-mute", "video-type"):
                # What the presence's source information says of the video (the stream
                # itself goes on unchanged).
                if cmd == "video-mute":
                    self.video_muted = arg == "on"
                else:
                    self.video_type = arg
                self.send_presence_to_room()
            elif cmd in ("second-video", "first-video") and self.gates and self.focus:
                # second-video on: the second camera's packets flow and its source is added;
                # first-video off: the first camera's packets stop and its source is removed.
                which = "second" if cmd == "second-video" else "first"
                on = arg == "on"
                ssrc = self.second_ssrc if which == "second" else self.video_ssrc
                track = "%s-v1" % self.nick if which == "second" else "%s-v0" % self.nick
                if on:
                    self.gates[which].set_property("drop", False)
                jingle = js.jingle_element("source-add" if on else "source-remove", self.sid)
                content = ET.SubElement(jingle, "{%s}content" % js.NS_JINGLE,
                                        {"creator": "responder", "name": self.video_content})
                desc = ET.SubElement(content, "{%s}description" % js.NS_RTP, {"media": "video"})
                desc.append(js.source_element(ssrc, name=None if self.a.unnamed_sources else "%s-v%d" % (
                    self.nick, 1 if which == "second" else 0), msid="%s %s" % (self.nick, track), cname=self.nick,
                    video_type="CAMERA"))
                reply = await self.iq_wait(ET.tostring(jingle, encoding="unicode"), self.focus)
                if not on:
                    self.gates[which].set_property("drop", True)
                self.log("video-source", which=which, on=on, ssrc=ssrc,
                         acked=reply is not None and reply.get("type") == "result")
            elif cmd == "tone" and self.tone is not None:
                self.tone.set_property("volume", 0.5 if arg == "on" else 0.0)
            elif cmd == "mic":
                self.mic_muted = arg == "off"
                # An update of the occupant's presence: no join element.
                self.send_raw("<presence xmlns='%s' to=%s>%s</presence>" % (
                    C, quote(self.occupant), self.presence_payload()))
            elif cmd == "mode":
                # mode <type> [<full JID>]: the selective mode its presence announces, and the
                # participant it names as the one it talks to ("mode -" announces none).
                kind, _, who = arg.partition(" ")
                self.a.mode = None if kind in ("", "-") else kind
                self.interact = who.strip() or None
                self.send_raw("<presence xmlns='%s' to=%s>%s</presence>" % (
                    C, quote(self.occupant), self.presence_payload()))
            elif cmd == "mute":
                target = "%s/%s" % (self.a.room, arg) if arg else self.occupant
                await self.iq_wait("<mute xmlns='%s' jid=%s>true</mute>" % (NS_AUDIO, quote(target)),
                                   "focus." + self.a.domain)
            elif cmd == "kick":
                await self.iq_wait("<query xmlns='%s'><item nick=%s role='none'/></query>" % (NS_MUC_ADMIN, quote(arg)),
                                   self.a.room)
            elif cmd == "destroy":
                await self.iq_wait("<query xmlns='%s'><destroy/></query>" % NS_MUC_OWNER, self.a.room)
            elif cmd == "leave":
                self.send_raw("<presence xmlns='%s' type='unavailable' to=%s/>" % (C, quote(self.occupant)))
                if self.peer:
                    self.peer.stop()
                    self.peer = None
                self.log("left")
            elif cmd == "ping":
                self.ping_id += 1
                self.send_channel({"colibriClass": "EndpointMessage", "to": "",
                                   "msgPayload": {"type": "e2e-ping-request", "id": self.ping_id}})
            elif cmd in ("json", "constraints"):
                self.send_channel(json.loads(arg))
            elif cmd == "raw":
                self.send_raw(arg)
            elif cmd == "caption":
                self.send_caption(json.loads(arg))
            elif cmd == "iq":  # iq <to> <payload>: the answer is logged whole
                to, _, payload = arg.partition(" ")
                kind = "get" if "disco#" in payload else "set"
                reply = await self.iq_wait(payload, to, kind=kind)
                self.log("iq-reply", to=to, xml=ET.tostring(reply, encoding="unicode") if reply is not None else None,
                         type=reply.get("type") if reply is not None else None)


    def send_caption(self, c):
        """One transcription result, in the form the conference's transcriber sends."""
        result = {"type": "transcription-result", "message_id": c.get("message_id", uuid.uuid4().hex),
                  "is_interim": bool(c.get("is_interim", False)), "language": "en-US", "stability": 0.0,
                  "timestamp": int(c.get("timestamp", time.time() * 1000)),
                  "participant": {"id": c.get("id", ""), "name": c.get("name", ""), "avatar_url": ""},
                  "transcript": [{"text": c.get("text", ""), "confidence": 0.9}]}
        text = json.dumps(result).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        self.send_raw("<message xmlns='%s' to=%s type='groupchat'><json-message xmlns='%s'>%s</json-message>"
                      "</message>" % (C, quote(self.a.room), js.NS_JITMEET, text))
        self.log("caption-sent", message_id=result["message_id"])


def video_format(text):
    """"640x360@30" as (640, 360, 30)."""
    m = re.fullmatch(r"(\d{1,4})x(\d{1,4})@(\d{1,3})", text)
    if not m or 0 in (int(m[1]), int(m[2]), int(m[3])):
        raise argparse.ArgumentTypeError("not WIDTHxHEIGHT@FPS: %r" % text)
    return int(m[1]), int(m[2]), int(m[3])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--domain", default="localhost")
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--ca", required=True, help="CA file of the server certificate")
    ap.add_argument("--room", required=True, help="the conference room's bare JID")
    ap.add_argument("--nick")
    ap.add_argument("--resource", default="bot", help="the resource of its address (zumimeet-... takes mutes)")
    ap.add_argument("--colour", default="ff0000", help="RRGGBB of the test pattern")
    ap.add_argument("--tone", type=int, default=440, help="tone frequency, Hz")
    ap.add_argument("--silent", action="store_true", help="start with the tone off")
    ap.add_argument("--mode", help="the selective mode its presence announces (monitored, observer)")
    ap.add_argument("--record")
    ap.add_argument("--bridge-ca", help="CA file of the bridge's WebSocket; without it the data channel is used")
    ap.add_argument("--no-focus-request", action="store_true")
    ap.add_argument("--transcriber", action="store_true",
                    help="the conference's transcriber: no focus request, no media; 'caption <json>' sends results")
    ap.add_argument("--follow-moves", action="store_true", help="go where a breakout-rooms move sends it")
    ap.add_argument("--receive", action="store_true", help="send nothing, decode all (the bare receiver)")
    ap.add_argument("--channel-after-bridge", action="store_true",
                    help="ask for the bridge channel only once a channel the bridge opened is open (an order a busy machine gives)")
    ap.add_argument("--video", default="320x240@15", type=video_format, help="WIDTHxHEIGHT@FPS of the camera it sends")
    ap.add_argument("--video-pattern", default="solid-color",
                    help="videotestsrc pattern (solid-color shows --colour; a moving one costs the encoder real work)")
    ap.add_argument("--discard", action="store_true",
                    help="drop what it receives undecoded (a sender that loads a benchmark's machine no more than it must)")
    ap.add_argument("--second-video", help="RRGGBB of a second camera, sent once 'second-video on' announces it")
    ap.add_argument("--unnamed-sources", action="store_true",
                    help="announce its sources without a name, as older clients do (msid and owner only)")
    a = ap.parse_args()
    a.jid = "%s@%s/%s" % (a.user, a.domain, a.resource)
    a.nick = a.nick or a.user
    a.colour = tuple(int(a.colour[i:i + 2], 16) for i in (0, 2, 4))
    if a.second_video:
        a.second_video = tuple(int(a.second_video[i:i + 2], 16) for i in (0, 2, 4))
    bot = Bot(a)
    bot.connect(address=(a.host, a.port))
    bot.loop.run_forever()


if __name__ == "__main__":
    main()

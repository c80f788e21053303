#!/usr/bin/python3
"""A conference focus and a forwarding video bridge in one process, for tests on one machine.

Focus: an XMPP component (XEP-0114) that joins each conference room as the occupant "focus",
answers conference requests, makes the first participant owner, and from two participants on
opens a Jingle session with each (session-initiate from room/focus, routed by the room),
announcing later joins and leaves with source-add and source-remove.
Bridge: one webrtcbin per participant. Every RTP stream a participant sends is forwarded to
every other participant unchanged (SSRC, payload type, sequence numbers); the bridge channel
runs on the data channel.

Everything it receives is written to a JSON-lines record (--record), the tests' oracle. A
control socket (--control, a Unix socket, one JSON object per line) steers it."""

import argparse
import asyncio
import json
import os
import ssl
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import slixmpp  # noqa: E402
from aiohttp import WSMsgType, web  # noqa: E402
from slixmpp.xmlstream.handler import Callback  # noqa: E402
from slixmpp.xmlstream.matcher import MatchXPath  # noqa: E402

import jingle_sdp as js  # noqa: E402
import rtc  # noqa: E402
from rtc import Gst  # noqa: E402

NS_MUC = "http://jabber.org/protocol/muc"
NS_MUC_USER = "http://jabber.org/protocol/muc#user"
NS_MUC_ADMIN = "http://jabber.org/protocol/muc#admin"
NS_MUC_OWNER = "http://jabber.org/protocol/muc#owner"
NS_AUDIO = "http://jitsi.org/jitmeet/audio"
NS_RAYO = "urn:xmpp:rayo:1"
CLIENT = "jabber:component:accept"


class Record:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1) if path else None
        self.t0 = time.monotonic()

    def __call__(self, kind, **fields):
        fields["kind"] = kind
        fields["t"] = round(time.monotonic() - self.t0, 3)
        if self.f:
            self.f.write(json.dumps(fields, sort_keys=True) + "\n")


def xml_text(el):
    return ET.tostring(el, encoding="unicode")


class Participant:
    def __init__(self, room, nick, jid):
        self.room = room
        self.nick = nick
        self.jid = jid
        self.occupant = "%s/%s" % (room.jid, nick)
        self.peer = None
        self.sid = None
        self.state = "none"  # none, pending (initiate sent), active (accept received)
        self.sources = {}  # content name -> [(ssrc, info)] that this participant sends
        self.groups = {}  # content name -> [(semantics, [ssrc])] of those sources (FID, SIM)
        self.announced = {}  # ssrc -> owner nick: remote sources this participant was told of
        self.audio_src = None
        self.video_src = None
        self.video_transceiver = None  # held, as the peer holds its ICE agent
        self.role = None  # its MUC role, as its newest presence gives it
        self.constraints = None  # last ReceiverVideoConstraints
        self.stopped = set()  # SSRCs of the video sources not forwarded to this receiver
        self.greeted = None  # the channel the last ServerHello went out on
        self.drop_media = False
        self.last_rtp = {}  # ssrc -> monotonic time
        self.inactive_sent = False
        self.level = -127.0
        self.ws = None  # the bridge channel's WebSocket, once the participant opened it
        self.rewrite = {}  # --rewrite-ssrcs: sender's SSRC -> the SSRC this receiver gets it under
        # Its own source changes that came while its answer was still being applied: they are
        # taken after the answer's sources, in order, or the answer would overwrite them.
        self.accepting = False
        self.held_changes = []
        # The bridge's own source in each media section of its offer, as a real bridge puts
        # one there: the library takes the section's first source for its receiving stream
        # ("mixedmslabel", which it ignores), and a section left with no source at all once the
        # others' go makes it hand an undefined stream to its track handler.
        self.bridge_ssrcs = {m: int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF or 1 for m in ("audio", "video")}


class Room:
    def __init__(self, jid):
        self.jid = jid
        self.participants = {}  # nick -> Participant
        self.joined = asyncio.Event()
        self.owner_given = False
        self.speaker = None
        self.candidate = (None, 0.0)


class StandIn(slixmpp.ComponentXMPP):
    def __init__(self, args):
        super().__init__(args.focus, args.secret, args.host, args.port)
        self.args = args
        self.aloop = asyncio.get_event_loop()
        self.record = Record(args.record)
        self.rooms = {}
        self.focus_full = "focus@%s/focus" % args.focus
        self.silent = False
        self.hold_sessions = False
        # While the bridge restarts (the "bridge-restart" command), no session is started.
        self.bridge_down = False
        # Bare-address prefixes ("alice@") of receivers told of no other's sources until the
        # test lets them go: their streams arrive before their announcement does.
        self.hold_sources = set()
        self.last_n = -1
        self.sid_counter = 0
        self.ws_port = 0
        self.bots = []
        self.ws_enabled = bool(args.ws_cert)
        self.ws_refuse = False
        self.counts = {}  # ssrc -> packets forwarded in
        self.out_counts = {}  # (receiver, ssrc, flow) -> packets forwarded out; recorded as "receiver:ssrc[:flow]"
        self.sizes = {}  # ssrc -> (w, h) of the last key frame
        for name in ("iq", "presence", "message"):
            self.register_handler(Callback(name, MatchXPath("{%s}%s" % (CLIENT, name)),
                                           getattr(self, "on_" + name)))
        self.add_event_handler("session_start", self.on_start)

    # ------------------------------------------------------------ helpers
    def send_xml(self, text):
        self.send_raw(text)

    def iq_result(self, iq, child=""):
        self.send_xml("<iq xmlns='%s' type='result' id=%s from=%s to=%s>%s</iq>" % (
            CLIENT, quote(iq.get("id", "")), quote(iq.get("to", "")), quote(iq.get("from", "")), child))

    def next_id(self):
        self.sid_counter += 1
        return "rig%d" % self.sid_counter

    async def on_start(self, _event):
        if self.args.ws_cert:
            await self.start_websocket()
        # Listening before it says it is ready: a test may send its first command at once.
        if self.args.control:
            await asyncio.start_unix_server(self.on_control, path=self.args.control, limit=16 * 1024 * 1024)
        self.record("ready")
        print("ready", flush=True)
        spawn(self.ticker())

    # ------------------------------------------------------------ stanzas
    def on_iq(self, stanza):
        iq = stanza.xml
        kind = iq.get("type")
        if kind in ("result", "error"):
            self.record("iq-" + kind, sender=iq.get("from"), id=iq.get("id"), xml=xml_text(iq))
            return
        child = iq[0] if len(iq) else None
        if child is None:
            return
        if child.tag == "{%s}conference" % js.NS_FOCUS:
            self.record("conference-request", sender=iq.get("from"), xml=xml_text(iq))
            if not self.silent:
                spawn(self.answer_conference(iq, child))
        elif child.tag == "{%s}jingle" % js.NS_JINGLE:
            self.on_jingle(iq, child)
        elif child.tag == "{%s}mute" % NS_AUDIO:
            self.on_mute(iq, child)
        elif child.tag == "{%s}dial" % NS_RAYO:
            self.record("dial", sender=iq.get("from"), xml=xml_text(iq))
            self.iq_result(iq, "<ref xmlns='%s' uri='xmpp:dial-%s@%s'/>" % (NS_RAYO, self.next_id(), self.args.focus))
        elif child.tag == "{http://jabber.org/protocol/disco#info}query":
            self.iq_result(iq, "<query xmlns='http://jabber.org/protocol/disco#info'>"
                               "<identity category='component' type='focus' name='focus'/></query>")
        else:
            self.send_xml("<iq xmlns='%s' type='error' id=%s from=%s to=%s><error type='cancel'>"
                          "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % (
                              CLIENT, quote(iq.get("id", "")), quote(iq.get("to", "")), quote(iq.get("from", ""))))

    def start_bots(self, room_jid):
        """--bots: participants that join every conference the focus opens (try-local.sh)."""
        colours = ["ff8000", "8000ff", "00c0c0", "c0c000"]
        for n, entry in enumerate(filter(None, (self.args.bots or "").split(","))):
            user, _, password = entry.partition(":")
            args = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "bot.py"),
                    "--port", str(self.args.c2s_port), "--user", user, "--password", password, "--ca", self.args.ca,
                    "--room", room_jid, "--colour", colours[n % len(colours)], "--tone", str(300 + 150 * n)]
            if self.args.record:
                args += ["--record", "%s.%s.jsonl" % (self.args.record, user)]
            self.bots.append(subprocess.Popen(args, stdin=subprocess.PIPE, preexec_fn=die_with_parent))
            self.record("bot-started", user=user, room=room_jid)

    async def answer_conference(self, iq, conf):
        room_jid = conf.get("room", "")
        room = self.rooms.get(room_jid)
        requester = iq.get("from", "").split("@")[0]
        if room is None and requester not in [b.partition(":")[0] for b in (self.args.bots or "").split(",")]:
            self.start_bots(room_jid)
        if room is None:
            room = self.rooms[room_jid] = Room(room_jid)
            self.send_xml("<presence xmlns='%s' from=%s to=%s><x xmlns='%s'/></presence>" % (
                CLIENT, quote(self.focus_full), quote(room_jid + "/focus"), NS_MUC))
        try:
            await asyncio.wait_for(room.joined.wait(), 30)
        except asyncio.TimeoutError:
            self.iq_result(iq, "<conference xmlns='%s' room=%s ready='false'/>" % (js.NS_FOCUS, quote(room_jid)))
            return
        # --sip-dial-transcriber: the focus tells its participants that it can dial the
        # transcriber in (a Rayo dial to jitsi_meet_transcribe).
        props = ("<property name='sipDialTranscriber' value='true'/>" if self.args.sip_dial_transcriber else "")
        self.iq_result(iq, "<conference xmlns='%s' room=%s ready='true' focusjid=%s>%s</conference>" % (
            js.NS_FOCUS, quote(room_jid), quote("focus@" + self.args.focus), props))

    def on_presence(self, stanza):
        p = stanza.xml
        frm = p.get("from", "")
        room_jid, _, nick = frm.partition("/")
        room = self.rooms.get(room_jid)
        if room is None:
            return
        x = p.find("{%s}x" % NS_MUC_USER)
        codes = [s.get("code") for s in x.findall("{%s}status" % NS_MUC_USER)] if x is not None else []
        item = x.find("{%s}item" % NS_MUC_USER) if x is not None else None
        real = item.get("jid") if item is not None else None
        self.record("presence", sender=frm, type=p.get("type", "available"), xml=xml_text(p))
        if nick == "focus":
            if "201" in codes:  # a new room: accept the defaults
                self.send_xml("<iq xmlns='%s' type='set' id='%s' from=%s to=%s><query xmlns='%s'>"
                              "<x xmlns='jabber:x:data' type='submit'/></query></iq>" % (
                                  CLIENT, self.next_id(), quote(self.focus_full), quote(room_jid), NS_MUC_OWNER))
            if p.get("type") != "unavailable":
                room.joined.set()
            return
        if p.get("type") == "unavailable":
            part = room.participants.pop(nick, None)
            if part:
                self.leave(room, part)
            return
        if nick in room.participants and item is not None and item.get("role"):
            room.participants[nick].role = item.get("role")
        if nick in room.participants or p.get("type") == "error":
            return
        if real and real.split("/")[0].partition("@")[2] == self.args.hidden_domain:
            return  # the server's recorder or transcriber: no media of its own, no session
        part = Participant(room, nick, real)
        part.role = item.get("role") if item is not None else None
        room.participants[nick] = part
        if not room.owner_given and real:
            room.owner_given = True
            bare = real.split("/")[0]
            self.send_xml("<iq xmlns='%s' type='set' id='%s' from=%s to=%s><query xmlns='%s'>"
                          "<item affiliation='owner' jid=%s/></query></iq>" % (
                              CLIENT, self.next_id(), quote(self.focus_full), quote(room_jid), NS_MUC_ADMIN, quote(bare)))
        if len(room.participants) >= 2 and not self.hold_sessions and not self.bridge_down:
            for other in list(room.participants.values()):
                if other.state == "none":
                    # Taken now, not when the task runs: a presence that comes before it would
                    # start a second session with the same participant.
                    other.state = "pending"
                    spawn(self.initiate(room, other))

    def on_message(self, stanza):
        m = stanza.xml
        self.record("message", sender=m.get("from"), xml=xml_text(m))

    def on_mute(self, iq, mute):
        frm = iq.get("from", "")
        self.record("mute", sender=frm, xml=xml_text(iq))
        target = mute.get("jid", "")
        targets = lambda part: target in (part.jid, part.occupant) or (part.jid and part.jid.split("/")[0] == target)
        # As the conference's focus decides: a participant may mute (or unmute) itself, a
        # moderator may mute another, and nobody may unmute another.
        for room in self.rooms.values():
            # From its address, or from its occupant's when the request came through the room.
            muter = next((p for p in room.participants.values() if frm in (p.jid, p.occupant)), None)
            if muter is None or targets(muter):
                continue
            muting = (mute.text or "").strip() == "true"
            if muter.role != "moderator" or not muting:
                self.record("mute-refused", sender=frm, role=muter.role, target=target, mute=muting)
                self.send_xml("<iq xmlns='%s' type='error' id=%s from=%s to=%s><error type='cancel'><not-allowed "
                              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % (
                                  CLIENT, quote(iq.get("id", "")), quote(iq.get("to", "")), quote(frm)))
                return
        self.iq_result(iq)
        for room in self.rooms.values():
            actor = None
            for part in room.participants.values():
                if part.jid == frm:
                    actor = part.occupant
            for part in room.participants.values():
                if targets(part):
                    self.send_xml("<iq xmlns='%s' type='set' id='%s' from=%s to=%s>"
                                  "<mute xmlns='%s' actor=%s>%s</mute></iq>" % (
                                      CLIENT, self.next_id(), quote(self.focus_full), quote(part.occupant), NS_AUDIO,
                                      quote(actor or frm), mute.text or ""))

    # ------------------------------------------------------------ Jingle
    def sources_of(self, room, exclude):
        out = {"audio": [], "video": []}
        for p in room.participants.values():
            if p is exclude or p.state != "active":
                continue
            for content, srcs in p.sources.items():
                out.setdefault(content, []).extend((ssrc, info, p) for ssrc, info in srcs)
        return out

    def source_elements(self, srcs):
        out = [js.source_element(ssrc, name=info.get("name"), msid=info.get("msid"),
                                 cname=info.get("cname"), owner=owner.occupant,
                                 video_type=info.get("videoType"))
               for ssrc, info, owner in srcs]
        # The owners' groups of these sources go along: a receiver told of a stream and its
        # retransmission stream with one msid and no FID group between them refuses both.
        ssrcs = {ssrc for ssrc, _i, _o in srcs}
        owners = []
        for _s, _i, owner in srcs:
            if owner not in owners:
                owners.append(owner)
        for owner in owners:
            for groups in owner.groups.values():
                for semantics, members in groups:
                    if members and all(m in ssrcs for m in members):
                        out.append(js.ssrc_group_element(semantics, members))
        return out

    async def make_peer(self, part):
        peer = rtc.Peer(part.nick, asyncio.get_event_loop(), addresses=self.args.ice_address or ["127.0.0.1"])
        part.audio_src = make_appsrc(peer.pipe, rtc.AUDIO_CAPS)
        part.video_src = make_appsrc(peer.pipe, rtc.VIDEO_CAPS)
        part.audio_src.link(peer.wb)
        part.video_src.link(peer.wb)
        peer.set_preferences()
        if self.args.retransmission:
            # On the video pad's own transceiver: webrtcbin tells no transceiver's kind before
            # the offer. Its offer then has the NACK and a retransmission codec for VP8, and its
            # RTP session asks for lost packets and answers such requests from its history.
            pad = part.video_src.get_static_pad("src").get_peer()
            part.video_transceiver = pad.get_property("transceiver")
            part.video_transceiver.set_property("do-nack", True)
        peer.on_pad = lambda pad: self.on_incoming_pad(part, pad)
        peer.on_channel_open = lambda _label: self.on_channel_open(part)
        peer.on_channel_message = lambda text: self.on_channel_message(part, text)
        peer.on_bus = lambda msg: self.on_level(part, msg)
        peer.start()
        peer.offer_data_section()
        return peer

    async def initiate(self, room, part, action="session-initiate"):
        part.state = "pending"
        if part.peer is not None:
            part.peer.stop()
        # webrtcbin 1.22 now and then leaves linked transceivers out of an offer made right after
        # start (a race inside it): such a peer is dropped and a new one made, a bounded number of times.
        for attempt in range(8):
            part.peer = await self.make_peer(part)
            sdp = await part.peer.create_offer()
            if "m=audio" in sdp and "m=video" in sdp:
                break
            self.record("bridge-offer-retry", participant=part.nick, attempt=attempt)
            part.peer.stop()
        self.record("bridge-offer", participant=part.nick, sdp=sdp, transceivers=len(part.peer._transceivers),
                    pads=[p.get_name() for p in part.peer.wb.sinkpads])
        try:
            await asyncio.wait_for(part.peer.gathered.wait(), 30)
        except asyncio.TimeoutError:
            pass
        parsed = js.parse_sdp(sdp)
        for mline, cand in part.peer.candidates:
            if mline < len(parsed["media"]):
                parsed["media"][mline]["candidates"].append(js.parse_candidate(cand.partition(":")[2]))
        bundle = parsed["media"][0]
        if action == "session-initiate" or not part.sid:
            part.sid = self.next_id()
        jingle = js.jingle_element(action, part.sid, initiator=room.jid + "/focus")
        srcs = {} if self.args.rewrite_ssrcs else self.sources_of(room, part)
        if self.sources_held(part):
            srcs = {}
        names = []
        for m in parsed["media"]:
            name = {"audio": "audio", "video": "video"}.get(m["media"], "data")
            for pt, (enc, clock, _ch) in list(m["rtpmap"].items()):
                if enc.lower() == "opus":  # RFC 7587's form: "opus/48000/2", whatever webrtcbin writes
                    m["rtpmap"][pt] = ("opus", clock, "2")
                    m["fmtp"].setdefault(pt, [("minptime", "10"), ("useinbandfec", "1")])
            # Touch tones, as a bridge with a telephone gateway offers them (webrtcbin offers only
            # what its source gives; the answer's telephone event is taken all the same).
            if m["media"] == "audio" and str(rtc.EVENT_PT) not in m["rtpmap"]:
                m["fmts"].append(str(rtc.EVENT_PT))
                m["rtpmap"][str(rtc.EVENT_PT)] = ("telephone-event", "8000", "")
            if m["media"] == "video" and self.args.retransmission:
                self.offer_vp9_after_vp8(m)
            m["candidates"] = m["candidates"] or bundle["candidates"]
            for key in ("ufrag", "pwd", "fingerprint"):
                m.setdefault(key, bundle.get(key))
            sources = self.source_elements(srcs.get(name, []))
            if name in part.bridge_ssrcs:
                sources.insert(0, js.source_element(part.bridge_ssrcs[name], name="jvb-%s0" % name[0],
                                                    msid="mixedmslabel mixedlabel%s0" % name, owner="jvb"))
            jingle.append(js.content_element(m, name, sources=sources, setup="actpass",
                                             websocket_url=self.websocket_url(part)))
            names.append(name)
        jingle.append(js.group_element("BUNDLE", names))
        ET.SubElement(jingle, "{%s}bridge-session" % js.NS_FOCUS, {"id": "bridge-" + part.sid, "region": "local"})
        for content, lst in srcs.items():
            for ssrc, _info, owner in lst:
                part.announced[ssrc] = owner.nick
        self.send_jingle(part, jingle)

    @staticmethod
    def offer_vp9_after_vp8(m):
        """VP9 and its retransmission codec after what webrtcbin offers, as a real bridge lists
        its codecs: VP8 stays preferred, and a participant that also takes VP9 must still answer
        VP8. (Nothing of the bridge's own sends or takes VP9: an answer that picks it is a
        participant's fault.)"""
        used = set(m["fmts"])
        free = [str(pt) for pt in range(96, 128) if str(pt) not in used]
        if len(free) < 2:
            return
        vp9, rtx = free[0], free[1]
        m["fmts"] += [vp9, rtx]
        m["rtpmap"][vp9] = ("VP9", "90000", "")
        m["rtpmap"][rtx] = ("rtx", "90000", "")
        m["fmtp"][rtx] = [("apt", vp9)]
        m["rtcpfb"][vp9] = [("nack", ""), ("nack", "pli"), ("ccm", "fir")]

    def send_jingle(self, part, jingle):
        self.record("jingle-out", to=part.occupant, action=jingle.get("action"), xml=xml_text(jingle))
        self.send_xml("<iq xmlns='%s' type='set' id='%s' from=%s to=%s>%s</iq>" % (
            CLIENT, self.next_id(), quote(self.focus_full), quote(part.occupant), xml_text(jingle)))

    def on_jingle(self, iq, jingle):
        frm = iq.get("from", "")
        action = jingle.get("action")
        self.record("jingle", sender=frm, action=action, xml=xml_text(iq))
        self.iq_result(iq)
        room_jid, _, nick = frm.partition("/")
        room = self.rooms.get(room_jid)
        part = room.participants.get(nick) if room else None
        if part is None or part.peer is None:
            return
        if action in ("session-accept", "transport-accept"):
            part.accepting = True
            spawn(self.accepted(room, part, jingle))
        elif action in ("source-add", "source-remove"):
            if part.accepting:
                part.held_changes.append((jingle, action))
            else:
                self.own_sources_changed(room, part, jingle, action)
        elif action == "transport-info":
            self.add_candidates(part, jingle)
        elif action == "session-terminate":
            part.state = "none"

    async def accepted(self, room, part, jingle):
        try:
            await self.take_answer(room, part, jingle)
        finally:
            part.accepting = False
            held, part.held_changes = part.held_changes, []
            for change, action in held:
                self.own_sources_changed(room, part, change, action)

    def update_rtx_ssrcs(self, room):
        """--retransmission: each receiver's retransmissions of a forwarded stream go out under
        the retransmission SSRC its sender paired it with (its FID group, which the receiver was
        told of)."""
        if not self.args.retransmission:
            return
        for receiver in room.participants.values():
            if receiver.peer is None:
                continue
            mapping = {}
            for sender in room.participants.values():
                if sender is receiver:
                    continue
                for groups in sender.groups.values():
                    for semantics, members in groups:
                        if semantics == "FID" and len(members) == 2:
                            mapping[int(members[0])] = int(members[1])
            receiver.peer.set_rtx_ssrcs(mapping)
            self.record("rtx-ssrcs", participant=receiver.nick, ssrcs={str(k): v for k, v in mapping.items()},
                        senders=len(receiver.peer._rtx_senders))

    async def take_answer(self, room, part, jingle):
        sdp = js.jingle_to_sdp(jingle)
        if self.args.retransmission:
            # Before the answer is applied: the participant's media can reach the others as soon
            # as it is, and each stream's first packet fixes its retransmission SSRC.
            for content in jingle.findall("{%s}content" % js.NS_JINGLE):
                desc = content.find("{%s}description" % js.NS_RTP)
                if desc is not None and desc.get("media") == "video":
                    part.groups[content.get("name")] = js.read_groups(desc)
            self.update_rtx_ssrcs(room)
        try:
            await part.peer.set_remote("answer", sdp)
        except ValueError as e:
            self.record("error", where="session-accept", participant=part.nick, error=str(e), sdp=sdp)
            return
        before = {k: [s for s, _ in v] for k, v in part.sources.items()}
        part.sources = {}
        part.groups = {}
        for content in jingle.findall("{%s}content" % js.NS_JINGLE):
            desc = content.find("{%s}description" % js.NS_RTP)
            if desc is not None and desc.get("media") in ("audio", "video"):
                part.sources[content.get("name")] = js.read_sources(desc)
                part.groups[content.get("name")] = js.read_groups(desc)
        part.state = "active"
        self.request_keyframes(room)  # the new receiver needs one of every video it now gets
        if self.args.rewrite_ssrcs:
            self.send_source_maps(part)
        self.record("session-active", participant=part.nick,
                    sources={k: [s for s, _ in v] for k, v in part.sources.items()})
        if jingle.get("action") == "transport-accept" and before == {k: [s for s, _ in v] for k, v in part.sources.items()}:
            return  # the same sources on a new transport: the others know them already
        self.announce(room, part, "source-add",
                      {k: [(s, i, part) for s, i in v] for k, v in part.sources.items()})

    def add_candidates(self, part, jingle):
        """Trickled candidates (XEP-0176 transport-info) go to the participant's webrtcbin, in the
        m-line of their content (audio, video, data in the offer's order)."""
        order = {"audio": 0, "video": 1, "data": 2}
        for content in jingle.findall("{%s}content" % js.NS_JINGLE):
            transport = content.find("{%s}transport" % js.NS_ICE)
            if transport is None:
                continue
            for c in transport.findall("{%s}candidate" % js.NS_ICE):
                line = "candidate:%s %s %s %s %s %s typ %s" % (
                    c.get("foundation"), c.get("component"), c.get("protocol"), c.get("priority"), c.get("ip"),
                    c.get("port"), c.get("type"))
                if c.get("rel-addr"):
                    line += " raddr %s rport %s" % (c.get("rel-addr"), c.get("rel-port"))
                # Without its TCP type libnice reads a TCP candidate as simultaneous-open, which
                # none of its own TCP candidates (active and passive) pairs with.
                if c.get("protocol", "").lower() == "tcp" and c.get("tcptype"):
                    line += " tcptype %s" % c.get("tcptype")
                part.peer.wb.emit("add-ice-candidate", order.get(content.get("name"), 0), line)
                self.record("candidate-added", participant=part.nick, candidate=line)

    def own_sources_changed(self, room, part, jingle, action):
        changes = {}
        for content in jingle.findall("{%s}content" % js.NS_JINGLE):
            desc = content.find("{%s}description" % js.NS_RTP)
            if desc is None:
                continue
            name = content.get("name")
            got = js.read_sources(desc)
            have = part.sources.setdefault(name, [])
            groups = part.groups.setdefault(name, [])
            if action == "source-add":
                have.extend(got)
                groups.extend(g for g in js.read_groups(desc) if g not in groups)
            else:
                gone = {s for s, _ in got}
                part.sources[name] = [(s, i) for s, i in have if s not in gone]
            changes[name] = [(s, i, part) for s, i in got]
        if action == "source-add":
            self.update_rtx_ssrcs(room)
        self.announce(room, part, action, changes)
        if action != "source-add":
            # Announced with the groups they were in; those go with them.
            for name, lst in changes.items():
                gone = {s for s, _i, _o in lst}
                part.groups[name] = [g for g in part.groups.get(name, []) if not gone & set(g[1])]

    def announce(self, room, owner, action, changes):
        if not any(changes.values()):
            return
        if self.args.rewrite_ssrcs:
            for other in room.participants.values():
                if other is not owner and other.state == "active":
                    self.send_source_maps(other)
            return
        for other in room.participants.values():
            # One whose session-initiate is still being made has no session to name yet; its
            # offer, made after this, lists the sources as they are then.
            if other is owner or other.state == "none" or other.sid is None:
                continue
            if self.sources_held(other):
                continue
            self.send_changes(other, action, changes)

    def sources_held(self, part):
        return any((part.jid or "").startswith(prefix) for prefix in self.hold_sources)

    def send_changes(self, other, action, changes):
        jingle = js.jingle_element(action, other.sid)
        for name, lst in changes.items():
            if not lst:
                continue
            c = ET.SubElement(jingle, "{%s}content" % js.NS_JINGLE, {"creator": "initiator", "name": name})
            d = ET.SubElement(c, "{%s}description" % js.NS_RTP, {"media": name})
            for s in self.source_elements(lst):
                d.append(s)
            for ssrc, _i, owner in lst:
                if action == "source-add":
                    other.announced[ssrc] = owner.nick
                else:
                    other.announced.pop(ssrc, None)
        self.send_jingle(other, jingle)

    def release_sources(self, prefix):
        """Each receiver the prefix held is told how the others' sources stand now, in one
        source-remove of those it knew that went and one source-add of those it did not know (a
        change made and undone meanwhile never reaches it); the senders' next key frames let
        its new pictures start."""
        self.hold_sources.discard(prefix)
        for room in self.rooms.values():
            for part in room.participants.values():
                if self.sources_held(part) or not (part.jid or "").startswith(prefix):
                    continue
                if part.sid is None or part.state in ("none", "gone"):
                    continue
                now = self.sources_of(room, part)
                present = {ssrc for lst in now.values() for ssrc, _i, _o in lst}
                owners = {p.nick: p for p in room.participants.values()}
                gone = {}
                for ssrc, nick in list(part.announced.items()):
                    owner = owners.get(nick)
                    if ssrc in present or owner is None:
                        continue
                    for name, lst in owner.sources.items():
                        gone.setdefault(name, []).extend((s, i, owner) for s, i in lst if s == ssrc)
                if any(gone.values()):
                    self.send_changes(part, "source-remove", gone)
                new = {name: [(s, i, o) for s, i, o in lst if s not in part.announced] for name, lst in now.items()}
                if any(new.values()):
                    self.send_changes(part, "source-add", new)
            self.request_keyframes(room)

    def leave(self, room, part):
        self.record("left", participant=part.nick)
        if part.peer:
            part.peer.stop()
        if part.state == "active":
            self.announce(room, part, "source-remove",
                          {k: [(s, i, part) for s, i in v] for k, v in part.sources.items()})
        part.state = "gone"
        if len(room.participants) < 2:
            for other in room.participants.values():
                if other.state != "none":
                    jingle = js.jingle_element("session-terminate", other.sid)
                    r = ET.SubElement(jingle, "{%s}reason" % js.NS_JINGLE)
                    ET.SubElement(r, "{%s}success" % js.NS_JINGLE)
                    self.send_jingle(other, jingle)
                    other.state = "none"
                    if other.peer:
                        other.peer.stop()
                        other.peer = None
        self.broadcast_speaker(room)

    # ------------------------------------------------------------ media
    def on_incoming_pad(self, part, pad):
        """A stream from `part`: counted, measured and pushed to every other participant."""
        caps = pad.get_current_caps() or pad.query_caps(None)
        s = caps.get_structure(0)
        media = s.get_value("media")
        pipe = part.peer.pipe
        if not getattr(part.peer, "tones_read", False):
            part.peer.tones_read = True
            self.read_tones(part)
        if (s.get_value("encoding-name") or "").upper() == "TELEPHONE-EVENT":
            # Read where it enters the RTP session (read_tones); this stream only drains, into a
            # sink that does not preroll: one added to the running pipeline would otherwise take
            # the whole pipeline through a state change again.
            sink = Gst.ElementFactory.make("fakesink")
            sink.set_property("sync", False)
            sink.set_property("async", False)
            pipe.add(sink)
            sink.sync_state_with_parent()
            pad.link(sink.get_static_pad("sink"))
            return
        tee = Gst.ElementFactory.make("tee")
        q1 = Gst.ElementFactory.make("queue")
        sink = Gst.ElementFactory.make("appsink")
        sink.set_property("emit-signals", True)
        sink.set_property("sync", False)
        sink.connect("new-sample", lambda el: self.forward(part, media, el))
        elements = [tee, q1, sink]
        for e in elements:
            pipe.add(e)
        tee.link(q1)
        q1.link(sink)
        if media == "audio":
            q2 = Gst.ElementFactory.make("queue")
            dep = Gst.ElementFactory.make("rtpopusdepay")
            dec = Gst.ElementFactory.make("opusdec")
            lvl = Gst.ElementFactory.make("level")
            lvl.set_property("interval", 100 * Gst.MSECOND)
            lvl.set_property("post-messages", True)
            fs = Gst.ElementFactory.make("fakesink")
            fs.set_property("sync", False)
            for e in (q2, dep, dec, lvl, fs):
                pipe.add(e)
                elements.append(e)
            tee.link(q2)
            q2.link(dep)
            dep.link(dec)
            dec.link(lvl)
            lvl.link(fs)
        for e in elements:
            e.sync_state_with_parent()
        pad.link(tee.get_static_pad("sink"))
        self.aloop.call_soon_threadsafe(self.request_keyframes, part.room)

    def read_tones(self, part):
        """A participant's touch tones, as a telephone gateway hears them: each tone recorded
        once, at its first end packet, with its digit's event and duration. Not forwarded.

        Read from every packet as it enters the RTP session, before the jitter buffer and the
        demultiplexing by payload type: the event's own stream (and its pad) comes into being
        only with its first packet, and the jitter buffer starts its timing afresh at each
        switch between the voice's clock and the event's, so what a busy machine held back
        there could miss a whole tone that reached the bridge.

        So that a tone that never arrived can be placed on its way, the same reader records, with
        the wall clock's time, the first packet it meets of each stream ("rtp-first": it reads
        from the participant's first stream on), the first packet of each tone ("tone-start")
        and the gaps in a stream's sequence numbers ("rtp-gap")."""
        rtpbin = part.peer.wb.get_by_name("rtpbin")
        entry = rtpbin.get_static_pad("recv_rtp_sink_0") if rtpbin else None
        if entry is None:
            print("stand-in: no RTP session to read touch tones from", file=sys.stderr, flush=True)
            return
        ended = set()
        started = set()
        # Per SSRC: the last sequence number, for the gaps a lost tone would leave, and how
        # many gaps were recorded (a lossy wire's stream records its first few only).
        last_seq = {}
        gaps = {}

        def note_sequence(data):
            ssrc = rtc.rtp_ssrc(data)
            seq = int.from_bytes(data[2:4], "big")
            before = last_seq.get(ssrc)
            last_seq[ssrc] = seq
            if before is None:
                self.aloop.call_soon_threadsafe(
                    lambda: self.record("rtp-first", participant=part.nick, ssrc=ssrc, seq=seq, pt=data[1] & 0x7F,
                                        at=time.time()))
            elif (seq - before) & 0xFFFF != 1 and gaps.get(ssrc, 0) < 20:
                gaps[ssrc] = gaps.get(ssrc, 0) + 1
                self.aloop.call_soon_threadsafe(
                    lambda: self.record("rtp-gap", participant=part.nick, ssrc=ssrc, after=before, seq=seq,
                                        at=time.time()))

        def read(data):
            if len(data) < 12 or data[0] >> 6 != 2:
                return
            note_sequence(data)
            if (data[1] & 0x7F) != rtc.EVENT_PT:
                return
            tone = rtc.telephone_event(data)
            key = (rtc.rtp_ssrc(data), data[4:8])
            if tone and key not in started:
                started.add(key)
                self.aloop.call_soon_threadsafe(
                    lambda: self.record("tone-start", participant=part.nick, event=tone[0],
                                        seq=int.from_bytes(data[2:4], "big"), ts=int.from_bytes(data[4:8], "big"),
                                        at=time.time()))
            if tone and tone[1] and key not in ended:
                ended.add(key)
                self.aloop.call_soon_threadsafe(
                    lambda: self.record("tone", participant=part.nick, event=tone[0], duration=tone[2],
                                        pt=data[1] & 0x7F, ssrc=key[0]))

        def on_packets(_pad, info):
            if info.type & Gst.PadProbeType.BUFFER:
                buffers = [info.get_buffer()]
            else:
                packets = info.get_buffer_list()
                buffers = [packets.get(i) for i in range(packets.length())]
            for buf in buffers:
                read(buf.extract_dup(0, buf.get_size()))
            return Gst.PadProbeReturn.OK

        entry.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, on_packets)

    def forward(self, part, media, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        data = bytes(info.data)
        buf.unmap(info)
        if part.drop_media:  # as if it never came: no forwarding, and the connectivity watch sees none
            return Gst.FlowReturn.OK
        ssrc = rtc.rtp_ssrc(data)
        part.last_rtp[ssrc] = time.monotonic()
        self.counts[ssrc] = self.counts.get(ssrc, 0) + 1
        if media == "video":
            size = rtc.vp8_keyframe_size(rtc.rtp_payload(data))
            if size:
                self.sizes[ssrc] = size
        for other in list(part.room.participants.values()):
            if other is part or other.state != "active" or other.peer is None:
                continue
            if ssrc in other.stopped:
                continue
            if media == "video" and self.last_n >= 0 and part.nick not in self.last_n_of(other):
                continue
            src = other.audio_src if media == "audio" else other.video_src
            packet = data
            if self.args.rewrite_ssrcs:
                mapped = other.rewrite.get(ssrc)
                if mapped is None:
                    continue  # not yet announced to this receiver
                packet = data[:8] + mapped.to_bytes(4, "big") + data[12:]
            out = Gst.Buffer.new_wrapped(packet)
            flow = src.emit("push-buffer", out)
            key = (other.nick, ssrc, flow)
            self.out_counts[key] = self.out_counts.get(key, 0) + 1
        return Gst.FlowReturn.OK

    def request_keyframes(self, room):
        """A new receiver needs a key frame: ask every sender's video stream for one."""
        for part in room.participants.values():
            if part.peer is None:
                continue
            ev = Gst.Event.new_custom(Gst.EventType.CUSTOM_UPSTREAM,
                                      Gst.Structure.new_from_string("GstForceKeyUnit,all-headers=true"))
            part.peer.wb.send_event(ev)

    def on_level(self, part, msg):
        s = msg.get_structure()
        if s is None or s.get_name() != "level":
            return
        rms = s.get_value("rms")
        value = max(rms) if rms else -127.0
        self.aloop.call_soon_threadsafe(setattr, part, "level", value)

    async def ticker(self):
        """Dominant speaker (loudest over -50 dBFS held for 1 s), connectivity (3 s without RTP)
        and RTP counts to the record, five times a second."""
        n = 0
        while True:
            await asyncio.sleep(0.2)
            n += 1
            now = time.monotonic()
            for room in self.rooms.values():
                active = [p for p in room.participants.values() if p.state == "active"]
                loud = max(active, key=lambda p: p.level, default=None)
                if loud is None or loud.level < -50:
                    room.candidate = (None, now)
                elif room.candidate[0] is not loud:
                    room.candidate = (loud, now)
                elif now - room.candidate[1] >= 1.0 and room.speaker is not loud:
                    room.speaker = loud
                    self.broadcast_speaker(room)
                for p in active:
                    last = max(p.last_rtp.values(), default=None)
                    silent = last is None or now - last > 3.0
                    if p.peer and p.peer.connected.is_set() and silent != p.inactive_sent:
                        if silent and last is None:
                            continue
                        p.inactive_sent = silent
                        self.to_all(room, {"colibriClass": "EndpointConnectivityStatusChangeEvent",
                                           "endpoint": p.nick, "active": "false" if silent else "true"}, p)
            if n % 5 == 0:
                self.record("rtp", counts={str(k): v for k, v in self.counts.items()}, out={"%s:%d" % (nick, ssrc) + ("" if flow == Gst.FlowReturn.OK else ":" + flow.value_nick): n
                                 for (nick, ssrc, flow), n in self.out_counts.items()},
                            sizes={str(k): list(v) for k, v in self.sizes.items()})

    # ------------------------------------------------------------ bridge channel
    def send_channel(self, part, obj, text=None):
        """`obj` on the channel, or `text` as it stands (a text Python's reader would refuse)."""
        if text is None:
            text = json.dumps(obj)
        if part.ws is not None and not part.ws.closed:
            spawn(part.ws.send_str(text))
            ok, via = True, "websocket"
        else:
            ok, via = part.peer is not None and part.peer.send_text(text), "data-channel"
        self.record("bridge-out", to=part.nick, sent=ok, via=via, message=obj)

    def websocket_url(self, part):
        if not self.ws_port or not self.ws_enabled:
            return None
        return "wss://127.0.0.1:%d/colibri-ws/%s/%s" % (self.ws_port, part.room.jid.split("@")[0], part.nick)

    async def start_websocket(self):
        """The bridge channel's other transport: a TLS WebSocket per participant, its path
        naming room and endpoint, as the URL in the session-initiate gives it."""
        app = web.Application()
        app.router.add_get("/colibri-ws/{room}/{nick}", self.on_websocket)
        runner = web.AppRunner(app)
        await runner.setup()
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(self.args.ws_cert, self.args.ws_key)
        site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=ctx)
        await site.start()
        self.ws_port = site._server.sockets[0].getsockname()[1]
        self.record("websocket", port=self.ws_port)

    async def on_websocket(self, request):
        nick = request.match_info["nick"]
        part = None
        for room in self.rooms.values():
            if room.jid.split("@")[0] == request.match_info["room"]:
                part = room.participants.get(nick)
        if part is None:
            return web.Response(status=404)
        if self.ws_refuse:
            # The upgrade is refused: the client's WebSocket closes without having opened.
            self.record("websocket-refused", participant=nick)
            return web.Response(status=503)
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        part.ws = ws
        self.record("websocket-open", participant=nick)
        self.on_channel_open(part)
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                self.on_channel_message(part, msg.data)
        if part.ws is ws:
            part.ws = None
        self.record("websocket-closed", participant=nick)
        return ws

    def to_all(self, room, obj, exclude=None):
        for p in room.participants.values():
            if p is not exclude and p.state == "active":
                self.send_channel(p, obj)

    def on_channel_open(self, part):
        self.record("channel-open", participant=part.nick, via="websocket" if part.ws is not None else "data-channel")
        # One greeting for each transport of the channel: a client that opens a data channel
        # of its own beside the bridge's has one bridge channel all the same.
        channel = ("websocket", id(part.ws)) if part.ws is not None else ("data-channel", id(part.peer))
        if part.greeted == channel:
            return
        part.greeted = channel
        self.send_channel(part, {"colibriClass": "ServerHello", "version": "rig"})
        if part.room.speaker is not None:
            self.send_channel(part, {"colibriClass": "DominantSpeakerEndpointChangeEvent",
                                     "dominantSpeakerEndpoint": part.room.speaker.nick})
        self.send_last_n(part)
        if self.args.rewrite_ssrcs:
            self.send_source_maps(part)

    def send_source_maps(self, receiver):
        """--rewrite-ssrcs: each receiver gets every other participant's streams under SSRCs of
        its own pool, announced in AudioSourcesMap / VideoSourcesMap (whole maps each time)."""
        maps = {"audio": [], "video": []}
        for other in receiver.room.participants.values():
            if other is receiver or other.state != "active":
                continue
            for content, srcs in other.sources.items():
                for ssrc, info in srcs:
                    if ssrc not in receiver.rewrite:
                        receiver.rewrite[ssrc] = int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF or 3
                    entry = {"source": info.get("name") or "", "owner": other.nick, "ssrc": str(receiver.rewrite[ssrc])}
                    if content == "video":
                        entry["videoType"] = info.get("videoType") or "CAMERA"
                    maps.setdefault(content, []).append(entry)
        self.send_channel(receiver, {"colibriClass": "AudioSourcesMap", "mappedSources": maps["audio"]})
        self.send_channel(receiver, {"colibriClass": "VideoSourcesMap", "mappedSources": maps["video"]})

    def broadcast_speaker(self, room):
        if room.speaker is not None and room.speaker.nick in room.participants:
            self.to_all(room, {"colibriClass": "DominantSpeakerEndpointChangeEvent",
                               "dominantSpeakerEndpoint": room.speaker.nick})

    def last_n_of(self, receiver):
        """The endpoints whose video `receiver` gets: the first last-N others in order of joining."""
        others = [p.nick for p in receiver.room.participants.values() if p is not receiver]
        return others[:self.last_n] if self.last_n >= 0 else others

    def send_last_n(self, part):
        self.send_channel(part, {"colibriClass": "LastNEndpointsChangeEvent", "lastNEndpoints": self.last_n_of(part)})

    def on_channel_message(self, part, text):
        try:
            obj = json.loads(text)
        except ValueError:
            self.record("bridge-in", sender=part.nick, unreadable=text)
            return
        self.record("bridge-in", sender=part.nick, message=obj)
        cls = obj.get("colibriClass") if isinstance(obj, dict) else None
        room = part.room
        if cls in ("EndpointMessage", "EndpointStats"):
            # A participant whose media are dropped is gone from the bridge's view: what it
            # says to the others is lost with them (a ping answer would tell them it is back).
            if part.drop_media:
                return
            obj["from"] = part.nick
            to = obj.get("to", "") if cls == "EndpointMessage" else ""
            for p in room.participants.values():
                if p is not part and p.state == "active" and (not to or to == p.nick):
                    self.send_channel(p, obj)
        elif cls == "ReceiverVideoConstraints":
            part.constraints = obj
            self.apply_constraints(part)

    def apply_constraints(self, part):
        c = part.constraints or {}
        default = (c.get("defaultConstraints") or {}).get("maxHeight")
        per = c.get("constraints") or {}
        forwarded, stopped = [], set()
        # As the bridge forwards: the receiver's last-N others only.
        last_n = self.last_n_of(part)
        for other in part.room.participants.values():
            if other is part or other.nick not in last_n:
                continue
            for ssrc, info in other.sources.get("video", []):
                # By the source's name, or, for a sender that named none, by its endpoint (the
                # constraints' older form, keyed by endpoint ids).
                n = info.get("name")
                entry = per.get(n) if n else None
                if entry is None:
                    entry = per.get(other.nick)
                h = (entry or {}).get("maxHeight", default)
                # As the bridge reads them: 0 asks for nothing, -1 (any negative) for no limit.
                if h is not None and h == 0:
                    stopped.add(ssrc)
                else:
                    # A source's retransmission and simulcast streams share its name: listed once.
                    shown = n or other.nick
                    if shown not in forwarded:
                        forwarded.append(shown)
        part.stopped = stopped
        self.send_channel(part, {"colibriClass": "ForwardedSources", "forwardedSources": forwarded})
        for other in part.room.participants.values():
            for ssrc, info in other.sources.get("video", []):
                if info.get("name") in per:
                    self.send_channel(other, {"colibriClass": "SenderSourceConstraints",
                                              "sourceName": info.get("name"),
                                              "maxHeight": per[info.get("name")].get("maxHeight", 0)})

    async def restart_bridge(self, down, reinvite):
        """The bridge goes away under the conference and comes back empty, as a bridge process
        that restarts: every participant's endpoint (its media and its bridge channel) is gone at
        once, nothing is sent them meanwhile, and after `down` seconds the focus invites each
        participant still in the room to a new session on the new bridge; or, without `reinvite`,
        leaves that to the participants, each starting a session anew by joining the room again."""
        self.bridge_down = True
        for room in self.rooms.values():
            for part in room.participants.values():
                if part.ws is not None:
                    spawn(part.ws.close())
                    part.ws = None
                if part.peer is not None:
                    part.peer.stop()
                    part.peer = None
                part.state = "none"
                part.announced = {}
                part.rewrite = {}
                part.greeted = None
                part.constraints = None
                part.stopped = set()
                part.last_rtp = {}
                part.inactive_sent = False
                part.accepting = False
                part.held_changes = []
            room.speaker = None
            room.candidate = (None, 0.0)
        self.record("bridge-down", down=down)
        await asyncio.sleep(down)
        self.bridge_down = False
        self.record("bridge-back", reinvite=reinvite)
        for room in self.rooms.values() if reinvite else []:
            if len(room.participants) < 2:
                continue
            for part in list(room.participants.values()):
                if part.state == "none":
                    part.state = "pending"
                    spawn(self.initiate(room, part))

    # ------------------------------------------------------------ control socket
    async def on_control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                cmd = json.loads(line)
                reply = await self.control(cmd)
            except Exception as e:  # a bad command must not end the stand-in
                reply = {"error": str(e)}
            writer.write((json.dumps(reply) + "\n").encode())
            await writer.drain()
        writer.close()

    def find(self, nick):
        for room in self.rooms.values():
            if nick in room.participants:
                return room, room.participants[nick]
        raise KeyError("no participant " + nick)

    async def control(self, cmd):
        op = cmd.get("cmd")
        self.record("control", command=cmd)
        if op == "last-n":
            self.last_n = int(cmd["n"])
            for room in self.rooms.values():
                for p in room.participants.values():
                    if p.state == "active":
                        self.send_last_n(p)
                        # What each receives is forwarded: the forwarded sources follow.
                        if p.constraints is not None:
                            self.apply_constraints(p)
        elif op == "websocket":
            self.ws_enabled = bool(cmd.get("on", True)) and self.ws_port != 0
        elif op == "websocket-refuse":
            self.ws_refuse = bool(cmd.get("on", True))
        elif op == "websocket-close":
            _room, part = self.find(cmd["nick"])
            if part.ws is None:
                return {"error": "no websocket"}
            await part.ws.close()
        elif op == "silent":
            self.silent = bool(cmd.get("on", True))
        elif op == "hold":
            self.hold_sessions = bool(cmd.get("on", True))
        elif op == "hold-sources":
            # {"jid": "alice@", "on": true}: the receivers whose address starts so are told of
            # no other's sources until "on" is false; then of how they stand.
            if cmd.get("on", True):
                self.hold_sources.add(cmd["jid"])
            else:
                self.release_sources(cmd["jid"])
        elif op == "session-initiate":
            room, part = self.find(cmd["nick"])
            await self.initiate(room, part)
        elif op == "transport-replace":
            room, part = self.find(cmd["nick"])
            await self.initiate(room, part, action="transport-replace")
        elif op == "json":
            _room, part = self.find(cmd["nick"])
            self.send_channel(part, cmd["message"])
        elif op == "text":
            _room, part = self.find(cmd["nick"])
            self.send_channel(part, {"text-bytes": len(cmd["text"])}, text=cmd["text"])
        elif op == "jingle":
            # "xml": one Jingle element; "xmls": several, sent back to back in one write.
            _room, part = self.find(cmd["nick"])
            texts = cmd["xmls"] if "xmls" in cmd else [cmd["xml"]]
            self.send_xml("".join("<iq xmlns='%s' type='set' id='%s' from=%s to=%s>%s</iq>" % (
                CLIENT, self.next_id(), quote(self.focus_full), quote(part.occupant), t) for t in texts))
        elif op == "bridge-restart":
            spawn(self.restart_bridge(float(cmd.get("down", 3)), bool(cmd.get("reinvite", True))))
        elif op == "drop-media":
            _room, part = self.find(cmd["nick"])
            part.drop_media = bool(cmd.get("on", True))
        elif op == "state":
            return {"rooms": {r.jid: {n: {"state": p.state, "sources": {k: [s for s, _ in v] for k, v in p.sources.items()}}
                                      for n, p in r.participants.items()} for r in self.rooms.values()}}
        else:
            return {"error": "unknown command"}
        return {"ok": True}


def die_with_parent():
    """In a child before exec: the kernel ends it when the stand-in goes (PR_SET_PDEATHSIG)."""
    import ctypes
    ctypes.CDLL("libc.so.6").prctl(1, 15)


def make_appsrc(pipe, caps):
    src = Gst.ElementFactory.make("appsrc")
    src.set_property("caps", Gst.Caps.from_string(caps))
    src.set_property("format", Gst.Format.TIME)
    src.set_property("is-live", True)
    src.set_property("do-timestamp", True)
    src.set_property("max-bytes", 2000000)
    try:
        src.set_property("leaky-type", 2)  # drop the oldest when the receiver is not connected yet
    except TypeError:
        pass
    pipe.add(src)
    return src


_tasks = set()


def spawn(coro):
    """A task that lives until it ends (asyncio keeps only a weak reference to running tasks)."""
    task = asyncio.ensure_future(coro)
    _tasks.add(task)
    task.add_done_callback(_tasks.discard)
    return task


def quote(value):
    return "'%s'" % (value or "").replace("&", "&amp;").replace("'", "&apos;").replace("<", "&lt;")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--ice-address", action="append", default=[],
                    help="a local address the bridge offers ICE candidates on (repeatable; 127.0.0.1 when none), "
                         "as a real bridge offers its host's own addresses beside none on loopback")
    ap.add_argument("--port", type=int, required=True, help="Prosody's component port")
    ap.add_argument("--focus", default="focus.localhost", help="the component's domain")
    ap.add_argument("--secret", required=True)
    ap.add_argument("--record", help="JSON-lines file of everything received")
    ap.add_argument("--hidden-domain", default="hidden.localhost",
                    help="the recorder's and transcriber's domain: its occupants get no session")
    ap.add_argument("--control", help="Unix socket for commands")
    ap.add_argument("--ws-cert", help="certificate (PEM) of the bridge channel's WebSocket; without it none is offered")
    ap.add_argument("--ws-key", help="its private key (PEM)")
    ap.add_argument("--retransmission", action="store_true",
                    help="video as a real bridge offers it: NACK and a retransmission codec (the bridge asks "
                         "each sender for what it lost and answers each receiver's requests from what it "
                         "forwarded), VP9 offered after VP8")
    ap.add_argument("--rewrite-ssrcs", action="store_true",
                    help="forward under SSRCs of a pool per receiver, announced in source maps (no source-add)")
    ap.add_argument("--sip-dial-transcriber", action="store_true",
                    help="the conference answer says the focus can dial the transcriber (property sipDialTranscriber)")
    ap.add_argument("--bots", help="user:password,… of bots that join every conference the focus opens")
    ap.add_argument("--c2s-port", type=int, help="the server's client port, for --bots")
    ap.add_argument("--ca", help="CA file of the server certificate, for --bots")
    args = ap.parse_args()
    xmpp = StandIn(args)
    xmpp.connect()
    asyncio.get_event_loop().run_forever()


if __name__ == "__main__":
    main()

"""The rig's own Jingle <-> SDP reader and writer, written from the XEPs (0166 Jingle, 0167 RTP,
0176 ICE-UDP, 0320 DTLS, 0338 grouping, 0339 sources, 0343 DTLS-SCTP, 0294 header extensions,
0293 rtcp-fb) and RFC 4566/8866 SDP. It shares nothing with the client under test, so a mistake
the client makes in its conversion cannot be repeated here and pass unnoticed.

SDP is read into plain dicts; Jingle is built and read as xml.etree elements."""

import xml.etree.ElementTree as ET

NS_JINGLE = "urn:xmpp:jingle:1"
NS_RTP = "urn:xmpp:jingle:apps:rtp:1"
NS_ICE = "urn:xmpp:jingle:transports:ice-udp:1"
NS_DTLS = "urn:xmpp:jingle:apps:dtls:0"
NS_GROUP = "urn:xmpp:jingle:apps:grouping:0"
NS_SSMA = "urn:xmpp:jingle:apps:rtp:ssma:0"
NS_SCTP = "urn:xmpp:jingle:transports:dtls-sctp:1"
NS_FB = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0"
NS_HDREXT = "urn:xmpp:jingle:apps:rtp:rtp-hdrext:0"
NS_FOCUS = "http://jitsi.org/protocol/focus"
NS_COLIBRI = "http://jitsi.org/protocol/colibri"
NS_JITMEET = "http://jitsi.org/jitmeet"


def q(ns, name):
    return "{%s}%s" % (ns, name)


# ---------------------------------------------------------------- SDP reading

def parse_sdp(text):
    """SDP text -> {"session": {...}, "media": [ {...}, ... ]}."""
    session = {"attrs": [], "groups": []}
    media = []
    cur = session
    for raw in text.replace("\r\n", "\n").split("\n"):
        line = raw.strip()
        if len(line) < 2 or line[1] != "=":
            continue
        kind, value = line[0], line[2:]
        if kind == "m":
            parts = value.split()
            cur = {"media": parts[0], "port": int(parts[1]), "proto": parts[2], "fmts": parts[3:],
                   "attrs": [], "rtpmap": {}, "fmtp": {}, "rtcpfb": {}, "extmap": [], "ssrcs": {},
                   "ssrc_order": [], "ssrc_groups": [], "candidates": [], "direction": "sendrecv",
                   "mid": None, "rtcp_mux": False, "sctp_port": None}
            media.append(cur)
            continue
        if kind != "a":
            continue
        name, _, arg = value.partition(":")
        cur["attrs"].append((name, arg))
        if name == "group":
            words = arg.split()
            session["groups"].append((words[0], words[1:]))
        elif name in ("sendrecv", "sendonly", "recvonly", "inactive") and cur is not session:
            cur["direction"] = name
        elif name == "mid":
            cur["mid"] = arg
        elif name == "rtcp-mux":
            cur["rtcp_mux"] = True
        elif name == "ice-ufrag":
            cur["ufrag"] = arg
        elif name == "ice-pwd":
            cur["pwd"] = arg
        elif name == "fingerprint":
            h, _, fp = arg.partition(" ")
            cur["fingerprint"] = (h, fp.strip())
        elif name == "setup":
            cur["setup"] = arg
        elif name == "rtpmap":
            pt, _, enc = arg.partition(" ")
            bits = enc.split("/")
            cur["rtpmap"][pt] = (bits[0], bits[1] if len(bits) > 1 else "",
                                 bits[2] if len(bits) > 2 else "")
        elif name == "fmtp":
            pt, _, params = arg.partition(" ")
            cur["fmtp"][pt] = [tuple(p.strip().split("=", 1)) if "=" in p else (p.strip(), "")
                               for p in params.split(";") if p.strip()]
        elif name == "rtcp-fb":
            pt, _, fb = arg.partition(" ")
            t, _, sub = fb.partition(" ")
            cur["rtcpfb"].setdefault(pt, []).append((t, sub))
        elif name == "extmap":
            ident, _, uri = arg.partition(" ")
            cur["extmap"].append((ident.split("/")[0], uri.split()[0]))
        elif name == "ssrc":
            ssrc, _, rest = arg.partition(" ")
            an, _, av = rest.partition(":")
            if ssrc not in cur["ssrcs"]:
                cur["ssrcs"][ssrc] = {}
                cur["ssrc_order"].append(ssrc)
            cur["ssrcs"][ssrc][an] = av
        elif name == "ssrc-group":
            words = arg.split()
            cur["ssrc_groups"].append((words[0], words[1:]))
        elif name == "candidate":
            cur["candidates"].append(parse_candidate(arg))
        elif name == "sctp-port":
            cur["sctp_port"] = int(arg)
        elif name == "sctpmap":
            cur["sctp_port"] = int(arg.split()[0])
    # Session-level credentials apply to every m-line that has none of its own.
    for m in media:
        for key in ("ufrag", "pwd", "fingerprint", "setup"):
            if key not in m and key in session:
                m[key] = session[key]
    return {"session": session, "media": media}


def parse_candidate(arg):
    w = arg.split()
    c = {"foundation": w[0], "component": w[1], "protocol": w[2].lower(), "priority": w[3],
         "ip": w[4], "port": w[5], "type": "host", "generation": "0"}
    i = 6
    while i + 1 < len(w):
        k, v = w[i], w[i + 1]
        if k == "typ":
            c["type"] = v
        elif k == "raddr":
            c["rel-addr"] = v
        elif k == "rport":
            c["rel-port"] = v
        elif k == "generation":
            c["generation"] = v
        elif k == "tcptype":
            c["tcptype"] = v
        i += 2
    return c


# ---------------------------------------------------------------- Jingle writing

def transport_element(m, setup=None, websocket_url=None, with_candidates=True, sctp=False):
    t = ET.Element(q(NS_ICE, "transport"), {"ufrag": m.get("ufrag", ""), "pwd": m.get("pwd", "")})
    if "fingerprint" in m:
        fp = ET.SubElement(t, q(NS_DTLS, "fingerprint"),
                           {"hash": m["fingerprint"][0], "setup": setup or m.get("setup", "actpass")})
        fp.text = m["fingerprint"][1]
    if sctp:
        ET.SubElement(t, q(NS_SCTP, "sctpmap"),
                      {"number": str(m.get("sctp_port") or 5000), "protocol": "webrtc-datachannel",
                       "streams": "1024"})
    if websocket_url:
        ET.SubElement(t, q(NS_COLIBRI, "web-socket"), {"url": websocket_url})
    if with_candidates:
        for n, c in enumerate(m.get("candidates", [])):
            attrs = {"component": c["component"], "foundation": c["foundation"],
                     "generation": c.get("generation", "0"), "id": "c%d" % n, "ip": c["ip"],
                     "network": "0", "port": c["port"], "priority": c["priority"],
                     "protocol": c["protocol"], "type": c["type"]}
            for k in ("rel-addr", "rel-port", "tcptype"):
                if k in c:
                    attrs[k] = c[k]
            ET.SubElement(t, q(NS_ICE, "candidate"), attrs)
    if m.get("rtcp_mux"):
        ET.SubElement(t, q(NS_ICE, "rtcp-mux"))
    return t


def source_element(ssrc, name=None, msid=None, cname=None, owner=None, video_type=None):
    attrs = {"ssrc": str(ssrc)}
    if name:
        attrs["name"] = name
    if video_type:
        attrs["videoType"] = video_type
    s = ET.Element(q(NS_SSMA, "source"), attrs)
    if cname:
        ET.SubElement(s, q(NS_SSMA, "parameter"), {"name": "cname", "value": cname})
    if msid:
        ET.SubElement(s, q(NS_SSMA, "parameter"), {"name": "msid", "value": msid})
    if owner:
        ET.SubElement(s, q(NS_JITMEET, "ssrc-info"), {"owner": owner})
    return s


def ssrc_group_element(semantics, ssrcs):
    """<ssrc-group semantics=…> of XEP-0339: a stream and its retransmissions (FID), say."""
    g = ET.Element(q(NS_SSMA, "ssrc-group"), {"semantics": semantics})
    for ssrc in ssrcs:
        ET.SubElement(g, q(NS_SSMA, "source"), {"ssrc": str(ssrc)})
    return g


def description_element(m, sources=(), with_payloads=True):
    """An RTP description of one SDP m-line; `sources` are prepared source and ssrc-group
    elements (the m-line's own a=ssrc lines are not copied: the caller names the sources it
    means)."""
    d = ET.Element(q(NS_RTP, "description"), {"media": m["media"]})
    if with_payloads:
        for pt in m["fmts"]:
            if pt not in m["rtpmap"]:
                continue
            name, clock, channels = m["rtpmap"][pt]
            attrs = {"id": pt, "name": name, "clockrate": clock}
            if channels:
                attrs["channels"] = channels
            p = ET.SubElement(d, q(NS_RTP, "payload-type"), attrs)
            for k, v in m["fmtp"].get(pt, []):
                ET.SubElement(p, q(NS_RTP, "parameter"), {"name": k, "value": v})
            for t, sub in m["rtcpfb"].get(pt, []) + m["rtcpfb"].get("*", []):
                attrs = {"type": t}
                if sub:
                    attrs["subtype"] = sub
                ET.SubElement(p, q(NS_FB, "rtcp-fb"), attrs)
        for ident, uri in m["extmap"]:
            ET.SubElement(d, q(NS_HDREXT, "rtp-hdrext"), {"id": ident, "uri": uri})
    for s in sources:
        d.append(s)
    if m.get("rtcp_mux"):
        ET.SubElement(d, q(NS_RTP, "rtcp-mux"))
    return d


SENDERS_OF_DIRECTION = {"sendrecv": "both", "sendonly": "initiator", "recvonly": "responder",
                        "inactive": "none"}


def content_element(m, name, creator="initiator", senders="both", sources=(), setup=None,
                    websocket_url=None, with_payloads=True, with_transport=True):
    c = ET.Element(q(NS_JINGLE, "content"), {"creator": creator, "name": name, "senders": senders})
    if m["media"] in ("audio", "video"):
        c.append(description_element(m, sources, with_payloads))
    else:
        ET.SubElement(c, q(NS_RTP, "description"), {"media": "application"})
    if with_transport:
        c.append(transport_element(m, setup, websocket_url, sctp=m["media"] == "application"))
    return c


def jingle_element(action, sid, initiator=None, responder=None):
    attrs = {"action": action, "sid": sid}
    if initiator:
        attrs["initiator"] = initiator
    if responder:
        attrs["responder"] = responder
    return ET.Element(q(NS_JINGLE, "jingle"), attrs)


def group_element(semantics, names):
    g = ET.Element(q(NS_GROUP, "group"), {"semantics": semantics})
    for n in names:
        ET.SubElement(g, q(NS_GROUP, "content"), {"name": n})
    return g


# ---------------------------------------------------------------- Jingle reading

def read_sources(description):
    """[(ssrc, {"name","msid","cname","owner","videoType"})] of a description, in order."""
    out = []
    for s in description.findall(q(NS_SSMA, "source")):
        info = {"name": s.get("name"), "videoType": s.get("videoType")}
        for p in s.findall(q(NS_SSMA, "parameter")):
            info[p.get("name")] = p.get("value")
        si = s.find(q(NS_JITMEET, "ssrc-info"))
        if si is not None:
            info["owner"] = si.get("owner")
        try:
            out.append((int(s.get("ssrc")), info))
        except (TypeError, ValueError):
            pass
    return out


def read_groups(description):
    return [(g.get("semantics"), [int(s.get("ssrc")) for s in g.findall(q(NS_SSMA, "source"))])
            for g in description.findall(q(NS_SSMA, "ssrc-group"))]


DIRECTION_OF_SENDERS = {"initiator": "sendonly", "responder": "recvonly", "both": "sendrecv",
                        "none": "inactive"}


def jingle_to_sdp(jingle, extra_sources=None, answerer_side=False):
    """A Jingle session-initiate / session-accept / transport-replace -> SDP text.
    `extra_sources`: {content name: [(ssrc, info)]} added after the content's own (source-add).
    `answerer_side` turns the senders around: the SDP is then read by the responder (initiator
    sends -> the SDP's author sends, which is sendonly from the author's side)."""
    lines = ["v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0"]
    groups = jingle.findall(q(NS_GROUP, "group"))
    for g in groups:
        names = [c.get("name") for c in g.findall(q(NS_GROUP, "content"))]
        if names:
            lines.append("a=group:%s %s" % (g.get("semantics"), " ".join(names)))
    lines.append("a=msid-semantic: WMS *")
    for content in jingle.findall(q(NS_JINGLE, "content")):
        name = content.get("name")
        desc = content.find(q(NS_RTP, "description"))
        transport = content.find(q(NS_ICE, "transport"))
        media = desc.get("media") if desc is not None else "application"
        cands = transport.findall(q(NS_ICE, "candidate")) if transport is not None else []
        port = cands[0].get("port") if cands else "9"
        if media in ("audio", "video"):
            pts = desc.findall(q(NS_RTP, "payload-type"))
            lines.append("m=%s %s UDP/TLS/RTP/SAVPF %s" % (media, port, " ".join(p.get("id") for p in pts)))
        else:
            sctp = transport.find(q(NS_SCTP, "sctpmap")) if transport is not None else None
            lines.append("m=application %s UDP/DTLS/SCTP webrtc-datachannel" % port)
        lines.append("c=IN IP4 %s" % (cands[0].get("ip") if cands else "0.0.0.0"))
        if transport is not None:
            lines.append("a=ice-ufrag:%s" % transport.get("ufrag"))
            lines.append("a=ice-pwd:%s" % transport.get("pwd"))
            fp = transport.find(q(NS_DTLS, "fingerprint"))
            if fp is not None:
                lines.append("a=fingerprint:%s %s" % (fp.get("hash"), (fp.text or "").strip()))
                lines.append("a=setup:%s" % (fp.get("setup") or "actpass"))
            for c in cands:
                cl = "a=candidate:%s %s %s %s %s %s typ %s" % (
                    c.get("foundation"), c.get("component"), c.get("protocol"), c.get("priority"),
                    c.get("ip"), c.get("port"), c.get("type"))
                if c.get("rel-addr"):
                    cl += " raddr %s rport %s" % (c.get("rel-addr"), c.get("rel-port"))
                if c.get("tcptype"):
                    cl += " tcptype %s" % c.get("tcptype")
                cl += " generation %s" % (c.get("generation") or "0")
                lines.append(cl)
        lines.append("a=mid:%s" % name)
        if media not in ("audio", "video"):
            sctp = transport.find(q(NS_SCTP, "sctpmap")) if transport is not None else None
            lines.append("a=sctp-port:%s" % (sctp.get("number") if sctp is not None else "5000"))
            continue
        senders = content.get("senders") or "both"
        if answerer_side and senders in ("initiator", "responder"):
            senders = "responder" if senders == "initiator" else "initiator"
        lines.append("a=%s" % DIRECTION_OF_SENDERS.get(senders, "sendrecv"))
        if desc.find(q(NS_RTP, "rtcp-mux")) is not None or (
                transport is not None and transport.find(q(NS_ICE, "rtcp-mux")) is not None):
            lines.append("a=rtcp-mux")
        for ext in desc.findall(q(NS_HDREXT, "rtp-hdrext")):
            lines.append("a=extmap:%s %s" % (ext.get("id"), ext.get("uri")))
        for p in pts:
            # A static payload type may come without name or clock rate (XEP-0167): RFC 3551
            # gives them, and SDP then needs no rtpmap line.
            if p.get("name") and p.get("clockrate"):
                enc = "%s/%s" % (p.get("name"), p.get("clockrate"))
                if p.get("channels"):
                    enc += "/" + p.get("channels")
                lines.append("a=rtpmap:%s %s" % (p.get("id"), enc))
            params = ["%s=%s" % (x.get("name"), x.get("value")) for x in p.findall(q(NS_RTP, "parameter"))]
            if params:
                lines.append("a=fmtp:%s %s" % (p.get("id"), ";".join(params)))
            for fb in p.findall(q(NS_FB, "rtcp-fb")):
                lines.append(("a=rtcp-fb:%s %s %s" % (p.get("id"), fb.get("type"), fb.get("subtype") or "")).rstrip())
        sources = read_sources(desc) + list((extra_sources or {}).get(name, []))
        for semantics, ssrcs in read_groups(desc):
            lines.append("a=ssrc-group:%s %s" % (semantics, " ".join(map(str, ssrcs))))
        for ssrc, info in sources:
            lines.append("a=ssrc:%d cname:%s" % (ssrc, info.get("cname") or "rig"))
            if info.get("msid"):
                lines.append("a=ssrc:%d msid:%s" % (ssrc, info["msid"]))
    return "\r\n".join(lines) + "\r\n"

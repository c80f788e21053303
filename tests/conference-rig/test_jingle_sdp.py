#!/usr/bin/python3
"""The rig's Jingle <-> SDP conversion against the XEPs' own examples and their SDP mappings
(XEP-0167 examples 1 and §8, XEP-0176 §11, XEP-0320 §3, XEP-0339 §3, XEP-0338 §2)."""

import os
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jingle_sdp as js  # noqa: E402

SESSION_INITIATE = """
<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' initiator='romeo@montague.lit/orchard' sid='a73sjjvkla37jfea'>
  <group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content name='voice'/></group>
  <content creator='initiator' name='voice'>
    <description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>
      <payload-type id='96' name='speex' clockrate='16000'/>
      <payload-type id='97' name='speex' clockrate='8000'/>
      <payload-type id='18' name='G729'/>
      <payload-type id='0' name='PCMU'/>
      <payload-type id='103' name='L16' clockrate='16000' channels='2'/>
      <payload-type id='98' name='x-ISAC' clockrate='8000'/>
      <source ssrc='1656081975' xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'>
        <parameter name='cname' value='Yv/wvbCdsDW2Prgd'/>
        <parameter name='msid' value='MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIv MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIva0'/>
      </source>
      <ssrc-group semantics='FID' xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'>
        <source ssrc='2301230316'/>
        <source ssrc='386328120'/>
      </ssrc-group>
    </description>
    <transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' ufrag='8hhy'>
      <fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:A2:7D:F9:B0:7F:46:19:B2</fingerprint>
      <candidate component='1' foundation='1' generation='0' id='el0747fg11' ip='10.0.1.1' network='1' port='8998' priority='2130706431' protocol='udp' type='host'/>
      <candidate component='1' foundation='2' generation='0' id='y3s2b30v3r' ip='192.0.2.3' network='1' port='45664' priority='1694498815' protocol='udp' rel-addr='10.0.1.1' rel-port='8998' type='srflx'/>
    </transport>
  </content>
</jingle>
"""


class JingleToSdp(unittest.TestCase):
    def setUp(self):
        self.lines = js.jingle_to_sdp(ET.fromstring(SESSION_INITIATE)).split("\r\n")

    def test_media_line_and_payload_types(self):
        self.assertIn("m=audio 8998 UDP/TLS/RTP/SAVPF 96 97 18 0 103 98", self.lines)
        for line in ("a=rtpmap:96 speex/16000", "a=rtpmap:97 speex/8000", "a=rtpmap:103 L16/16000/2",
                     "a=rtpmap:98 x-ISAC/8000"):
            self.assertIn(line, self.lines)
        self.assertFalse([l for l in self.lines if l.startswith("a=rtpmap:18 ") or l.startswith("a=rtpmap:0 ")],
                         "static payload types without a clock rate need no rtpmap")

    def test_transport(self):
        for line in ("a=ice-ufrag:8hhy", "a=ice-pwd:asd88fgpdd777uzjYhagZg", "a=setup:actpass",
                     "a=fingerprint:sha-256 02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:A2:7D:F9:B0:7F:46:19:B2",
                     "a=candidate:1 1 udp 2130706431 10.0.1.1 8998 typ host generation 0",
                     "a=candidate:2 1 udp 1694498815 192.0.2.3 45664 typ srflx raddr 10.0.1.1 rport 8998 generation 0"):
            self.assertIn(line, self.lines)

    def test_sources_groups_and_bundle(self):
        for line in ("a=group:BUNDLE voice", "a=mid:voice", "a=ssrc:1656081975 cname:Yv/wvbCdsDW2Prgd",
                     "a=ssrc:1656081975 msid:MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIv MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIva0",
                     "a=ssrc-group:FID 2301230316 386328120", "a=sendrecv"):
            self.assertIn(line, self.lines)


class SdpToJingle(unittest.TestCase):
    SDP = ("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:8hhy\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"
           "a=fingerprint:sha-256 02:1A:CC\r\na=setup:active\r\na=mid:0\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
           "a=fmtp:111 minptime=10;useinbandfec=1\r\na=rtcp-fb:111 transport-cc\r\n"
           "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
           "a=candidate:1 1 UDP 2130706431 10.0.1.1 8998 typ host\r\n")

    def test_content(self):
        m = js.parse_sdp(self.SDP)["media"][0]
        c = js.content_element(m, "audio")
        ns = {"j": js.NS_JINGLE, "r": js.NS_RTP, "i": js.NS_ICE, "d": js.NS_DTLS}
        pt = c.find("r:description/r:payload-type", ns)
        self.assertEqual((pt.get("id"), pt.get("name"), pt.get("clockrate"), pt.get("channels")), ("111", "opus", "48000", "2"))
        self.assertEqual([(p.get("name"), p.get("value")) for p in pt.findall("r:parameter", ns)],
                         [("minptime", "10"), ("useinbandfec", "1")])
        self.assertEqual(pt.find("{%s}rtcp-fb" % js.NS_FB).get("type"), "transport-cc")
        self.assertEqual(c.find("r:description/{%s}rtp-hdrext" % js.NS_HDREXT, ns).get("uri"), "urn:ietf:params:rtp-hdrext:ssrc-audio-level")
        t = c.find("i:transport", ns)
        self.assertEqual((t.get("ufrag"), t.get("pwd")), ("8hhy", "asd88fgpdd777uzjYhagZg"))
        self.assertEqual(t.find("d:fingerprint", ns).get("setup"), "active")
        cand = t.find("i:candidate", ns)
        self.assertEqual((cand.get("ip"), cand.get("port"), cand.get("protocol"), cand.get("type"), cand.get("priority")),
                         ("10.0.1.1", "8998", "udp", "host", "2130706431"))


if __name__ == "__main__":
    unittest.main()

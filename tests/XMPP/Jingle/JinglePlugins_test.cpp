// The Jingle plugins read and written: golden tables of received elements and what they are
// written back as, the order in which a parent lists its children, builders, and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JingleBridge.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "XMPP/Jingle/JingleTestPayloads.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP::Jingle;

// The golden tables send text through Read and then Written, so a mismatch there may come from
// either direction. Where the written form cannot show a value, the tests ask the plugin's getters
// instead. googletest builds a new fixture for each test, so no test sees another's factory.
class JinglePlugins : public ::testing::Test {
protected:
    // Registration has to come before the first Read, because parse can only make plugins of the
    // kinds this factory has been given.
    JinglePlugins() { RegisterJinglePlugins(factory); }

    // What the factory reads under the element `xml` (the context node of the filters).
    PluginList Read(const std::string& xml) {
        // The parsed tree belongs to this local and goes away when Read returns, so the plugins
        // handed back must not keep pointers into it.
        auto element = xmpprig::ParseXml(xml);
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // a list. The failure is recorded with the offending text, and the function goes on.
        EXPECT_TRUE(element) << xml;
        return factory.parse(element.get());
    }
    static std::string Written(const PluginList& plugins) {
        std::string out;
        // A plugin whose tag() is null adds nothing. That is how a row can expect an empty string
        // although its element was read, as with the reason that cannot be written. The elements
        // follow each other in list order without a separator, so the order is part of each
        // comparison.
        for (const auto& p : plugins)
            if (auto t = p->tag()) out += t->xml();
        return out;
    }
    // The reference points into the list passed in, so the list must outlive it. Callers keep the
    // result of Read in a local first; passing Read's result straight in would leave the reference
    // dangling after the statement.
    template <class T>
    static const T& Only(const PluginList& plugins) {
        EXPECT_EQ(plugins.size(), 1u);
        // The size check above does not stop the function, so an empty list is caught here before
        // front() is called on it.
        const T* p = plugins.empty() ? nullptr : dynamic_cast<const T*>(plugins.front().get());
        // The function must return a reference and has none to give. The exception ends the test,
        // and googletest reports it as a failure.
        if (!p) throw std::runtime_error("no plugin of the expected class");
        return *p;
    }

    PluginFactory factory;
};

// These openings leave elements unclosed, and the text appended to them has to close them: one
// element for J, two for C. As they are plain character pointers, the first operand of a
// concatenation is wrapped in std::string; two pointers cannot be added.
const char* J = "<jingle xmlns='urn:xmpp:jingle:1'>";
const char* C = "<jingle xmlns='urn:xmpp:jingle:1'><content name='0'>";
// This one stops inside the description's start tag, after a blank. What follows must first give
// any further attributes and the closing bracket, as in "media='video'>", and then close three
// elements.
const char* D = "<jingle xmlns='urn:xmpp:jingle:1'><content name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' ";

// Received elements and what they are written back as.
TEST_F(JinglePlugins, ReadAndWrittenBack) {
    // The outer jingle is only the context and is not written back, so the expected text begins
    // with its children. In the first row the input order is reason, group, contents, and the
    // output order is contents, group, reason: the order by kind replaces the document order,
    // while the two contents keep their order among themselves.
    const struct {
        const char* what;
        std::string in;   // the context element ("jingle", "content", …)
        // Defaults differ by element, and the rows hold both forms. Flags of "x" count as 0 and
        // the attribute is left out, while a maxHeight of "x" is written as '0'. An attribute
        // value outside the known set, such as creator='nobody', is dropped and the element itself
        // stays.
        std::string out;  // the elements of the plugins read from it, written again
    } rows[] = {
        {"children grouped by prototype: contents, group, reason",
         std::string(J) + "<reason><success/><text>bye</text></reason>"
             "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content name='0'/><content/></group>"
             "<content name='0'/><content name='1'/></jingle>",
         "<content name='0'/><content name='1'/>"
         "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content name='0'/><content/></group>"
         "<reason><success/><text>bye</text></reason>"},
        {"an unlisted condition after success makes the reason unwritable",
         std::string(J) + "<reason><success/><weird/></reason></jingle>", ""},
        {"alternative session with its sid",
         std::string(J) + "<reason><text>t</text><alternative-session><sid>b2</sid></alternative-session></reason></jingle>",
         "<reason><alternative-session><sid>b2</sid></alternative-session><text>t</text></reason>"},
        {"a group without semantics is not written",
         std::string(J) + "<group xmlns='urn:xmpp:jingle:apps:grouping:0'><content name='0'/></group></jingle>", ""},
        {"content attributes in their order, bundle in its namespace, unknown values dropped",
         std::string(J) + "<content senders='both' name='0' disposition='session' creator='initiator'>"
             "<bundle xmlns='urn:other'/></content><content creator='nobody' senders='all' name='1'/></jingle>",
         "<content creator='initiator' disposition='session' name='0' senders='both'>"
         "<bundle xmlns='http://estos.de/ns/bundle'/></content><content name='1'/>"},
        {"description before transport, whatever the document order",
         std::string(C) + "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u'/>"
             "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle>",
         "<content name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u'/></content>"},
        {"a transport of another namespace is no ICE-UDP transport",
         std::string(C) + "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><candidate ip='x'/></transport>"
             "</content></jingle>",
         "<content name='0'/>"},
        {"bridge session in the focus namespace; only restart='true' restarts",
         std::string(J) + "<bridge-session xmlns='http://jitsi.org/protocol/focus' id='b1' region='eu' restart='true'/>"
             "<bridge-session xmlns='http://jitsi.org/protocol/focus' id='b2' restart='True'/>"
             "<bridge-session xmlns='http://jitsi.org/protocol/focus' restart='1' region=''/>"
             "<bridge-session xmlns='urn:other' id='b3'/></jingle>",
         "<bridge-session xmlns='http://jitsi.org/protocol/focus' id='b1' restart='true' region='eu'/>"
         "<bridge-session xmlns='http://jitsi.org/protocol/focus' id='b2'/>"
         "<bridge-session xmlns='http://jitsi.org/protocol/focus'/>"},
        {"ice state under jingle",
         std::string(J) + "<ice-state xmlns='http://jitsi.org/protocol/focus'>connected</ice-state>"
             "<ice-state xmlns='urn:other'>x</ice-state></jingle>",
         "<ice-state xmlns='http://jitsi.org/protocol/focus'>connected</ice-state>"},
        {"peer session: flags read leniently, 0 not written, other namespaces ignored",
         std::string(J) + "<p2p-session xmlns='zumi:p2p:session' id='42' flags='1abc'/>"
             "<p2p-session xmlns='zumi:p2p:session' flags='x'/><p2p-session xmlns='urn:other' id='7'/></jingle>",
         "<p2p-session xmlns='zumi:p2p:session' id='42' flags='1'/><p2p-session xmlns='zumi:p2p:session'/>"},
        {"source frame height under a content",
         std::string(C) + "<source-frame-height sourceName='a-v0' maxHeight='2100'/>"
             "<source-frame-height maxHeight='x'/></content></jingle>",
         "<content name='0'><source-frame-height sourceName='a-v0' maxHeight='2100'/>"
         "<source-frame-height maxHeight='0'/></content>"},
    };
    // The comparison is of plain text, so the order of attributes, the quotes and the self-closing
    // form all have to match, not just the meaning.
    for (const auto& r : rows) EXPECT_EQ(Written(Read(r.in)), r.out) << r.what;
}

// XEP-0338's own examples: the members of a group are <content/> elements of the group's
// namespace. Members in Jingle's namespace, as older peers write them, read the same.
TEST_F(JinglePlugins, GroupsAsXep0338HasThem) {
    // The members name no namespace of their own here; they inherit the one declared on the group.
    // Both strings serve as input and as expected output.
    const std::string ls = "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='LS'>"
                           "<content name='voice'/><content name='webcam'/></group>";
    const std::string bundle = "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'>"
                               "<content name='voice'/><content name='webcam'/></group>";
    // In the last row the members come in with Jingle's namespace, but the expected output is the
    // same bundle string as in the row before. The group therefore keeps only the names and writes
    // its members in one form, whichever form it received.
    const struct {
        const char* what;
        std::string in;
        std::string semantics;
        std::string out;
    } rows[] = {
        {"the LS example", std::string(J) + ls + "</jingle>", "LS", ls},
        {"the BUNDLE example of a session-initiate",
         "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' initiator='romeo@montague.lit/orchard' "
         "sid='a73sjjvkla37jfea'>" + bundle +
             "<content creator='initiator' name='voice'/><content creator='initiator' name='webcam'/></jingle>",
         "BUNDLE", bundle},
        {"members in Jingle's namespace",
         std::string(J) + "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content "
                          "xmlns='urn:xmpp:jingle:1' name='voice'/><content xmlns='urn:xmpp:jingle:1' name='webcam'/>"
                          "</group></jingle>",
         "BUNDLE", bundle},
    };
    // The trace names the row in each failure message below. A failed ASSERT leaves the whole
    // test, so the rows after it are not run.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        PluginList read = Read(r.in);
        const Group* group = nullptr;
        // The session-initiate row also yields two contents, so the group has to be searched for
        // by its type, and Only, which expects a single plugin, would not do. The pointer stays
        // valid because the list it points into lives to the end of the row.
        for (const auto& p : read)
            if (p->pluginType() == kPluginGroup) group = dynamic_cast<const Group*>(p.get());
        ASSERT_TRUE(group);
        EXPECT_EQ(group->semantics(), r.semantics);
        EXPECT_EQ(group->contents(), (std::vector<std::string>{"voice", "webcam"}));
        EXPECT_EQ(group->tag()->xml(), r.out);
        // Inside a jingle element, the members carry no namespace of their own.
        PluginList one;
        // The list is moved into the jingle element below, which takes its plugins along. A clone
        // goes in because the original still belongs to the list that was read.
        one.push_back(group->clone());
        Session::Jingle sent(SessionInitiate, gloox::JID("romeo@montague.lit/orchard"), gloox::JID(), std::move(one),
                             "a73sjjvkla37jfea");
        std::unique_ptr<gloox::Tag> wire(sent.tag());
        ASSERT_TRUE(wire && wire->findChild("group"));
        for (const gloox::Tag* member : wire->findChild("group")->children())
            EXPECT_FALSE(member->hasAttribute("xmlns")) << wire->xml();
    }
}

// Port and priority are written even when they were absent, as '0'. The related address decides
// about its port: a rel-port alone is dropped, while a rel-addr alone gains rel-port='0'. The
// tcptype depends on the protocol: tcp without one becomes active, and udp loses the one it had.
// In the last row " 5060x" reads as 5060, and 99999999999 is clamped to 2147483647.
TEST_F(JinglePlugins, CandidatesTransportChildren) {
    const struct {
        const char* what;
        std::string in;   // candidate attributes
        std::string out;  // written back
    } rows[] = {
        {"all attributes in order",
         "protocol='udp' type='srflx' ip='198.51.100.7' port='61000' priority='1686052607' rel-port='50000' "
         "rel-addr='192.0.2.10' component='1' foundation='2' generation='0' id='c2' network='1'",
         "component='1' foundation='2' generation='0' id='c2' ip='198.51.100.7' network='1' port='61000' "
         "priority='1686052607' protocol='udp' rel-addr='192.0.2.10' rel-port='50000' type='srflx'"},
        {"tcp without tcptype is active", "protocol='tcp' type='host' port='9'",
         "port='9' priority='0' protocol='tcp' type='host' tcptype='active'"},
        {"tcp keeps its tcptype", "protocol='tcp' tcptype='passive'",
         "port='0' priority='0' protocol='tcp' tcptype='passive'"},
        {"no tcptype for udp", "protocol='udp' tcptype='passive'", "port='0' priority='0' protocol='udp'"},
        {"rel-port only with rel-addr", "rel-port='5000' type='host'", "port='0' priority='0' type='host'"},
        {"rel-addr without rel-port", "rel-addr='192.0.2.1' type='relay'",
         "port='0' priority='0' rel-addr='192.0.2.1' rel-port='0' type='relay'"},
        {"numbers read leniently and saturated; unknown type dropped",
         "port=' 5060x' priority='99999999999' type='nat'", "port='5060' priority='2147483647'"},
    };
    for (const auto& r : rows) {
        // A row holds only the attributes of a candidate. The elements around it are added here
        // for the input and again below for the expected output.
        const auto read = Read(std::string(C) + "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'><candidate " +
                               r.in + "/></transport></content></jingle>");
        EXPECT_EQ(Written(read), "<content name='0'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'>"
                                 "<candidate " + r.out + "/></transport></content>")
            << r.what;
    }

    // The children are deliberately out of order, and two of them lack their usual namespace. They
    // are recognised all the same and written with it.
    const auto transport = Read(std::string(C) +
                                "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='p' ufrag='u'>"
                                "<web-socket xmlns='http://jitsi.org/protocol/colibri' url='wss://bridge/ws'/>"
                                "<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' number='5000' protocol='webrtc-datachannel'/>"
                                "<rtcp-mux>x</rtcp-mux>"
                                "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass' required='true'>AB:CD</fingerprint>"
                                "<fingerprint hash='sha-1' required='2'/><sctpmap number='x' streams='9'/></transport>"
                                "</content></jingle>");
    // The order by kind is mux, fingerprints, SCTP maps, web socket. The required attribute reads
    // as a number: "true" is not written, and "2" comes back as '1'. A missing streams gives -1. A
    // map whose number is unreadable shows -1 for both values, even though it said streams='9'.
    EXPECT_EQ(Written(transport),
              "<content name='0'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='p' ufrag='u'><rtcp-mux/>"
              "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>AB:CD</fingerprint>"
              "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-1' required='1'/>"
              "<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' protocol='webrtc-datachannel' number='5000' "
              "streams='-1'/><sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' number='-1' streams='-1'/>"
              "<web-socket xmlns='http://jitsi.org/protocol/colibri' url='wss://bridge/ws'/></transport></content>");
    // The reference reaches into the transport list, which has to stay alive for the checks below.
    // findPlugin gives a pointer that is dereferenced without a test, so the content must really
    // hold an ICE-UDP transport.
    const auto& ice = *Only<Content>(transport).findPlugin<ICEUDP>();
    EXPECT_TRUE(ice.rtcpMux());
    EXPECT_EQ(ice.findPlugin<WebSocket>()->url(), "wss://bridge/ws");
    EXPECT_EQ(ice.findPlugin<DTLS_SCTP>()->number(), 5000);
}

// The media decides which payload types survive: without media, or with application, they are
// dropped. For audio, a missing channels attribute means 1 and is written, while an explicit 0 is
// read as 0 and left out; for video no channels are written. Parameters come out sorted by name
// with the first value kept: b=2, a=1, b=3, a nameless one and e become nameless, a=1, b=2, e.
// Feedback entries keep their order, and two of the same type both stay.
TEST_F(JinglePlugins, PayloadsParametersFeedbackHeaderExtensions) {
    const struct {
        const char* what;
        std::string in;   // the description's attributes and children
        std::string out;  // what is written back
    } rows[] = {
        {"no media: payload types dropped", "><payload-type id='1' name='x'/></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1'/>"},
        {"application media: payload types dropped", "media='application'><payload-type id='1'/></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='application'/>"},
        {"audio channels default to 1, 0 is not written",
         "media='audio'><payload-type id='111' name='opus' clockrate='48000'/>"
         "<payload-type id='0' name='PCMU' clockrate='8000' channels='0'/></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
         "<payload-type channels='1' clockrate='48000' name='opus' id='111'/>"
         "<payload-type clockrate='8000' name='PCMU' id='0'/></description>"},
        {"bitrate read leniently; other attributes dropped",
         "media='audio'><payload-type id='9' bitrate='32000kbps' ptime='20'/><payload-type id='8' bitrate='fast'/>"
         "</description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type bitrate='32000' channels='1' "
         "id='9'/><payload-type channels='1' id='8'/></description>"},
        {"a bad clock rate keeps the id; video has no channels",
         "media='video'><payload-type id='100' name='VP8' clockrate='x' channels='2'/></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'><payload-type name='VP8' id='100'/>"
         "</description>"},
        {"parameters: first value wins, sorted, empty name kept",
         "media='video'><payload-type id='96'><parameter name='b' value='2'/><parameter name='a' value='1'/>"
         "<parameter name='b' value='3'/><parameter value='v'/><parameter name='e'/></payload-type></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'><payload-type id='96'>"
         "<parameter value='v'/><parameter name='a' value='1'/><parameter name='b' value='2'/><parameter name='e'/>"
         "</payload-type></description>"},
        {"feedback in order, subtype optional, ignored directly under the description",
         "media='video'><rtcp-fb type='nack'/><payload-type id='100'><rtcp-fb type='nack' subtype='pli'/>"
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/><rtcp-fb subtype='only'/></payload-type>"
         "</description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'><payload-type id='100'>"
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/>"
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' subtype='only'/></payload-type></description>"},
        {"rtcp-mux with content is an empty element",
         "media='audio'><rtcp-mux a='b'>text</rtcp-mux></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtcp-mux/></description>"},
        {"header extensions before sources, id 0 written, no uri omitted",
         "media='video'><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='1'/><rtp-hdrext uri='urn:x'/>"
         "<rtp-hdrext id='3x'/></description>",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video' ssrc='1'>"
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='0' uri='urn:x'/>"
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3'/>"
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='1'/></description>"},
    };
    // Each row begins inside the description's start tag and closes the description itself, so
    // only the content and the jingle are closed here.
    for (const auto& r : rows)
        EXPECT_EQ(Written(Read(std::string(C) + "<description xmlns='urn:xmpp:jingle:apps:rtp:1' " + r.in +
                               "</content></jingle>")),
                  "<content name='0'>" + r.out + "</content>")
            << r.what;

    // The getters show what the written form hides: a clock rate of 0 is left out when written, so
    // the text cannot tell which value was stored. The unreadable channels value leaves the
    // default of 1 in place.
    const auto read = Read(std::string(D) + "media='audio'><payload-type id='9' channels='x' bitrate='7'/>"
                           "</description></content></jingle>");
    const auto& d = *Only<Content>(read).findPlugin<Description>();
    // This has to stop the test on failure, because the first element is used on the next line.
    ASSERT_EQ(d.payloads().size(), 1u);
    // The list holds pointers to a common base. The cast gives null unless the description made
    // the audio kind of payload, which alone is asked for channels here.
    const auto* audio = dynamic_cast<const Description::audioPayload_t*>(d.payloads()[0].get());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->bitrate, 7);
    EXPECT_EQ(audio->clockrate, 0);
}

// The first row has an FID group starting with 1 and a source of 7, and the description gets
// ssrc='1', so the group wins. In the second, the sources before 12 carry no usable ssrc and are
// passed over: 4294967296 is one more than 32 bits hold, and -1 is refused. Inside a group, a
// member reading "none" vanishes while "2x" counts as 2. An owner element lying loose under the
// description is dropped.
TEST_F(JinglePlugins, SourcesAndGroups) {
    const struct {
        const char* what;
        std::string in;
        std::string out;
        // The description's own source: the FID group's primary, else the first source's.
        std::string ssrc;
    } rows[] = {
        {"sources in their order: header extensions, sources, ssrc groups, rid groups",
         "<rid-group semantics='SIM'><source rid='q'/><source/></rid-group>"
         "<ssrc-group semantics='FID'><source ssrc='1'/><source ssrc='none'/><source ssrc='2x'/></ssrc-group>"
         "<source ssrc='7' name='a-v0' videoType='camera'><parameter name='msid' value='m'/>"
         "<parameter name='cname' value='c'/><parameter name='msid' value='other'/>"
         "<ssrc-info xmlns='http://jitsi.org/jitmeet' owner='ep'/></source>"
         "<ssrc-info xmlns='http://jitsi.org/jitmeet' owner='loose'/>",
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='7' name='a-v0' videoType='camera'>"
         "<parameter name='cname' value='c'/><parameter name='msid' value='m'/>"
         "<ssrc-info xmlns='http://jitsi.org/jitmeet' owner='ep'/></source>"
         "<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='FID'><source ssrc='1'/><source ssrc='2'/>"
         "</ssrc-group><rid-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='SIM'><source rid='q'/><source/>"
         "</rid-group>", "1"},
        {"a source by stream id has no ssrc; a too large or negative ssrc reads as none",
         "<source rid='h'/><source ssrc='4294967296'/><source ssrc='-1'/><source ssrc=' 12abc'><ssrc-info/></source>",
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' rid='h'/><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'/>"
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'/><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='12'>"
         "<ssrc-info xmlns='http://jitsi.org/jitmeet'/></source>", "12"},
        {"the description's msid as a browser library writes it, after the groups; one of another namespace is none",
         "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='s1' track='t1'/><source ssrc='5'/>"
         "<stream xmlns='urn:other' id='x' track='y'/><stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' track='t2'/>",
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='5'/>"
         "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='s1' track='t1'/>"
         "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' track='t2'/>", "5"},
    };
    // Unlike the payload table, a row here holds only the children. The media attribute, the end
    // of the start tag and the three closing tags are added here, and the expected ssrc goes into
    // the description's attributes.
    for (const auto& r : rows)
        EXPECT_EQ(Written(Read(std::string(D) + "media='video'>" + r.in + "</description></content></jingle>")),
                  "<content name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video' ssrc='" + r.ssrc +
                      "'>" + r.out +
                      "</description></content>")
            << r.what;

    // 4294967295 is the largest 32-bit value. It must come back as an ordinary ssrc, so it cannot
    // double as a mark for a source without one.
    const auto read = Read(std::string(D) + "media='video'><source ssrc='4294967295' name='n'>"
                           "<parameter name='msid' value='m'/></source></description></content></jingle>");
    const auto& source = *Only<Content>(read).findPlugin<Description>()->findPlugin<Source>();
    EXPECT_EQ(source.ssrc(), 4294967295u);
    EXPECT_EQ(source.findParameter("msid"), "m");
    // A parameter that is not there reads as an empty string, the same as one with an empty value.
    EXPECT_EQ(source.findParameter("cname"), "");

    // Zero is written like any other member, so a group must not treat it as a missing ssrc.
    SourceGroup zero("FID", {0});
    EXPECT_EQ(zero.tag()->xml(), "<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='FID'><source ssrc='0'/>"
                                 "</ssrc-group>");
}

// Here the plugins come from constructors and not from the factory, so their own defaults show.
// They can differ from those of reading: an SCTP map built without a stream count says 1024, one
// read without it says -1.
TEST_F(JinglePlugins, BuiltForSending) {
    PluginList children;
    children.push_back(std::make_unique<Description>("audio", PluginList{}, false));
    // The password comes first and the user fragment second, as the expected pwd='p' ufrag='u'
    // shows. Both are strings, so the compiler would not notice a swap.
    children.push_back(std::make_unique<ICEUDP>("p", "u", ICEUDP::CandidateList{}));
    Content content("0", std::move(children), Content::CInitiator, Content::SBoth, "session");
    // The bundle mark is set after the children were handed over, yet it is written before them.
    content.setBundle(true);
    EXPECT_EQ(content.tag()->xml(),
              "<content creator='initiator' disposition='session' name='0' senders='both'>"
              "<bundle xmlns='http://estos.de/ns/bundle'/><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
              "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='p' ufrag='u'/></content>");

    // Each row owns its plugin through a unique_ptr, so rows cannot be copied and the loop below
    // takes them by reference. For the frame height, -1 means that the attribute is left out,
    // while 0 is a real height and is written; a peer session with flags 0 leaves the attribute
    // out.
    const struct {
        const char* what;
        std::unique_ptr<Plugin> plugin;
        std::string xml;
    } rows[] = {
        {"SCTP map with 1024 streams", std::make_unique<DTLS_SCTP>("webrtc-datachannel", 5000),
         "<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' protocol='webrtc-datachannel' number='5000' "
         "streams='1024'/>"},
        {"fingerprint", std::make_unique<DTLS>("sha-256", "AB:CD", "active"),
         "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='active'>AB:CD</fingerprint>"},
        {"peer session with flags 0", std::make_unique<ZumiP2PSessionIq>("9", 0),
         "<p2p-session xmlns='zumi:p2p:session' id='9'/>"},
        {"frame height", std::make_unique<JitsiVideoSourceHeight>("a-v0", 2100),
         "<source-frame-height sourceName='a-v0' maxHeight='2100'/>"},
        {"negative height, no name", std::make_unique<JitsiVideoSourceHeight>("", -1), "<source-frame-height/>"},
        {"height 0", std::make_unique<JitsiVideoSourceHeight>("n", 0), "<source-frame-height sourceName='n' maxHeight='0'/>"},
        {"decline", std::make_unique<Session::Reason>(Session::Reason::Decline), "<reason><decline/></reason>"},
        {"a source with its owner", [] {
             // A source gets its values through setters, so the row builds it in a lambda that is
             // called on the spot.
             auto s = std::make_unique<Source>();
             s->setSsrc(5);
             s->addParameter("cname", "c");
             // The second value for the same name is ignored and "c" stays, the same rule as when
             // parameters are read.
             s->addParameter("cname", "ignored");
             s->addPlugin(std::make_unique<SourceInfo>("ep"));
             return std::unique_ptr<Plugin>(std::move(s));
         }(),
         "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='5'><parameter name='cname' value='c'/>"
         "<ssrc-info xmlns='http://jitsi.org/jitmeet' owner='ep'/></source>"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.plugin->tag()->xml(), r.xml) << r.what;
    // A null tag is the sign that a reason has nothing valid to say. A caller has to test for it
    // before using the element, as Written does.
    EXPECT_EQ(Session::Reason(Session::Reason::InvalidCondition).tag(), nullptr);
}

// A copy equals its original, children included, whether or not the original came from a
// factory (one built by hand has none to find its children again).
TEST_F(JinglePlugins, CopiesKeepEveryFieldAndChild) {
    // These plugins serve as the reference for the whole test: copies, received plugins and copies
    // of those are all compared with them, so a field lost at any stage shows up.
    const PluginList built = jingletest::FullOffer();
    PluginList copies;
    for (const auto& p : built) {
        // Without a factory, clone cannot rebuild the children by parsing them again; it has to
        // copy them itself.
        EXPECT_EQ(p->factory(), nullptr);
        copies.push_back(p->clone());
    }
    EXPECT_EQ(jingletest::Fields(copies), jingletest::Fields(built));

    // Written and read back through the factory: the same fields, and so are the copies.
    std::string xml = "<jingle xmlns='urn:xmpp:jingle:1'>";
    // The tag is used without a test for null, so each plugin of the offer must be one that can be
    // written.
    for (const auto& p : built) xml += p->tag()->xml();
    const PluginList received = Read(xml + "</jingle>");
    EXPECT_EQ(jingletest::Fields(received), jingletest::Fields(built));
    PluginList receivedCopies;
    for (const auto& p : received) {
        // A received plugin keeps a pointer to the fixture's factory and does not own it. The
        // factory must therefore outlive the plugins, which holds here because the lists are
        // locals of the test body.
        EXPECT_EQ(p->factory(), &factory);
        receivedCopies.push_back(p->clone());
        // The copy must carry the factory pointer on, or it would no longer be able to parse
        // children as its original can.
        EXPECT_EQ(receivedCopies.back()->factory(), &factory);
    }
    // Comparing with the built plugins, not the received ones, keeps one reference for both lists.
    EXPECT_EQ(jingletest::Fields(receivedCopies), jingletest::Fields(built));

    // A new instance made from a received plugin parses its children with the same factory.
    auto element = received.front()->tag();
    // The element was written by the received plugin itself, so the new instance is given the same
    // children to parse.
    auto again = received.front()->newInstance(element.get());
    // Only the number of children is compared, which is enough to show that the factory was passed
    // on: a instance unable to parse them would hold fewer.
    EXPECT_EQ(again->plugins().size(), received.front()->plugins().size());
}

}  // namespace

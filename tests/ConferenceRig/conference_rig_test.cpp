// The conference rig itself: bots meet through the focus and bridge stand-in, the bridge forwards
// their media unchanged, and its Jingle, bridge channel and server components say what the
// client's conference code reads. What crosses is read from the stand-in's and the bots' records.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "conference-rig/ConferenceRig.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace std::chrono_literals;
using confrig::BotOptions;
using confrig::ConferenceRig;

const char* kJingle = "urn:xmpp:jingle:1";
const char* kRtp = "urn:xmpp:jingle:apps:rtp:1";
const char* kIce = "urn:xmpp:jingle:transports:ice-udp:1";
const char* kSsma = "urn:xmpp:jingle:apps:rtp:ssma:0";

// The SSRCs a bot sends, from its own record.
struct Sent {
    uint32_t audio = 0;
    uint32_t video = 0;
};

Sent SentBy(ConferenceRig& rig, const std::string& bot) {
    Json::Value e;
    EXPECT_TRUE(rig.WaitForBot(bot, [](const Json::Value& v) { return v["event"] == "answered"; }, confrig::kRigWait, &e))
        << bot << " never answered the focus\n"
        << rig.Logs();
    return {e["audio_ssrc"].asUInt(), e["video_ssrc"].asUInt()};
}

// `receiver` decodes the stream of `ssrc`: a colour near `rgb`, or a tone near `hz`.
bool DecodesColour(ConferenceRig& rig, const std::string& receiver, uint32_t ssrc, int r, int g, int b) {
    return rig.WaitForBot(
        receiver,
        [&](const Json::Value& e) {
            if (e["event"] != "decoded") return false;
            const Json::Value& s = e["streams"][std::to_string(ssrc)];
            if (!s.isObject() || !s["rgb"].isArray() || s["frames"].asInt() < 5) return false;
            return std::abs(s["rgb"][0].asInt() - r) < 24 && std::abs(s["rgb"][1].asInt() - g) < 24 &&
                   std::abs(s["rgb"][2].asInt() - b) < 24;
        },
        confrig::kRigWait);
}

bool DecodesTone(ConferenceRig& rig, const std::string& receiver, uint32_t ssrc, int hz) {
    return rig.WaitForBot(
        receiver,
        [&](const Json::Value& e) {
            if (e["event"] != "decoded") return false;
            const Json::Value& s = e["streams"][std::to_string(ssrc)];
            return s.isObject() && s["frames"].asInt() >= 10 && std::abs(s["hz"].asInt() - hz) <= hz / 20;
        },
        confrig::kRigWait);
}

bool JingleWith(const Json::Value& e, const std::string& action, uint32_t ssrc) {
    return e["event"] == "jingle" && e["action"] == action &&
           e["xml"].asString().find("ssrc=\"" + std::to_string(ssrc) + "\"") != std::string::npos;
}

const gloox::Tag* Child(const gloox::Tag* t, const std::string& name, const std::string& ns) {
    if (!t) return nullptr;
    for (const gloox::Tag* c : t->children())
        if (c->name() == name && c->xmlns() == ns) return c;
    return nullptr;
}

const gloox::Tag* Content(const gloox::Tag* jingle, const std::string& name) {
    for (const gloox::Tag* c : jingle->children())
        if (c->name() == "content" && c->xmlns() == kJingle && c->findAttribute("name") == name) return c;
    return nullptr;
}

class ConferenceRigTest : public ::testing::Test {
protected:
    ConferenceRig rig{{.accounts = {"alice", "bob", "carol", "dave"}}};
};

TEST_F(ConferenceRigTest, BotsMeetAndEachDecodesTheOthersForwardedMediaWithItsSsrcs) {
    rig.AddBot({.user = "alice", .colour = "ff0000", .tone = 440});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    const Sent alice = SentBy(rig, "alice");
    const Sent bob = SentBy(rig, "bob");
    EXPECT_TRUE(DecodesColour(rig, "alice", bob.video, 0, 0, 255)) << rig.Logs();
    EXPECT_TRUE(DecodesTone(rig, "alice", bob.audio, 880));
    EXPECT_TRUE(DecodesColour(rig, "bob", alice.video, 255, 0, 0));
    EXPECT_TRUE(DecodesTone(rig, "bob", alice.audio, 440));

    // A third: its session-initiate names both others' sources; they learn of its own by source-add.
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 660});
    EXPECT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& e) {
        return JingleWith(e, "session-initiate", alice.video) && JingleWith(e, "session-initiate", bob.audio);
    }));
    const Sent carol = SentBy(rig, "carol");
    for (const char* other : {"alice", "bob"})
        EXPECT_TRUE(rig.WaitForBot(other, [&](const Json::Value& e) { return JingleWith(e, "source-add", carol.video); }))
            << other;
    EXPECT_TRUE(DecodesColour(rig, "alice", carol.video, 0, 255, 0));
    EXPECT_TRUE(DecodesColour(rig, "carol", bob.video, 0, 0, 255));
    EXPECT_TRUE(DecodesTone(rig, "carol", alice.audio, 440));

    // One leaves: the others are told by source-remove.
    ASSERT_TRUE(rig.BotCommand("bob", "leave"));
    for (const char* other : {"alice", "carol"})
        EXPECT_TRUE(rig.WaitForBot(other, [&](const Json::Value& e) { return JingleWith(e, "source-remove", bob.video); }))
            << other;
}

// Everything the client's Jingle-to-SDP conversion reads is in the focus's offer.
TEST_F(ConferenceRigTest, SessionInitiateCarriesEveryElementTheClientReads) {
    rig.AddBot({.user = "alice"});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    const Sent alice = SentBy(rig, "alice");
    SentBy(rig, "bob");
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 660});
    Json::Value e;
    ASSERT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& v) { return JingleWith(v, "session-initiate", alice.video); },
                               confrig::kRigWait, &e));
    const auto jingle = xmpprig::ParseXml(e["xml"].asString());
    ASSERT_TRUE(jingle);
    EXPECT_FALSE(jingle->findAttribute("sid").empty());
    EXPECT_EQ(Child(jingle.get(), "bridge-session", "http://jitsi.org/protocol/focus") != nullptr, true);
    const gloox::Tag* group = Child(jingle.get(), "group", "urn:xmpp:jingle:apps:grouping:0");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->findAttribute("semantics"), "BUNDLE");
    EXPECT_EQ(group->children().size(), 3u);

    struct Row {
        const char* content;
        const char* what;
        std::function<bool(const gloox::Tag*)> holds;
    };
    auto description = [](const gloox::Tag* c) { return Child(c, "description", kRtp); };
    auto transport = [](const gloox::Tag* c) { return Child(c, "transport", kIce); };
    auto payload = [&](const gloox::Tag* c, const std::string& name) -> const gloox::Tag* {
        const gloox::Tag* d = description(c);
        if (!d) return nullptr;
        for (const gloox::Tag* p : d->children())
            if (p->name() == "payload-type" && p->findAttribute("name") == name) return p;
        return nullptr;
    };
    auto source = [&](const gloox::Tag* c, uint32_t ssrc) -> const gloox::Tag* {
        const gloox::Tag* d = description(c);
        if (!d) return nullptr;
        for (const gloox::Tag* s : d->children())
            if (s->name() == "source" && s->xmlns() == kSsma && s->findAttribute("ssrc") == std::to_string(ssrc)) return s;
        return nullptr;
    };
    auto parameter = [](const gloox::Tag* s, const std::string& name) {
        if (s)
            for (const gloox::Tag* p : s->children())
                if (p->name() == "parameter" && p->findAttribute("name") == name) return p->findAttribute("value");
        return std::string();
    };
    const std::vector<Row> rows = {
        {"audio", "senders both", [](const gloox::Tag* c) { return c->findAttribute("senders") == "both"; }},
        {"audio", "media audio", [&](const gloox::Tag* c) { return description(c)->findAttribute("media") == "audio"; }},
        {"audio", "rtcp-mux", [&](const gloox::Tag* c) { return Child(description(c), "rtcp-mux", kRtp) != nullptr; }},
        {"audio", "opus/48000/2",
         [&](const gloox::Tag* c) {
             const gloox::Tag* p = payload(c, "opus");
             return p && p->findAttribute("clockrate") == "48000" && p->findAttribute("channels") == "2" &&
                    !p->findAttribute("id").empty();
         }},
        {"audio", "opus parameters", [&](const gloox::Tag* c) { return parameter(payload(c, "opus"), "useinbandfec") == "1"; }},
        {"audio", "source with msid and cname",
         [&](const gloox::Tag* c) {
             const gloox::Tag* s = source(c, alice.audio);
             return s && parameter(s, "msid") == "alice alice-a0" && !parameter(s, "cname").empty();
         }},
        {"video", "VP8 with rtcp-fb nack pli",
         [&](const gloox::Tag* c) {
             const gloox::Tag* p = payload(c, "VP8");
             if (!p || p->findAttribute("clockrate") != "90000") return false;
             for (const gloox::Tag* fb : p->children())
                 if (fb->name() == "rtcp-fb" && fb->findAttribute("type") == "nack" && fb->findAttribute("subtype") == "pli")
                     return true;
             return false;
         }},
        {"video", "source named, typed and owned",
         [&](const gloox::Tag* c) {
             const gloox::Tag* s = source(c, alice.video);
             const gloox::Tag* info = Child(s, "ssrc-info", "http://jitsi.org/jitmeet");
             return s && s->findAttribute("name") == "alice-v0" && parameter(s, "msid") == "alice alice-v0" && info &&
                    info->findAttribute("owner") == rig.room() + "/alice";
         }},
        {"data", "application description", [&](const gloox::Tag* c) { return description(c)->findAttribute("media") == "application"; }},
        {"data", "sctpmap number",
         [&](const gloox::Tag* c) {
             const gloox::Tag* s = Child(transport(c), "sctpmap", "urn:xmpp:jingle:transports:dtls-sctp:1");
             return s && s->findAttribute("number") == "5000";
         }},
    };
    for (const Row& row : rows) {
        const gloox::Tag* c = Content(jingle.get(), row.content);
        ASSERT_TRUE(c) << row.content;
        EXPECT_TRUE(row.holds(c)) << row.content << ": " << row.what;
    }
    // Every content's transport: credentials, a DTLS fingerprint offered as actpass, and
    // loopback host candidates with every attribute the client converts.
    for (const char* name : {"audio", "video", "data"}) {
        const gloox::Tag* t = transport(Content(jingle.get(), name));
        ASSERT_TRUE(t) << name;
        EXPECT_FALSE(t->findAttribute("ufrag").empty()) << name;
        EXPECT_FALSE(t->findAttribute("pwd").empty()) << name;
        const gloox::Tag* fp = Child(t, "fingerprint", "urn:xmpp:jingle:apps:dtls:0");
        ASSERT_TRUE(fp) << name;
        EXPECT_EQ(fp->findAttribute("hash"), "sha-256");
        EXPECT_EQ(fp->findAttribute("setup"), "actpass");
        EXPECT_EQ(fp->cdata().size(), 95u) << "32 colon-separated hex pairs";
        const gloox::Tag* candidate = Child(t, "candidate", kIce);
        ASSERT_TRUE(candidate) << name;
        for (const char* a : {"component", "foundation", "generation", "id", "ip", "network", "port", "priority", "protocol", "type"})
            EXPECT_FALSE(candidate->findAttribute(a).empty()) << name << " candidate " << a;
        EXPECT_EQ(candidate->findAttribute("ip"), "127.0.0.1");
    }
}

// What a bot and the stand-in did about a bot's bridge channel: the bot's events but its
// media, and the stand-in's channel openings and bridge messages to and from it.
std::string ChannelTrail(ConferenceRig& rig, const std::string& user) {
    std::string out = "--- " + user + "'s events\n";
    for (const auto& e : rig.BotEvents(user)) {
        const std::string event = e["event"].asString();
        if (event != "decoded" && event != "level" && event != "rtp") out += Json::FastWriter().write(e);
    }
    out += "--- the stand-in's channels\n";
    for (const auto& e : rig.StandInEvents()) {
        const std::string kind = e["kind"].asString();
        if (kind == "channel-open" || kind == "bridge-out" || kind == "bridge-in" || kind == "session-active")
            out += Json::FastWriter().write(e);
    }
    return out;
}

// The bridge channel, on the data channel and on the TLS WebSocket: hello, pings between
// endpoints with "from" written by the bridge, the dominant speaker following the tones, and
// height 0 stopping a source. The stand-in's webrtcbin opens a channel of its own as soon as
// the association is up, mostly just after the client asked for its channel; on a busy
// machine it comes first, and the client still asks for the one that carries the messages.
struct ChannelRow {
    const char* name;
    bool webSocket;
    bool afterBridge;  // the clients ask for their channel once the bridge's is open
};

class BridgeChannelTest : public ::testing::TestWithParam<ChannelRow> {
protected:
    ConferenceRig rig{{.accounts = {"alice", "bob"}, .webSocket = GetParam().webSocket}};
};

INSTANTIATE_TEST_SUITE_P(Transports, BridgeChannelTest,
                         ::testing::Values(ChannelRow{"DataChannel", false, false},
                                           ChannelRow{"DataChannelAfterTheBridges", false, true},
                                           ChannelRow{"WebSocket", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BridgeChannelTest, PingsSpeakerAndConstraints) {
    const std::string via = GetParam().webSocket ? "websocket" : "data-channel";
    std::vector<std::string> order;
    if (GetParam().afterBridge) order.push_back("--channel-after-bridge");
    rig.AddBot({.user = "alice", .colour = "ff0000", .tone = 440, .extraArgs = order});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880, .silent = true, .extraArgs = order});
    const Sent alice = SentBy(rig, "alice");
    const Sent bob = SentBy(rig, "bob");
    auto hello = [&](const Json::Value& e) {
        return e["event"] == "bridge" && e["message"]["colibriClass"] == "ServerHello" && e["via"] == via;
    };
    ASSERT_TRUE(rig.WaitForBot("alice", hello, confrig::kRigWait)) << rig.Logs() << ChannelTrail(rig, "alice");
    ASSERT_TRUE(rig.WaitForBot("bob", hello, confrig::kRigWait)) << rig.Logs() << ChannelTrail(rig, "bob");
    if (GetParam().afterBridge) {
        // The order the row is for: each client saw the bridge's channel open before its own.
        for (const char* user : {"alice", "bob"}) {
            Json::Value first;
            ASSERT_TRUE(rig.WaitForBot(user, [](const Json::Value& e) { return e["event"] == "channel-open"; }, confrig::kRigWait, &first));
            EXPECT_EQ(first["label"], "bridge") << user;
        }
    }
    ASSERT_TRUE(DecodesColour(rig, "bob", alice.video, 255, 0, 0));

    // A ping with a forged sender: the bridge writes the real one; the answer comes back.
    ASSERT_TRUE(rig.BotCommand("alice", R"(json {"colibriClass":"EndpointMessage","to":"","from":"mallory","msgPayload":{"type":"e2e-ping-request","id":7}})"));
    EXPECT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) {
        return e["event"] == "bridge" && e["via"] == via && e["message"]["msgPayload"]["type"] == "e2e-ping-request" &&
               e["message"]["msgPayload"]["id"] == 7 && e["message"]["from"] == "alice";
    }));
    EXPECT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& e) {
        return e["event"] == "bridge" && e["via"] == via && e["message"]["msgPayload"]["type"] == "e2e-ping-response" &&
               e["message"]["msgPayload"]["id"] == 7 && e["message"]["from"] == "bob";
    }));

    // Statistics go to the others with the sender the bridge knows.
    EXPECT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) {
        return e["event"] == "bridge" && e["via"] == via && e["message"]["colibriClass"] == "EndpointStats" &&
               e["message"]["from"] == "alice";
    }));

    // The speaker follows the tones: alice alone sounds, then only bob.
    auto speaker = [](const std::string& who) {
        return [who](const Json::Value& e) {
            return e["event"] == "bridge" && e["message"]["colibriClass"] == "DominantSpeakerEndpointChangeEvent" &&
                   e["message"]["dominantSpeakerEndpoint"] == who;
        };
    };
    EXPECT_TRUE(rig.WaitForBot("bob", speaker("alice"), confrig::kRigWait));
    const size_t mark = rig.BotEvents("bob").size();
    ASSERT_TRUE(rig.BotCommand("alice", "tone off"));
    ASSERT_TRUE(rig.BotCommand("bob", "tone on"));
    EXPECT_TRUE(rig.WaitForBot("bob", speaker("bob"), confrig::kRigWait, nullptr, mark));

    // Height 0 for alice's camera: bob's bridge stops forwarding it within a second.
    ASSERT_TRUE(rig.BotCommand("bob", R"(json {"colibriClass":"ReceiverVideoConstraints","constraints":{"alice-v0":{"maxHeight":0}}})"));
    Json::Value forwarded;
    ASSERT_TRUE(rig.WaitForBot(
        "bob",
        [](const Json::Value& e) {
            return e["event"] == "bridge" && e["message"]["colibriClass"] == "ForwardedSources" &&
                   e["message"]["forwardedSources"].size() == 0;
        },
        confrig::kRigWait, &forwarded));
    EXPECT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) {
        return e["event"] == "bridge" && e["message"]["colibriClass"] == "SenderSourceConstraints" &&
               e["message"]["sourceName"] == "alice-v0" && e["message"]["maxHeight"] == 0;
    }));
    // Stopped: what bob decoded of alice's camera 1 s after the answer is all he gets (by his
    // own clock, one second later), while her voice still comes.
    const double t0 = forwarded["t"].asDouble();
    const std::string video = std::to_string(alice.video), audio = std::to_string(alice.audio);
    Json::Value first, second;
    ASSERT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) { return e["event"] == "decoded" && e["t"].asDouble() >= t0 + 1.0; },
                               confrig::kRigWait, &first));
    ASSERT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) { return e["event"] == "decoded" && e["t"].asDouble() >= t0 + 2.0; },
                               confrig::kRigWait, &second));
    EXPECT_EQ(first["streams"][video]["frames"].asInt(), second["streams"][video]["frames"].asInt());
    EXPECT_LT(first["streams"][audio]["frames"].asInt(), second["streams"][audio]["frames"].asInt());
    (void)bob;
}

}  // namespace

namespace {

// The focus's own duties: the first participant moderates, a moderator's mute reaches its
// target with the actor, phone dial requests are answered, a participant whose media stops is
// reported inactive to the others after 3 s and active again, and a transport-replace moves a
// participant to a new transport that carries the same streams.
TEST_F(ConferenceRigTest, FocusModeratesMutesDialsReportsAndReplacesTransports) {
    rig.AddBot({.user = "alice"});
    EXPECT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& e) {
        return e["event"] == "presence" && e["sender"] == rig.room() + "/alice" && e["affiliation"] == "owner" &&
               e["role"] == "moderator";
    }));
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    const Sent alice = SentBy(rig, "alice");
    SentBy(rig, "bob");
    ASSERT_TRUE(DecodesColour(rig, "bob", alice.video, 255, 0, 0)) << rig.Logs();

    ASSERT_TRUE(rig.BotCommand("alice", "mute bob"));
    EXPECT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) {
        return e["event"] == "muted-by-focus" && e["actor"] == rig.room() + "/alice" && e["muted"] == "true" &&
               e["sender"] == rig.room() + "/focus";
    }));

    ASSERT_TRUE(rig.BotCommand("alice", "iq focus.localhost <dial xmlns='urn:xmpp:rayo:1' to='+15550100' from='fromnumber'>"
                                        "<header name='JvbRoomName' value='" + rig.room() + "'/></dial>"));
    Json::Value dial;
    ASSERT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) { return e["event"] == "iq-reply" && e["to"] == "focus.localhost"; },
                               confrig::kRigWait, &dial));
    EXPECT_EQ(dial["type"], "result");
    EXPECT_NE(dial["xml"].asString().find("urn:xmpp:rayo:1"), std::string::npos) << dial["xml"];

    auto connectivity = [](const char* active) {
        return [active](const Json::Value& e) {
            return e["event"] == "bridge" && e["message"]["colibriClass"] == "EndpointConnectivityStatusChangeEvent" &&
                   e["message"]["endpoint"] == "alice" && e["message"]["active"] == active;
        };
    };
    // The bridge tells of alice's silence over bob's bridge channel, which may open after his
    // media flows on a busy machine: a message sent before it opens is lost, as a bridge's is.
    ASSERT_TRUE(rig.WaitForBot("bob", [](const Json::Value& e) {
        return e["event"] == "bridge" && e["message"]["colibriClass"] == "ServerHello";
    }));
    ASSERT_NE(rig.Control(R"({"cmd":"drop-media","nick":"alice"})"), "");
    Json::Value inactive;
    EXPECT_TRUE(rig.WaitForBot("bob", connectivity("false"), confrig::kRigWait, &inactive)) << rig.Logs();
    ASSERT_NE(rig.Control(R"({"cmd":"drop-media","nick":"alice","on":false})"), "");
    EXPECT_TRUE(rig.WaitForBot("bob", connectivity("true")));

    const size_t mark = rig.BotEvents("bob").size();
    ASSERT_NE(rig.Control(R"({"cmd":"transport-replace","nick":"bob"})"), "");
    EXPECT_TRUE(rig.WaitForBot("bob", [](const Json::Value& e) { return e["event"] == "answered" && e["action"] == "transport-accept"; },
                               confrig::kRigWait, nullptr, mark));
    Json::Value after;
    ASSERT_TRUE(rig.WaitForBot("bob", [](const Json::Value& e) { return e["event"] == "connected"; }, confrig::kRigWait, &after,
                               mark));
    // The new transport's peer decodes alice's stream afresh, under the same SSRC.
    EXPECT_TRUE(rig.WaitForBot(
        "bob",
        [&](const Json::Value& e) { return e["event"] == "stream" && e["ssrc"].asUInt() == alice.video; },
        confrig::kRigWait, nullptr, mark));
}

}  // namespace

namespace {

// Last-N 1: each receiver is told its one endpoint, and the video of the others stops, their
// voices still flow.
TEST_F(ConferenceRigTest, LastNOneForwardsOneVideo) {
    rig.AddBot({.user = "alice"});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    SentBy(rig, "alice");
    const Sent bob = SentBy(rig, "bob");
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 660});
    const Sent carol = SentBy(rig, "carol");
    ASSERT_TRUE(DecodesColour(rig, "alice", carol.video, 0, 255, 0)) << rig.Logs();
    ASSERT_TRUE(DecodesColour(rig, "alice", bob.video, 0, 0, 255));
    const size_t mark = rig.BotEvents("alice").size();
    ASSERT_NE(rig.Control(R"({"cmd":"last-n","n":1})"), "");
    Json::Value told;
    ASSERT_TRUE(rig.WaitForBot(
        "alice",
        [](const Json::Value& e) {
            return e["event"] == "bridge" && e["message"]["colibriClass"] == "LastNEndpointsChangeEvent" &&
                   e["message"]["lastNEndpoints"].size() == 1 && e["message"]["lastNEndpoints"][0] == "bob";
        },
        confrig::kRigWait, &told, mark));
    const double t0 = told["t"].asDouble();
    Json::Value first, second;
    ASSERT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& e) { return e["event"] == "decoded" && e["t"].asDouble() >= t0 + 1.0; },
                               confrig::kRigWait, &first));
    ASSERT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& e) { return e["event"] == "decoded" && e["t"].asDouble() >= t0 + 2.0; },
                               confrig::kRigWait, &second));
    auto frames = [](const Json::Value& e, uint32_t ssrc) { return e["streams"][std::to_string(ssrc)]["frames"].asInt(); };
    EXPECT_EQ(frames(first, carol.video), frames(second, carol.video)) << "carol's video still reaches alice";
    EXPECT_LT(frames(first, bob.video), frames(second, bob.video));
    EXPECT_LT(frames(first, carol.audio), frames(second, carol.audio));
}

}  // namespace

namespace {

// The bare receiver (--receive) sends nothing and decodes everyone; the others get no source
// of it.
TEST_F(ConferenceRigTest, BareReceiverDecodesEveryoneAndSendsNothing) {
    rig.AddBot({.user = "alice"});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    const Sent alice = SentBy(rig, "alice");
    const Sent bob = SentBy(rig, "bob");
    rig.AddBot({.user = "dave", .extraArgs = {"--receive"}});
    EXPECT_TRUE(DecodesColour(rig, "dave", alice.video, 255, 0, 0)) << rig.Logs();
    EXPECT_TRUE(DecodesColour(rig, "dave", bob.video, 0, 0, 255));
    EXPECT_TRUE(DecodesTone(rig, "dave", bob.audio, 880));
    Json::Value active;
    ASSERT_TRUE(rig.WaitForStandIn([](const Json::Value& e) { return e["kind"] == "session-active" && e["participant"] == "dave"; },
                                   confrig::kRigWait, &active));
    EXPECT_TRUE(active["sources"]["audio"].empty() && active["sources"]["video"].empty()) << active;
}

}  // namespace

namespace {

// --rewrite-ssrcs: each receiver gets the others' streams under SSRCs of its own, named in
// source maps; no source-add is sent.
TEST(ConferenceRigRewriting, StreamsArriveUnderMappedSsrcs) {
    ConferenceRig rig({.accounts = {"alice", "bob"}, .standInArgs = {"--rewrite-ssrcs"}});
    rig.AddBot({.user = "alice"});
    rig.AddBot({.user = "bob", .colour = "0000ff", .tone = 880});
    const Sent alice = SentBy(rig, "alice");
    SentBy(rig, "bob");
    auto mapped = [&](const char* cls, const std::string& source) {
        Json::Value map;
        EXPECT_TRUE(rig.WaitForBot(
            "bob",
            [&](const Json::Value& e) {
                if (e["event"] != "bridge" || e["message"]["colibriClass"] != cls) return false;
                for (const auto& m : e["message"]["mappedSources"])
                    if (m["source"] == source && m["owner"] == "alice") {
                        map = m;
                        return true;
                    }
                return false;
            },
            confrig::kRigWait))
            << cls << "\n"
            << rig.Logs();
        return static_cast<uint32_t>(std::stoul(map["ssrc"].asString().empty() ? "0" : map["ssrc"].asString()));
    };
    const uint32_t video = mapped("VideoSourcesMap", "alice-v0");
    const uint32_t audio = mapped("AudioSourcesMap", "alice-a0");
    EXPECT_NE(video, alice.video);
    EXPECT_NE(audio, alice.audio);
    EXPECT_TRUE(DecodesColour(rig, "bob", video, 255, 0, 0));
    EXPECT_TRUE(DecodesTone(rig, "bob", audio, 440));
    EXPECT_TRUE(rig.Decoded("bob")[std::to_string(alice.video)].isNull()) << "the original SSRC reached bob";
    for (const auto& e : rig.StandInEvents()) EXPECT_NE(e["action"], "source-add") << e;
}

}  // namespace

namespace {

// A participant's trickled candidates (transport-info to room/focus) reach its bridge peer as
// the lines a browser gives its own: a TCP candidate keeps its TCP type (libnice reads one
// without as simultaneous-open), a UDP one carries none.
TEST_F(ConferenceRigTest, TrickledCandidatesReachTheBridge) {
    rig.AddBot({.user = "alice"});
    rig.AddBot({.user = "bob"});
    SentBy(rig, "alice");
    Json::Value jingle;
    ASSERT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) { return e["event"] == "jingle" && e["action"] == "session-initiate"; },
                               confrig::kRigWait, &jingle));
    const auto parsed = xmpprig::ParseXml(jingle["xml"].asString());
    ASSERT_TRUE(parsed);
    const std::string sid = parsed->findAttribute("sid");
    struct Case {
        const char* attributes;
        const char* line;
    };
    const Case cases[] = {
        {"foundation='9' ip='127.0.0.1' port='40000' priority='100' protocol='udp' type='host'",
         "candidate:9 1 udp 100 127.0.0.1 40000 typ host"},
        {"foundation='10' ip='127.0.0.1' port='40001' priority='90' protocol='tcp' tcptype='passive' type='host'",
         "candidate:10 1 tcp 90 127.0.0.1 40001 typ host tcptype passive"},
        {"foundation='11' ip='127.0.0.1' port='9' priority='80' protocol='tcp' tcptype='active' type='host'",
         "candidate:11 1 tcp 80 127.0.0.1 9 typ host tcptype active"},
        // A type on a UDP candidate means nothing and is not passed on.
        {"foundation='12' ip='127.0.0.1' port='40002' priority='70' protocol='udp' tcptype='passive' type='host'",
         "candidate:12 1 udp 70 127.0.0.1 40002 typ host"},
    };
    std::string candidates;
    for (const Case& c : cases)
        candidates += std::string("<candidate component='1' generation='0' network='0' id='t") + std::to_string(&c - cases) +
                      "' " + c.attributes + "/>";
    ASSERT_TRUE(rig.BotCommand("alice", "raw <iq xmlns='jabber:client' type='set' id='trickle1' to='" + rig.room() +
                                            "/focus'><jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='" + sid +
                                            "'><content creator='initiator' name='audio'><transport "
                                            "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'>" +
                                            candidates + "</transport></content></jingle></iq>"));
    for (const Case& c : cases)
        EXPECT_TRUE(rig.WaitForStandIn([&](const Json::Value& e) {
            return e["kind"] == "candidate-added" && e["participant"] == "alice" && e["candidate"] == c.line;
        })) << c.line << "\n"
            << rig.Logs();
    // Each as it was sent: nothing else reached alice's bridge peer from this transport-info.
    for (const auto& e : rig.StandInEvents()) {
        if (e["kind"] != "candidate-added" || e["participant"] != "alice") continue;
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return e["candidate"] == c.line; }))
            << e;
    }
}

}  // namespace

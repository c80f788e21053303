// alice's network goes away and comes back while she chats with bob and is in a call with
// him: her zumi runs in a network of its own (NetworkCut.h), bob's zumi, Prosody and the web
// service in the test's. Both are driven through their local APIs; carol, a contact of
// alice's, watches her presence as any contact's client is told it. Each cut beside a control
// that must hold: the call established and the chat working before it.
// A short cut (8 s, shorter than the client's dead-line check): the call lives on, and the
// messages either side sent meanwhile arrive once each, in order.
// A long one (past the ping check and the call's reconnect window): the call ends on both
// sides with its cause, alice's zumi signs back in by itself once the network is back, and
// still nothing is lost or doubled. Beside them, with no cut: bob's zumi frozen and continued,
// and a call whose media loses a tenth of its packets at bob.
#include <arpa/inet.h>
#include <gloox/jid.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "process/CallRig.h"
#include "process/NetworkCut.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace networkcut {

using namespace zumiproc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One local program's connection to a zumi's API; what it heard is kept for a failure's text.
class ApiProgram {
public:
    explicit ApiProgram(const Home& home) {
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        EXPECT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        stream_ = std::make_unique<zumi_test::ApiStream>(fd);
    }
    void Command(std::initializer_list<std::pair<const char*, Json::Value>> members) {
        Json::Value command(Json::objectValue);
        for (const auto& [name, member] : members) command[name] = member;
        command["type"] = "command";
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        stream_->Write(Json::writeString(builder, command));
    }
    // Everything heard so far, without waiting longer than `limit` for more.
    const std::vector<Json::Value>& Hear() {
        for (auto& m : stream_->Available()) {
            text_ += m.toStyledString();
            heard_.push_back(std::move(m));
        }
        return heard_;
    }
    // How often a notification `name` whose `key` is `value` was heard.
    size_t Count(const std::string& name, const std::string& key, const std::string& value) {
        size_t n = 0;
        for (const auto& m : Hear())
            if (m["notification"] == name && m[key] == value) ++n;
        return n;
    }
    // True once such a notification was heard (bounded).
    bool WaitFor(const std::string& name, const std::string& key, const std::string& value,
                 std::chrono::milliseconds limit) {
        return callrig::WaitUntil([&] { return Count(name, key, value) > 0; }, limit);
    }
    // The texts received, in the order they came.
    std::vector<std::string> Received() {
        std::vector<std::string> texts;
        for (const auto& m : Hear())
            if (m["notification"] == "text received") texts.push_back(m["text"].asString());
        return texts;
    }
    const std::string& Heard() const { return text_; }
    friend std::string EndReason(ApiProgram& program, const std::string& target) {
        for (const auto& m : program.Hear())
            if (m["notification"] == "call ended" && m["target"] == target) return m["reason"].asString();
        return "<none>";
    }

private:
    std::unique_ptr<zumi_test::ApiStream> stream_;
    std::vector<Json::Value> heard_;
    std::string text_;
};

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (auto& t : texts) out += "[" + t + "] ";
    return out;
}

// `texts` holds each of `wanted` exactly once, in that order among themselves.
::testing::AssertionResult OnceEachInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    std::vector<std::string> seen;
    for (auto& t : texts)
        for (auto& w : wanted)
            if (t == w) seen.push_back(t);
    if (seen == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted " << Joined(wanted) << "got " << Joined(seen);
}

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count() / 1000.0;
}

// The lines of `log` after its first `from` characters that hold `marker`.
std::string LinesWith(const std::string& log, size_t from, const std::string& marker) {
    std::string out;
    for (size_t at = log.find(marker, from); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t start = log.rfind('\n', at) + 1, end = log.find('\n', at);
        out += log.substr(start, end - start) + "\n";
        if (end == std::string::npos) break;
    }
    return out;
}
std::string CallLines(const std::string& log, size_t from) { return LinesWith(log, from, "change callstate"); }
std::string IceLines(const std::string& log, size_t from) { return LinesWith(log, from, "ice_conn_state"); }

// True once the call with `peer` ("bob/") ended in the log after `from` (bounded); each side
// also logs a call of its own address.
bool WaitForCallEnd(const Home& home, size_t from, const std::string& peer, std::chrono::milliseconds limit) {
    return callrig::WaitUntil(
        [&] {
            std::istringstream lines(LinesWith(ReadLog(home.Log()), from, "to CALL_STATE_ENDED"));
            for (std::string line; std::getline(lines, line);)
                if (line.find(peer) != std::string::npos) return true;
            return false;
        },
        limit);
}

// What a contact's client was told of `bare` last: available unless an unavailable came last.
class PresenceWatch {
public:
    PresenceWatch(xmpprig::XmppTestClient& client, std::string bare) : client_(client), bare_(std::move(bare)) {}
    // Takes what came; true while the last word was available.
    bool Available() {
        while (auto t = client_.WaitFor(
                   [&](const gloox::Tag& s) {
                       return s.name() == "presence" && gloox::JID(s.findAttribute("from")).bare() == bare_;
                   },
                   0ms)) {
            available_ = t->findAttribute("type") != "unavailable";
            if (!available_) ++losses_;
        }
        return available_;
    }
    int Losses() const { return losses_; }

private:
    xmpprig::XmppTestClient& client_;
    std::string bare_;
    bool available_ = true;
    int losses_ = 0;
};

enum class Cut {
    kShort,       // alice's network, for 15 s
    kLong,        // alice's network, past the call's reconnect window
    kFrozenPeer,  // no network cut: bob's zumi stopped (SIGSTOP) for 40 s and continued, as a laptop sleeps
    kLossyMedia,  // no network cut: bob's zumi drops 10 % of the media it receives (its loss simulation) for 20 s
};

// The state the newest call-state line of `log` gives the call with `peer` ("bob/"), empty
// when none does.
std::string CallState(const std::string& log, const std::string& peer) {
    std::istringstream lines(LinesWith(log, 0, "change callstate from"));
    std::string state;
    for (std::string line; std::getline(lines, line);) {
        const size_t to = line.find(" to CALL_STATE_");
        if (line.find(peer) == std::string::npos || to == std::string::npos) continue;
        const size_t end = line.find(' ', to + 4);
        state = line.substr(to + 4, end == std::string::npos ? std::string::npos : end - to - 4);
        while (!state.empty() && (state.back() == '\r' || state.back() == ' ')) state.pop_back();
    }
    return state;
}

void RunNetworkCut(Cut kind) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    NetworkCut network;
    ASSERT_TRUE(network.Error().empty()) << network.Error();

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"carol", "Carol-Pw-9"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; "
                                                   "bob = { alice = \"both\" }; carol = { alice = \"both\" } }"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    ASSERT_TRUE(network.Relay(prosody.c2sPort()) && network.Relay(service.web.Port()));

    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.insert(bobArgs.end(), {"-tcp_api", "-auto_accept"});
    if (kind == Cut::kLossyMedia) bobArgs.insert(bobArgs.end(), {"-simulate_receive_loss", "0.1"});
    // The call's reconnect window (one and a half connect time-outs; 450 s by default) short
    // enough for the long cut to outlast it on both sides.
    const std::string connectTimeout = "ZUMI_TEST_CONNECT_TIMEOUT_MS=15000";
    std::vector<std::string> bobEnv = service.Environment(71);
    bobEnv.push_back(connectTimeout);
    Child bobZumi(bobHome, bobArgs, bobEnv);
    Home aliceHome;
    std::vector<std::string> aliceArgs = service.Arguments("alice", "Alice-Pw-9");
    aliceArgs.push_back("-tcp_api");
    std::vector<std::string> aliceEnv = service.Environment(72);
    aliceEnv.push_back(connectTimeout);
    std::unique_ptr<Child> aliceZumi =
        network.Inside([&] { return std::make_unique<Child>(aliceHome, aliceArgs, aliceEnv); });
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Main window shown", 180s)) << aliceLog();
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << bobLog();
    auto alice = network.Inside([&] { return std::make_unique<ApiProgram>(aliceHome); });
    ApiProgram bob(bobHome);
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");
    const std::string aliceBare = "alice@" + domain;

    // Control: a message each way, and the call established on both sides.
    alice->Command({{"command", "send text"}, {"target", "bob"}, {"text", "a-before"}});
    bob.Command({{"command", "send text"}, {"target", "alice"}, {"text", "b-before"}});
    ASSERT_TRUE(bob.WaitFor("text received", "text", "a-before", 60s)) << bob.Heard() << bobLog();
    ASSERT_TRUE(alice->WaitFor("text received", "text", "b-before", 60s)) << alice->Heard() << aliceLog();
    alice->Command({{"command", "call"}, {"target", "bob"}});
    ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::EstablishedWith(aliceLog(), "bob") >= 1; }, 120s))
        << aliceLog();
    ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::EstablishedWith(bobLog(), "alice") >= 1; }, 120s)) << bobLog();
    const std::string connected = "XMPP: connected!!!";
    const size_t aliceConnects = callrig::Count(aliceLog(), connected);
    const size_t aliceFrom = aliceLog().size(), bobFrom = bobLog().size();
    PresenceWatch carolSees(carol, aliceBare);
    EXPECT_TRUE(carolSees.Available());

    if (kind == Cut::kFrozenPeer) {
        bobZumi.Signal(SIGSTOP);
    } else if (kind != Cut::kLossyMedia) {
        ASSERT_TRUE(network.Cut());
    }
    const auto cut = Clock::now();
    std::printf(kind == Cut::kFrozenPeer ? "bob's zumi stopped\n"
                : kind == Cut::kLossyMedia ? "the call runs with loss\n"
                                           : "alice's network cut\n");
    // Sent by each side during the cut.
    alice->Command({{"command", "send text"}, {"target", "bob"}, {"text", "a-during-1"}});
    bob.Command({{"command", "send text"}, {"target", "alice"}, {"text", "b-during-1"}});
    alice->Command({{"command", "send text"}, {"target", "bob"}, {"text", "a-during-2"}});
    bob.Command({{"command", "send text"}, {"target", "alice"}, {"text", "b-during-2"}});
    double aliceOffline = -1;
    if (kind == Cut::kShort) {
        // Held for 8 s with the messages underway at both ends: short of the ping check, which
        // gives a dead line up 10 to 20 s after it went quiet (a ping every 10 s on a quiet
        // line, 10 s for its answer; 16 s in the long walk).
        ASSERT_TRUE(callrig::WaitUntil([&] { return SecondsSince(cut) >= 8; }, 60s));
    } else if (kind == Cut::kLossyMedia) {
        EXPECT_NE(bobLog().find("loss_percent:10"), std::string::npos) << "the loss is simulated";
        ASSERT_TRUE(callrig::WaitUntil([&] { return SecondsSince(cut) >= 20; }, 60s));
    } else if (kind == Cut::kFrozenPeer) {
        // Long enough for alice's media path to give the frozen side up.
        ASSERT_TRUE(callrig::WaitUntil([&] { return SecondsSince(cut) >= 40; }, 90s));
    } else {
        // Past alice's dead-line check (a ping every 10 s on a quiet line, given up 10 s
        // later) and the call's reconnect window: her call ends by its rules, bob's too.
        EXPECT_TRUE(WaitForText(aliceHome.Log(), "XMPP: disconnecting due to lack of pong", 90s))
            << LastLinesOf(aliceLog(), 60);
        const double lineGiven = SecondsSince(cut);
        ASSERT_TRUE(WaitForCallEnd(aliceHome, aliceFrom, "bob/", 150s)) << CallLines(aliceLog(), aliceFrom);
        const double aliceEnded = SecondsSince(cut);
        EXPECT_TRUE(WaitForCallEnd(bobHome, bobFrom, "alice/", 150s)) << CallLines(bobLog(), bobFrom);
        std::printf("into the cut: alice gave the line up at %.1f s, her call ended at %.1f s, bob's at %.1f s\n",
                    lineGiven, aliceEnded, SecondsSince(cut));
        // What carol is told meanwhile: the server still holds alice's session (it learns
        // nothing of the cut until its own connection to her fails).
        if (!carolSees.Available()) aliceOffline = SecondsSince(cut);
    }
    if (kind == Cut::kFrozenPeer) {
        bobZumi.Signal(SIGCONT);
    } else if (kind != Cut::kLossyMedia) {
        ASSERT_TRUE(network.Restore());
    }
    const auto back = Clock::now();
    std::printf("fault over after %.1f s\n", SecondsSince(cut));
    double signedIn = 0;
    if (kind == Cut::kLong) {
        // Her zumi had given the old stream up: it signs in again by itself.
        EXPECT_TRUE(callrig::WaitUntil([&] { return callrig::Count(aliceLog(), connected) > aliceConnects; }, 90s))
            << LastLinesOf(aliceLog(), 80);
        signedIn = SecondsSince(back);
    }

    // Everything sent during the cut arrives once, in order; a message sent after it is the
    // fence behind which a resend would have shown.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return bob.Count("text received", "text", "a-during-2") > 0 &&
                   alice->Count("text received", "text", "b-during-2") > 0;
        },
        120s))
        << "bob: " << Joined(bob.Received()) << "\nalice: " << Joined(alice->Received()) << "\n"
        << LastLinesOf(aliceLog(), 80);
    const double caughtUp = SecondsSince(back);
    alice->Command({{"command", "send text"}, {"target", "bob"}, {"text", "a-after"}});
    bob.Command({{"command", "send text"}, {"target", "alice"}, {"text", "b-after"}});
    ASSERT_TRUE(bob.WaitFor("text received", "text", "a-after", 60s)) << bob.Heard();
    ASSERT_TRUE(alice->WaitFor("text received", "text", "b-after", 60s)) << alice->Heard();
    EXPECT_TRUE(OnceEachInOrder(bob.Received(), {"a-before", "a-during-1", "a-during-2", "a-after"}));
    EXPECT_TRUE(OnceEachInOrder(alice->Received(), {"b-before", "b-during-1", "b-during-2", "b-after"}));

    if (kind == Cut::kShort || kind == Cut::kLossyMedia) {
        // The call lived through it on both sides; where the media path noticed the cut, it
        // came back.
        for (const auto& side : {std::tuple{&aliceHome, "bob/", aliceFrom}, std::tuple{&bobHome, "alice/", bobFrom}}) {
            const Home* home = std::get<0>(side);
            const char* peer = std::get<1>(side);
            const size_t from = std::get<2>(side);
            const std::string log = ReadLog(home->Log());
            EXPECT_EQ(CallLines(log, from).find("CALL_STATE_ESTABLISHED to"), std::string::npos) << CallLines(log, from);
            const size_t lost = log.find("new_ice_conn_state: disconnected", from);
            if (lost != std::string::npos) {
                EXPECT_TRUE(callrig::WaitUntil(
                    [&] {
                        const std::string now = ReadLog(home->Log());
                        return now.find("new_ice_conn_state: connected", lost) != std::string::npos ||
                               now.find("new_ice_conn_state: completed", lost) != std::string::npos;
                    },
                    60s))
                    << peer << " " << IceLines(ReadLog(home->Log()), from);
            }
        }
        EXPECT_EQ(alice->Count("call ended", "target", "bob"), 0u) << alice->Heard();
        EXPECT_EQ(bob.Count("call ended", "target", "alice"), 0u) << bob.Heard();
        std::printf("%s: chat caught up %.1f s after the network came back; media path:\nalice %sbob %s",
                    kind == Cut::kShort ? "short cut" : "lossy media", caughtUp, IceLines(aliceLog(), aliceFrom).c_str(),
                    IceLines(bobLog(), bobFrom).c_str());
        alice->Command({{"command", "hangup"}, {"target", "bob"}});
        EXPECT_TRUE(bob.WaitFor("call ended", "target", "alice", 60s)) << bob.Heard();
    } else if (kind == Cut::kFrozenPeer) {
        // No ghost call: once settled, both sides have the call, or neither has.
        std::string aliceState, bobState;
        const bool agree = callrig::WaitUntil(
            [&] {
                aliceState = CallState(aliceLog(), "bob/");
                bobState = CallState(bobLog(), "alice/");
                return aliceState == bobState && (aliceState == "CALL_STATE_ESTABLISHED" || aliceState == "CALL_STATE_ENDED");
            },
            120s);
        EXPECT_TRUE(agree) << "alice: " << aliceState << ", bob: " << bobState << "\n"
                           << CallLines(aliceLog(), aliceFrom) << "--\n" << CallLines(bobLog(), bobFrom);
        std::printf("frozen peer: chat caught up %.1f s after bob's zumi went on; both calls %s %.1f s after\nalice %sbob %s",
                    caughtUp, aliceState.c_str(), SecondsSince(back), CallLines(aliceLog(), aliceFrom).c_str(),
                    CallLines(bobLog(), bobFrom).c_str());
        // bob's zumi did not drop a line that was only asleep.
        EXPECT_EQ(bobLog().find("XMPP: disconnecting due to lack of pong", bobFrom), std::string::npos)
            << LastLinesOf(bobLog(), 60);
    } else {
        // Each side was told why its call ended; alice signed back in without anyone's help.
        EXPECT_TRUE(alice->WaitFor("call ended", "target", "bob", 30s)) << alice->Heard();
        EXPECT_TRUE(bob.WaitFor("call ended", "target", "alice", 30s)) << bob.Heard();
        // Each side's local program is told why (an answered call whose connection did not
        // come back once said nothing).
        EXPECT_EQ(EndReason(*alice, "bob"), "missed call") << alice->Heard();
        EXPECT_EQ(EndReason(bob, "alice"), "connection failed") << bob.Heard();
        std::printf("alice signed in again %.1f s after the network came back; the calls' ends told: alice \"%s\", "
                    "bob \"%s\"\n",
                    signedIn, EndReason(*alice, "bob").c_str(), EndReason(bob, "alice").c_str());
        // carol sees alice available again, once any unavailable has passed.
        EXPECT_TRUE(callrig::WaitUntil([&] { return carolSees.Available(); }, 60s));
        std::printf("long cut: chat caught up %.1f s after the network came back; carol told of alice's loss %s\n",
                    caughtUp, aliceOffline < 0 ? "never during the cut" : "during the cut");
    }
    callrig::Quit(bobZumi);
    callrig::Quit(*aliceZumi);
}

TEST(ZumiNetworkCut, AShortCutKeepsTheCallAndDeliversWhatEitherSideSentOnce) { RunNetworkCut(Cut::kShort); }

TEST(ZumiNetworkCut, ALongCutEndsTheCallOnBothSidesAndAliceSignsBackInByHerself) { RunNetworkCut(Cut::kLong); }

TEST(ZumiNetworkCut, TenPercentLossOnTheMediaKeepsTheCallAndTheChat) { RunNetworkCut(Cut::kLossyMedia); }

TEST(ZumiNetworkCut, AFrozenPeerComesBackToOneStateOfTheCallOnBothSidesAndTheChatCaughtUp) {
    RunNetworkCut(Cut::kFrozenPeer);
}

}  // namespace networkcut

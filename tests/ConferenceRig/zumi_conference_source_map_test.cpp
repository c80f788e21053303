// A real zumi on a bridge that rewrites the SSRCs it forwards (the rig's --rewrite-ssrcs):
// the focus's offer names no remote source, so the bots' tracks reach alice's participants
// only through the source-adds her zumi makes up from the bridge's source maps. The same map
// again adds nothing; a map that hands one bot's SSRC to the other moves that track to the
// other's participant; a retransmission SSRC makes an FID group; a burst of new SSRCs counts
// against the bound of waiting source changes while the client goes on. A slot that changes
// hands has its old owner's state told again to that owner's window; the same map again tells
// nobody's.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"

namespace conference_source_map_test {

using namespace std::chrono_literals;

std::string Attribute(const std::string& xml, const std::string& name) {
    const size_t at = xml.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + name.size() + 2];
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find(quote, start) - start);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string UidPattern(const std::string& account) { return "UID\\([0-9a-f]+\\):" + account + "/\\S+"; }

std::string OneLine(const Json::Value& v) {
    std::string text = Json::FastWriter().write(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The id of the last video track the log attached to the bot's main feed; empty while none.
std::string VideoTrackOf(const std::string& log, const std::string& bot) {
    const std::regex line("\\[Jitsi Meet\\] video track (\\S+) " + UidPattern(bot) + " feed 0 type 1 added");
    std::string last;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        last = (*it)[1].str();
    return last;
}

// Whether the log, from `from` on, attached `track` to the bot's main feed.
bool AttachedSince(const std::string& log, size_t from, const std::string& track, const std::string& bot) {
    const std::regex line("\\[Jitsi Meet\\] video track " + track + " " + UidPattern(bot) + " feed 0 type 1 added");
    return from <= log.size() && std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), line);
}

// Whether the log, from `from` on, gave the window of the bot's main feed its video mute state
// again (as a participant's whole state is told to its windows).
bool FeedStateToldSince(const std::string& log, size_t from, const std::string& bot) {
    const std::regex line("\\[Jitsi Meet\\] " + UidPattern(bot) + " feed 0 video (muted|unmuted)");
    return from <= log.size() && std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), line);
}

// The largest count of waiting source changes the log reports.
int MostQueued(const std::string& log) {
    const std::regex line("queued source add/remove size ([0-9]+)");
    int most = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        most = std::max(most, std::stoi((*it)[1].str()));
    return most;
}

TEST(ZumiConferenceSourceMap, TracksComeByFabricatedSourceAddsAndFollowTheMaps) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave"},
                                .standInArgs = {"--rewrite-ssrcs"},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumiproc::Home bobHome, aliceHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    std::vector<std::string> bobEnv = service.Environment(49);
    bobEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    zumiproc::Child bob(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << zumiproc::ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = service.Environment(50);
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
    auto aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string room = Attribute(request["xml"].asString(), "room");
    ASSERT_FALSE(room.empty()) << request;
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 900, .silent = true, .room = room});

    Json::Value presence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        180s, &presence))
        << rig.Logs();
    const std::string aliceNick = presence["sender"].asString().substr(room.size() + 1);

    // ---- Both bots' tracks reach their participants through made-up source-adds ----
    std::map<std::string, std::string> tracks;  // bot -> its video track id in alice's zumi
    for (const std::string bot : {"carol", "dave"}) {
        SCOPED_TRACE(bot);
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                tracks[bot] = VideoTrackOf(aliceLog(), bot);
                return !tracks[bot].empty();
            },
            180s))
            << zumiproc::LastLinesOf(aliceLog(), 160) << rig.Logs();
        // The rewritten streams carry the names the client made for them.
        EXPECT_EQ(tracks[bot].rfind("remote-video-", 0), 0u) << tracks[bot];
        EXPECT_TRUE(std::regex_search(aliceLog(), std::regex("\\[Jitsi Meet\\] audio track \\S+ of " + UidPattern(bot) +
                                                             " added")))
            << zumiproc::LastLinesOf(aliceLog(), 80);
    }
    EXPECT_NE(tracks["carol"], tracks["dave"]);
    EXPECT_NE(aliceLog().find("[Jitsi Meet] fabricated source-add"), std::string::npos);

    auto sendToAlice = [&](const std::string& json) {
        return rig.Control(R"({"cmd":"json","nick":")" + aliceNick + R"(","message":)" + json + "}");
    };
    // A ping behind a message shows the message was read.
    int pingId = 2000;
    auto readUpTo = [&] {
        const size_t mark = rig.StandInEvents().size();
        const int id = ++pingId;
        if (sendToAlice(R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":)" +
                        std::to_string(id) + "}}") == "")
            return false;
        return rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                       e["message"]["msgPayload"]["type"] == "e2e-ping-response" && e["message"]["msgPayload"]["id"] == id;
            },
            60s, nullptr, mark);
    };

    // The last video map the bridge sent alice.
    Json::Value videoMap;
    for (const auto& e : rig.StandInEvents())
        if (e["kind"] == "bridge-out" && e["to"] == aliceNick && e["message"]["colibriClass"] == "VideoSourcesMap" &&
            e["sent"].asBool())
            videoMap = e["message"];
    ASSERT_TRUE(videoMap["mappedSources"].isArray()) << videoMap;
    std::map<std::string, Json::Value> entryOf;  // owner -> its entry
    for (const auto& entry : videoMap["mappedSources"]) entryOf[entry["owner"].asString()] = entry;
    ASSERT_TRUE(entryOf.count("carol") && entryOf.count("dave")) << videoMap;

    // ---- The same map again: every SSRC is known, nothing is made up, no track moves ----
    {
        const std::string before = aliceLog();
        ASSERT_NE(sendToAlice(OneLine(videoMap)), "");
        ASSERT_TRUE(readUpTo());
        const std::string after = aliceLog();
        EXPECT_EQ(Occurrences(after, "[Jitsi Meet] fabricated source-add"),
                  Occurrences(before, "[Jitsi Meet] fabricated source-add"));
        EXPECT_EQ(Occurrences(after, " feed 0 type 1 added"), Occurrences(before, " feed 0 type 1 added"));
        EXPECT_EQ(Occurrences(after, " feed 0 type 1 removed"), Occurrences(before, " feed 0 type 1 removed"));
        // Nobody's slot changed hands: no participant's state is told again.
        for (const std::string bot : {"carol", "dave"})
            EXPECT_FALSE(FeedStateToldSince(after, before.size(), bot)) << bot << "\n" << after.substr(before.size());
    }

    // ---- A slot handed to the other bot moves the track to that bot's participant ----
    {
        Json::Value moved = videoMap;
        moved["mappedSources"] = Json::Value(Json::arrayValue);
        Json::Value carolsSlot = entryOf["carol"], davesSlot = entryOf["dave"];
        carolsSlot["owner"] = "dave";
        carolsSlot["source"] = entryOf["dave"]["source"];
        davesSlot["owner"] = "carol";
        davesSlot["source"] = entryOf["carol"]["source"];
        moved["mappedSources"].append(carolsSlot);
        moved["mappedSources"].append(davesSlot);
        // The bridge sends its own whole maps again whenever a participant's sources change
        // (bob's still settling on a slow machine): the swap may be undone again before a
        // look at the newest lines, so the moves are looked for after the swap was sent.
        const size_t mark = aliceLog().size();
        ASSERT_NE(sendToAlice(OneLine(moved)), "");
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = aliceLog();
                return AttachedSince(log, mark, tracks["carol"], "dave") && AttachedSince(log, mark, tracks["dave"], "carol");
            },
            60s))
            << zumiproc::LastLinesOf(aliceLog(), 80);
        // Each slot's old owner has its state told to its window again: what showed of it
        // under that SSRC now belongs to the other.
        for (const std::string bot : {"carol", "dave"})
            EXPECT_TRUE(callrig::WaitUntil([&] { return FeedStateToldSince(aliceLog(), mark, bot); }, 60s))
                << bot << "\n" << zumiproc::LastLinesOf(aliceLog(), 80);
        // And back as the bridge had it.
        ASSERT_NE(sendToAlice(OneLine(videoMap)), "");
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = aliceLog();
                return VideoTrackOf(log, "carol") == tracks["carol"] && VideoTrackOf(log, "dave") == tracks["dave"];
            },
            60s))
            << zumiproc::LastLinesOf(aliceLog(), 80);
    }

    // ---- A retransmission SSRC makes an FID group, its source listed first ----
    {
        ASSERT_NE(sendToAlice(R"({"colibriClass":"VideoSourcesMap","mappedSources":[)"
                              R"({"source":"nobody-v0","owner":"nobody","ssrc":"424242","rtx":"434343"}]})"),
                  "");
        ASSERT_TRUE(readUpTo());
        // The swaps above may still be writing their own made-up source-adds on a slow machine:
        // take the one for this map's SSRC, not merely the newest.
        std::string made;
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = aliceLog();
                for (size_t at = log.find("[Jitsi Meet] fabricated source-add"); at != std::string::npos;
                     at = log.find("[Jitsi Meet] fabricated source-add", at + 1)) {
                    const std::string line = log.substr(at, log.find('\n', at) - at);
                    if (line.find("424242") != std::string::npos) {
                        made = line;
                        return true;
                    }
                }
                return false;
            },
            60s))
            << zumiproc::LastLinesOf(aliceLog(), 40);
        EXPECT_TRUE(std::regex_search(made, std::regex("semantics=['\"]FID['\"]"))) << made;
        const size_t rtx = made.find("ssrc='434343'") != std::string::npos ? made.find("ssrc='434343'")
                                                                             : made.find("ssrc=\"434343\"");
        const size_t main = made.find("ssrc='424242'") != std::string::npos ? made.find("ssrc='424242'")
                                                                              : made.find("ssrc=\"424242\"");
        ASSERT_NE(rtx, std::string::npos) << made;
        ASSERT_NE(main, std::string::npos) << made;
        EXPECT_LT(rtx, main) << made;
    }

    // ---- A burst of new SSRCs: the made-up source-adds wait with the focus's, within the bound ----
    {
        for (int i = 0; i < 96; ++i)
            ASSERT_NE(sendToAlice(R"({"colibriClass":"AudioSourcesMap","mappedSources":[{"source":"flood)" +
                                  std::to_string(i) + R"(-a0","owner":"flood","ssrc":")" + std::to_string(500000 + i) +
                                  R"("}]})"),
                      "");
        // Past the bound the session starts over (the conference rejoins): the channel comes
        // back and answers again.
        bool answered = false;
        for (int attempt = 0; attempt < 6 && !answered; ++attempt) answered = readUpTo();
        EXPECT_TRUE(answered) << zumiproc::LastLinesOf(aliceLog(), 80);
        const std::string log = aliceLog();
        // More were made up than may wait (those that came while the session started over
        // found the channel closed).
        EXPECT_GT(Occurrences(log, "[Jitsi Meet] fabricated source-add"), 32u + 2u);
        EXPECT_LE(MostQueued(log), int(32)) << zumiproc::LastLinesOf(log, 80);
        std::cout << "most source changes waiting: " << MostQueued(log) << ", session started over: "
                  << (log.find("source changes waiting, resetting the session") != std::string::npos) << "\n";
    }

    EXPECT_EQ(::kill(alice.Pid(), 0), 0);
    EXPECT_EQ(alice.Stderr().find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(alice.Stderr().find("runtime error"), std::string::npos);
    alice.Signal(SIGTERM);
    const int status = alice.Wait(180s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << alice.Stderr();
    callrig::Quit(bob);
}

}  // namespace conference_source_map_test

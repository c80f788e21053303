// A meeting's RTC statistics stream from the real program: the account's parameters switch the
// stream on and name its server (a TLS WebSocket stand-in on 127.0.0.1:443, inside the suite's
// private network namespace) and origin. alice starts a meeting on the rig's bridge, which a
// bot joins; her zumi connects to "/<meeting id>" with the origin "https://<origin>/", sends its identity
// first, then the statistics of the bridge connection under the identity's session id, and a
// keep-alive 30 s after connecting. Leaving the meeting closes the stream.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "support/RtcStatsStandIn.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStatsOrigin = "meet.zumi.test";

Json::Value RtcStreamJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(reader, in, &v, &errors)) return Json::Value();
    return v;
}

// The entry a "stats-entry" text carries (its "data" is the entry's own JSON text); null for
// any other text.
Json::Value RtcStreamEntry(const Json::Value& text) {
    return text["type"] == "stats-entry" && text["data"].isString() ? RtcStreamJson(text["data"].asString())
                                                                    : Json::Value();
}

// What the stand-in heard, for a failure's report.
std::string RtcStreamHeard(zumitest::RtcStatsStandIn& server) {
    std::string out;
    for (const auto& s : server.Sessions()) {
        out += "session " + s.path + " origin " + s.origin + (s.ended ? " (ended)" : "") + "\n";
        for (const auto& f : s.frames) out += "  " + f.text.substr(0, 300) + "\n";
    }
    return out;
}

TEST(ZumiRtcStatsStream, AMeetingStreamsItsStatisticsToThePathOfItsIdAndLeavingClosesTheStream) {
    zumitest::RtcStatsStandIn server;
    ASSERT_EQ(server.Error(), "");
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .standInArgs = {}, .prosodyModules = {"private"}});
    zumiproc::XmppSignInService service(rig.prosody());
    Json::Value post = service.analytics.PostLoginParameters();
    post["gdpr_accepted"] = true;
    post["disableRTCStatsV2"] = false;
    post["rtcStatsServer"] = "localhost";
    post["rtcStatsOrigin"] = kStatsOrigin;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(compact, post)});
    // zumi trusts the statistics server's CA beside the web service's and Prosody's.
    const std::string bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) +
                                                           zumi_test::ReadFile(rig.prosody().caFile()) +
                                                           zumi_test::ReadFile(server.CaFile()),
                                                       "zumi-rtcstats-bundle");

    // alice's own sound server: a speaker and a microphone the stream reports.
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(440)) << sound.Error();

    zumiproc::Home home;
    const std::string leaveFile = home.dir + "/leave-meeting";
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(48);
    std::erase_if(env, [](const std::string& e) { return e.rfind("ZUMI_CA_BUNDLE=", 0) == 0; });
    env.insert(env.end(), {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_LOOPBACK_ICE=1", "PULSE_SERVER=" + sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic",
                           "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState",
                           "ZUMI_TEST_MEETING_LEAVE=" + leaveFile});
    zumiproc::Child alice(home, args, env);
    const auto failure = [&] {
        return "\n" + zumiproc::LastLinesOf(zumiproc::ReadLog(home.Log()), 80) + "\n===== the statistics server =====\n" +
               RtcStreamHeard(server);
    };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << failure() << rig.Logs();
    const std::string xml = request["xml"].asString();
    const size_t roomAt = xml.find("room=");
    ASSERT_NE(roomAt, std::string::npos) << xml;
    const std::string room = xml.substr(roomAt + 6, xml.find(xml[roomAt + 5], roomAt + 6) - roomAt - 6);
    const std::string meetingId = room.substr(0, room.find('@'));
    ASSERT_FALSE(meetingId.empty()) << room;
    // A second participant makes the focus open alice's session with the bridge.
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});

    // The stream of the meeting: its path and origin, the identity first, then the bridge
    // connection's statistics, and a keep-alive once 30 s have passed.
    const auto streamOf = [&]() -> std::optional<zumitest::RtcStatsStandIn::Session> {
        for (const auto& s : server.Sessions())
            if (s.path == "/" + meetingId) return s;
        return std::nullopt;
    };
    const auto has = [&](const zumitest::RtcStatsStandIn::Session& s, const std::string& type, const std::string& method) {
        return std::any_of(s.frames.begin(), s.frames.end(), [&](const auto& f) {
            const Json::Value v = RtcStreamJson(f.text);
            if (v["type"] != type) return false;
            if (method.empty()) return true;
            const Json::Value data = RtcStreamEntry(v);
            return data.isArray() && data[0] == method;
        });
    };
    std::optional<zumitest::RtcStatsStandIn::Session> stream;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            stream = streamOf();
            return stream && has(*stream, "stats-entry", "getstats") && has(*stream, "keepalive", "");
        },
        180s))
        << failure();
    EXPECT_EQ(server.Sessions().size(), 1u) << RtcStreamHeard(server);
    EXPECT_EQ(stream->origin, std::string("https://") + kStatsOrigin + "/");
    EXPECT_FALSE(stream->userAgent.empty());

    const Json::Value identity = RtcStreamJson(stream->frames.front().text);
    ASSERT_EQ(identity["type"], "identity") << failure();
    const Json::Value details = identity["data"][2];
    EXPECT_EQ(details["confName"], meetingId) << identity.toStyledString();
    EXPECT_EQ(details["confID"], std::string(kStatsOrigin) + "/" + meetingId) << identity.toStyledString();
    EXPECT_EQ(details["zumiid"], "alice") << identity.toStyledString();
    const std::string session = identity["statsSessionId"].asString();
    EXPECT_FALSE(session.empty());
    for (const auto& f : stream->frames) EXPECT_EQ(RtcStreamJson(f.text)["statsSessionId"].asString(), session) << f.text;
    // The bridge connection is announced before its statistics, and no credentials travel.
    size_t created = stream->frames.size(), stats = stream->frames.size();
    for (size_t i = 0; i < stream->frames.size(); ++i) {
        const Json::Value v = RtcStreamJson(stream->frames[i].text);
        const Json::Value data = RtcStreamEntry(v);
        if (data.isArray() && data[0] == "create") {
            if (created == stream->frames.size()) created = i;
            EXPECT_FALSE(data[2]["iceServers"].isArray() &&
                         std::any_of(data[2]["iceServers"].begin(), data[2]["iceServers"].end(),
                                     [](const Json::Value& one) { return one.isMember("credential"); }))
                << stream->frames[i].text;
        }
        if (data.isArray() && data[0] == "getstats" && stats == stream->frames.size()) stats = i;
    }
    EXPECT_LT(created, stats) << RtcStreamHeard(server);
    // The sound server's devices, listed and chosen when the sound started (before the meeting),
    // are reported in the meeting's stream: its speaker and its microphone, and both choices.
    std::set<std::string> listed, chosen;
    for (const auto& f : stream->frames) {
        const Json::Value data = RtcStreamEntry(RtcStreamJson(f.text));
        if (!data.isArray() || !data[1].isNull()) continue;
        if (data[0] == "addDevice") listed.insert(data[2]["deviceName"].asString() + "/" + data[2]["deviceType"].asString());
        if (data[0] == "setDevice") chosen.insert(data[2]["deviceType"].asString());
    }
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const std::string& d) { return d.ends_with("/audiooutput"); }))
        << failure();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const std::string& d) { return d.ends_with("/audioinput"); }))
        << failure();
    EXPECT_EQ(chosen, (std::set<std::string>{"audioinput", "audiooutput"})) << failure();
    // The first keep-alive comes 30 s after the identity.
    for (const auto& f : stream->frames)
        if (RtcStreamJson(f.text)["type"] == "keepalive") {
            EXPECT_GE(f.at - stream->frames.front().at, 29s);
            break;
        }

    // Leaving the meeting closes the stream.
    std::ofstream(leaveFile) << "leave";
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            stream = streamOf();
            return stream && stream->ended;
        },
        120s))
        << failure();
    EXPECT_TRUE(zumiproc::WaitForText(home.Log(), "ZumiRTCStatsService::Stop: ", 30s)) << failure();
    callrig::Quit(alice);
    ::unlink(bundle.c_str());
}

}  // namespace

#include <dirent.h>
#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "ApplicationLayer/CallQuality/AnalyticsFixture.h"
#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include "Platform/Clock.h"
#include "support/TestFolders.h"

using namespace std::chrono_literals;
using T = ZumiMeshCallTypes;

namespace {

class CallQualityReports : public AnalyticsFixture {
protected:
    void SetUp() override {
        AnalyticsFixture::SetUp();
        UID::SetMyself(alice);
        quality = ZumiService<CallQuality>::Instance();
    }
    void TearDown() override {
        CallQualityStability() = {};
        UID::SetMyself(UID());
        quality.reset();
        AnalyticsFixture::TearDown();
    }
    // Runs on the worker and waits for it.
    void Run(std::function<void(CallQuality&)> work) {
        quality->PostCommandAndWait([&] { work(*quality); });
    }
    void Change(const UID& peer, T::CallState_t state, T::CallState_t previous, T::CallEndCause_t cause = T::END_CAUSE_NONE) {
        T::callStateChange_t change;
        change.state = state;
        change.previousState = previous;
        change.endCause = cause;
        quality->OnMeshCallState(peer, change);
        Run([](CallQuality&) {});
    }
    // One remote sample for peer and one local one.
    void Samples(const UID& peer, int n, int audioKbps, int local) {
        for (int i = 0; i < n; ++i) {
            auto* remote = new CallQualityCommands::UserPerformanceData;
            remote->peer = peer;
            remote->audioKbps = uint16_t(i % 2 ? audioKbps : 0);
            remote->videoKbps = 300;
            remote->audioLoss = i == 0 ? 0.25 : 0.0;
            remote->jitterBufferMs = uint16_t(i == 0 ? 130 : 20);
            remote->score = 4;
            remote->width = 640, remote->height = 480;
            CallQuality::Queue(remote);
        }
        for (int i = 0; i < local; ++i) {
            auto* mine = new CallQualityCommands::LocalUserPerformanceData;
            mine->upKbps = float(100 + i);
            mine->downKbps = 50;
            mine->cpu = -3;
            mine->score = 6;
            CallQuality::Queue(mine);
        }
        Run([](CallQuality&) {});
    }

    UID alice{"alice", "localhost", "desk"};
    UID bob{"bob", "localhost", "phone"};
    UID carol{"carol", "localhost", "tab"};
    std::shared_ptr<CallQuality> quality;
};

std::vector<std::string> Keys(const Json::Value& v) { return v.getMemberNames(); }

bool Has(const Json::Value& v, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (!v.isMember(k)) return false;
    return true;
}

}  // namespace

TEST_F(CallQualityReports, AConnectedCallSendsOneAttemptRecordAndACallReportWithItsTable) {
    const uint32_t start = zplat::MonotonicMs32();
    Change(bob, T::CALL_STATE_CONNECTING, T::CALL_STATE_STARTING);
    // Ringing and connecting again do not open a second attempt.
    Change(bob, T::CALL_STATE_RINGING, T::CALL_STATE_CONNECTING);
    Change(bob, T::CALL_STATE_CONNECTING, T::CALL_STATE_RINGING);
    Run([&](CallQuality& q) { q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_CHANNEL); });
    Change(bob, T::CALL_STATE_ESTABLISHED, T::CALL_STATE_CONNECTING);
    Run([&](CallQuality& q) { q.OnConnectionStatusChange(bob, 100, start + 1500); });
    Samples(bob, 4, 40, 6);
    Change(bob, T::CALL_STATE_ENDED, T::CALL_STATE_ESTABLISHED, T::END_CAUSE_LOCAL_HANGUP);

    ASSERT_TRUE(stand.WaitFor([](const auto& r) { return r.size() >= 2; }, 20s));
    const auto attempts = stand.RecordsOf("cq_cxn_start");
    ASSERT_EQ(attempts.size(), 1u);
    const Json::Value& a = attempts[0];
    EXPECT_TRUE(a["Success"].asBool());
    EXPECT_EQ(a["Ver"].asInt(), 2);
    EXPECT_NEAR(a["Time3"].asDouble(), 1.5, 0.5);
    EXPECT_EQ(a["LocalUsr"].asString(), "alice");
    EXPECT_EQ(a["RemoteUsr"].asString(), "bob");
    EXPECT_EQ(a["RemoteUsrResource"].asString(), "phone");
    EXPECT_EQ(a["UUID"].asString(), a["uuid_2"].asString());
    EXPECT_EQ(a["uuid_1"].asString(), ZumiRuntimeSettings::Instance().sessionUuid.get());

    const auto reports = stand.RecordsOf("cq_call_info");
    ASSERT_EQ(reports.size(), 1u);
    const Json::Value& r = reports[0];
    // The report's own members, then the common ones, all sorted in the text.
    for (const char* key : {"Ver", "Local", "Remote", "WebRTC", "MediaTransport", "DA", "DB", "C", "CT", "PU", "R",
                            "UUID", "uuid", "time", "UTC offset", "version", "zumiid", "platform", "appID",
                            "SynchedTime", "resource", "server"})
        EXPECT_TRUE(r.isMember(key)) << key;
    EXPECT_EQ(r["Ver"].asInt(), 4);
    EXPECT_EQ(r["R"].asInt(), 1);
    EXPECT_TRUE(r["PU"].asBool());
    EXPECT_EQ(r["UUID"].asString(), a["UUID"].asString());
    EXPECT_EQ(r["MediaTransport"]["MediaTransportType"].asString(), "ZUMI_WEBRTC_VIDEO_CHANNEL");
    EXPECT_FALSE(r["MediaTransport"]["MediaSwitchedToNewTransport"].asBool());
    std::string text;
    for (const auto& rec : stand.Records())
        if (rec.queue == "cq_call_info") text = rec.text;
    std::vector<size_t> at;
    for (const std::string& key : Keys(r)) at.push_back(text.find("\n\t\"" + key + "\""));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    // The peer's window: its four samples against the last four local ones.
    EXPECT_EQ(r["Local"]["OUp"]["n"].asUInt(), 4u);
    EXPECT_FLOAT_EQ(r["Local"]["OUp"]["min"].asFloat(), 102);
    EXPECT_FLOAT_EQ(r["Local"]["CPU"]["max"].asFloat(), 0);  // negative CPU counts as 0
    // Zero audio samples are left out of "AUp", kept in "audioLoss".
    EXPECT_EQ(r["Remote"]["AUp"]["n"].asUInt(), 2u);
    EXPECT_EQ(r["Remote"]["audioLoss"]["n"].asUInt(), 4u);
    const Json::Value& loss = r["Remote"]["audioLossHistogram"];
    ASSERT_EQ(loss.size(), 4u);
    EXPECT_EQ(loss[0].asInt(), 3);
    EXPECT_EQ(loss[3].asInt(), 1);
    EXPECT_EQ(r["Remote"]["audioJitterBufferHistogram"][2].asInt(), 1);
    EXPECT_EQ(r["Remote"]["MeanOpinionScoreHistogram"][4].asInt(), 4);
    EXPECT_EQ(r["Remote"]["VR"][0].asString(), "(640 x 480)");
    EXPECT_EQ(r["Local"]["Usr"].asString(), "alice");
    EXPECT_EQ(r["Remote"]["Resource"].asString(), "phone");
    // The call's identifier waits for the survey decision.
    const auto ended = quality->TakeEndedCallUUIDs();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, bob);
    EXPECT_EQ(ended[0].second, r["UUID"].asString());
}

TEST_F(CallQualityReports, ADeclinedCallSendsAFailedAttemptWithItsEndCause) {
    Change(carol, T::CALL_STATE_CONNECTING, T::CALL_STATE_STARTING);
    // What the observer posts for an end when the mesh knows the peer and its cause.
    Run([&](CallQuality& q) {
        q.SetConnectResult(carol, CallQualityUser::kRejected);
        EXPECT_EQ(q.users[carol].connectResult, CallQualityUser::kRejected);
        q.OnConnectionAttemptEnded(carol, T::END_CAUSE_REMOTE_REJECTED, zplat::MonotonicMs32());
        q.cmd_CallEnded(carol);
    });
    ASSERT_TRUE(stand.WaitFor([](const auto& r) { return !r.empty(); }, 20s));
    const auto attempts = stand.RecordsOf("cq_cxn_start");
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_FALSE(attempts[0]["Success"].asBool());
    EXPECT_EQ(attempts[0]["EndCause"].asInt(), int(T::END_CAUSE_REMOTE_REJECTED));
    // No call record was started, so no call report.
    Run([](CallQuality&) {});
    EXPECT_TRUE(stand.RecordsOf("cq_call_info").empty());
}

namespace {
struct ProxyCase {
    const char* host;
    int port;
    const char* expected;
};
const ProxyCase kProxies[] = {
    {"", 8080, ""},
    {"proxy.example.net", 3128, "proxy.example.net:3128"},
    {"http://jane:s3cret@proxy.example.net", 3128, "http://proxy.example.net:3128"},
    {"jane:s3cret@proxy.example.net", 0, "proxy.example.net"},
    {"http://jane@p@proxy-with-a-rather-long-name.example.net", 8080, "http://proxy-with-a-rather-long-"},
    // Host names in other letters (two and three bytes each) end at the last whole letter; the
    // second and the last end exactly on one or fit.
    {"a\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8", 0,
     "a\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80"},
    {"\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8", 0,
     "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8-\xD0\xBF\xD1\x80\xD0\xBE"},
    {"http://xy\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3", 0,
     "http://xy\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3\xE7\x90\x86\xE4\xBB\xA3"},
    {"\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8.\xD1\x80\xD1\x84", 3128,
     "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8.\xD1\x80\xD1\x84:3128"},
};
}  // namespace

TEST(CallQualityProxyText, TheProxyLosesItsUserAndPasswordAndIsCutTo32Characters) {
    for (const ProxyCase& c : kProxies) EXPECT_EQ(CallQuality::ProxyReportText(c.host, c.port), c.expected) << c.host;
}

TEST_F(CallQualityReports, AnAttemptRecordCarriesAtMost32CharactersOfTheProxy) {
    Change(bob, T::CALL_STATE_CONNECTING, T::CALL_STATE_STARTING);
    Run([&](CallQuality& q) {
        q.connections[bob].proxyText = std::string(40, 'p') + "-end";
        q.OnConnectionAttemptEnded(bob, T::END_CAUSE_LOCAL_CANCEL, zplat::MonotonicMs32());
    });
    ASSERT_TRUE(stand.WaitFor([](const auto& r) { return !r.empty(); }, 20s));
    EXPECT_EQ(stand.RecordsOf("cq_cxn_start").at(0)["Px"].asString(), std::string(32, 'p'));
}

TEST_F(CallQualityReports, AMeetingEndSendsSystemBridgeAndStabilityReportsWithTheEndedCalls) {
    CallQualityStability().summarize = [] {
        CallQualityStabilitySummary s;
        s.hasResult = true;
        s.goodSeconds = 20;
        s.summarization = "Good network";
        return s;
    };
    bool stopped = false;
    CallQualityStability().stop = [&] { stopped = true; };
    auto* named = new CallQualityCommands::SetJitsiMeetingName;
    named->name = "room@conference.localhost";
    CallQuality::Queue(named);
    for (float up : {0.f, 200.f, 400.f}) {
        auto* bridge = new CallQualityCommands::JitsiPerformanceData;
        bridge->upload = up;
        CallQuality::Queue(bridge);
    }
    // bob's call is reported during the meeting; his identifier goes into the stability event.
    Run([&](CallQuality& q) {
        q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL);
        q.OnCallEstablished(bob);
        q.OnMeetingRunning(bob);
        q.cmd_CallEnded(bob);
        q.OnMeetingEnded();
    });
    // Each of the reports (bob's call's too), whatever else the session sends beside them: they
    // travel on their own, in no fixed order.
    ASSERT_TRUE(stand.WaitFor(
        [](const auto& r) {
            bool sys = false, jvb = false, events = false, call = false;
            for (const auto& rec : r) {
                sys = sys || rec.queue == "cq_sys_info";
                jvb = jvb || rec.queue == "cq_jvb_stats";
                events = events || rec.queue == "zodezu_events";
                call = call || rec.queue == "cq_call_info";
            }
            return sys && jvb && events && call;
        },
        20s));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !stand.EventsNamed("zodezu_event_network_stability").empty(); }, 20s));
    EXPECT_TRUE(stopped);
    const Json::Value sys = stand.RecordsOf("cq_sys_info").at(0);
    EXPECT_EQ(sys["Ver"].asInt(), 4);
    EXPECT_TRUE(Has(sys, {"OS", "Memory", "CPU", "Manufacturer", "Model", "MicBoost", "IP", "notificationsAllowed"}));
    EXPECT_EQ(sys["AudioStartupT"].asInt(), -1);
    const Json::Value jvb = stand.RecordsOf("cq_jvb_stats").at(0);
    EXPECT_EQ(jvb["sampleCount"].asUInt(), 3u);
    EXPECT_EQ(jvb["upload"]["n"].asUInt(), 2u);  // the zero left out
    EXPECT_FLOAT_EQ(jvb["upload"]["avg"].asFloat(), 300);
    const auto stability = stand.EventsNamed("zodezu_event_network_stability");
    ASSERT_EQ(stability.size(), 1u);
    EXPECT_EQ(stability[0]["extra"]["goodSeconds"].asInt(), 20);
    ASSERT_EQ(stability[0]["extra"]["UUIDs"].size(), 1u);
    EXPECT_EQ(stability[0]["extra"]["UUIDs"][0]["username"].asString(), "bob");
    EXPECT_EQ(stability[0]["extra"]["UUIDs"][0]["UUID"].asString(), stand.RecordsOf("cq_call_info").at(0)["UUID"].asString());
    EXPECT_EQ(stand.RecordsOf("cq_call_info").at(0)["JitsiMeetingName"].asString(), "room@conference.localhost");
    // The meeting's data went with it.
    Run([](CallQuality& q) {
        EXPECT_TRUE(q.bridgeUp.empty());
        EXPECT_TRUE(q.bridgeMeetingName.empty());
        EXPECT_FALSE(q.callConnected);
    });
}

TEST_F(CallQualityReports, ATransportSwitchReportsTheOldTransportAndTheNewOneUnderTheSameCallId) {
    Change(bob, T::CALL_STATE_CONNECTING, T::CALL_STATE_STARTING);
    Run([&](CallQuality& q) { q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_CHANNEL); });
    Change(bob, T::CALL_STATE_ESTABLISHED, T::CALL_STATE_CONNECTING);
    Samples(bob, 2, 40, 2);
    // The same channel again changes nothing; another one cuts the record.
    Run([&](CallQuality& q) { q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_CHANNEL); });
    Run([](CallQuality& q) { EXPECT_EQ(q.activeCalls.size(), 1u); });
    EXPECT_TRUE(stand.RecordsOf("cq_call_info").empty());
    Run([&](CallQuality& q) { q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL); });
    Run([&](CallQuality& q) {
        EXPECT_EQ(q.activeCalls.count(bob), 1u);
        EXPECT_EQ(q.maxActiveCalls, 1);
        ASSERT_EQ(q.users.count(bob), 1u);
        EXPECT_TRUE(q.users[bob].recordStarted);
        EXPECT_EQ(q.users[bob].mediaTransportType, "ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL");
    });
    // Only the call's end offers it to the survey, once.
    EXPECT_TRUE(quality->TakeEndedCallUUIDs().empty());
    Samples(bob, 3, 40, 3);
    Change(bob, T::CALL_STATE_ENDED, T::CALL_STATE_ESTABLISHED, T::END_CAUSE_LOCAL_HANGUP);

    ASSERT_TRUE(stand.WaitFor(
        [](const auto& r) {
            int n = 0;
            for (const auto& rec : r) n += rec.queue == "cq_call_info";
            return n >= 2;
        },
        20s));
    auto reports = stand.RecordsOf("cq_call_info");
    ASSERT_EQ(reports.size(), 2u);
    // They travel on their own: the old transport's is the one cut by the switch.
    if (!reports[0]["MediaTransport"]["MediaSwitchedToNewTransport"].asBool()) std::swap(reports[0], reports[1]);
    const Json::Value& before = reports[0]["MediaTransport"];
    const Json::Value& after = reports[1]["MediaTransport"];
    EXPECT_TRUE(before["MediaSwitchedToNewTransport"].asBool());
    EXPECT_EQ(before["MediaTransportType"].asString(), "ZUMI_WEBRTC_VIDEO_CHANNEL");
    EXPECT_EQ(before["MediaSwitchedToTransport"].asString(), "ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL");
    EXPECT_FALSE(before["MediaSwitchedFromOldTransport"].asBool());
    EXPECT_FALSE(after["MediaSwitchedToNewTransport"].asBool());
    EXPECT_TRUE(after["MediaSwitchedFromOldTransport"].asBool());
    EXPECT_EQ(after["MediaSwitchedFromTransport"].asString(), "ZUMI_WEBRTC_VIDEO_CHANNEL");
    EXPECT_EQ(after["MediaTransportType"].asString(), "ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL");
    // Each record holds its own samples.
    EXPECT_EQ(reports[0]["Remote"]["audioLoss"]["n"].asUInt(), 2u);
    EXPECT_EQ(reports[1]["Remote"]["audioLoss"]["n"].asUInt(), 3u);
    ASSERT_FALSE(reports[0]["UUID"].asString().empty());
    EXPECT_EQ(reports[0]["UUID"].asString(), reports[1]["UUID"].asString());
    const auto ended = quality->TakeEndedCallUUIDs();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].second, reports[0]["UUID"].asString());
}

TEST_F(CallQualityReports, OnlyTheNewestHundredEndedCallsWaitForASurveyDecision) {
    std::vector<std::string> uuids;
    Run([&](CallQuality& q) {
        for (int i = 0; i < 150; ++i) {
            q.SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_CHANNEL);
            q.OnCallEstablished(bob);
            uuids.push_back(q.callUUIDs[bob]);
            q.cmd_CallEnded(bob);
        }
    });
    const auto ended = quality->TakeEndedCallUUIDs();
    ASSERT_EQ(ended.size(), CallQuality::kMaxEndedCallUUIDs);
    EXPECT_EQ(ended.front().second, uuids[50]);
    EXPECT_EQ(ended.back().second, uuids[149]);
}

TEST_F(CallQualityReports, APeerNamedToClimbOutGetsItsCallLogFileInsideTheLogFolder) {
    zumi_test::TempFolder folder("cq-log");
    const UID climber{"../x", "localhost", "r"};
    ZumiRuntimeSettings::Instance().logCallMetricsToFile = true;
    Run([&](CallQuality& q) {
        q.callLogFolder = folder.path() + "/logs";
        ::mkdir(q.callLogFolder.c_str(), 0700);
        q.SetVideoChannel(climber, ZUMI_WEBRTC_VIDEO_CHANNEL);
        q.OnCallEstablished(climber);
        q.cmd_CallEnded(climber);
    });
    ZumiRuntimeSettings::Instance().logCallMetricsToFile = false;
    std::vector<std::string> names;
    if (DIR* d = opendir((folder.path() + "/logs").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("zumiCall-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].find(".."), std::string::npos) << names[0];
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() + "/logs/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(folder.path() + "/logs/" + names[0]);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("Start time: ", 0), 0u);
    // Nothing went beside the folder.
    int beside = 0;
    if (DIR* d = opendir(folder.path().c_str())) {
        while (dirent* e = readdir(d)) beside += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(beside, 1);
}

namespace {
struct NameCase {
    const char* account;
    const char* expected;
};
const NameCase kNames[] = {{"bob", "zumiCall-bob-T.txt"},
                           {"../x", "zumiCall-%2E.%2Fx-T.txt"},
                           {"a\\b:c", "zumiCall-a%5Cb%3Ac-T.txt"},
                           {"..", "zumiCall-%2E.-T.txt"},
                           {"50%", "zumiCall-50%25-T.txt"}};
}  // namespace

TEST(CallLogFileName, CharactersThatLeaveTheFolderAreEncoded) {
    for (const NameCase& c : kNames) EXPECT_EQ(CallQuality::CallLogFileName(c.account, "T"), c.expected) << c.account;
    EXPECT_EQ(CallQuality::CallLogFileName(std::string("a\0b", 3), "T"), "zumiCall-a%00b-T.txt");
}

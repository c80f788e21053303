// The conference's phone bridge and transcriber in the service: the dial-in number and PIN
// from the two web services (an HTTPS stand-in on loopback), the cache, the PIN request's
// safety (https only, no redirect, the room escaped in its query, Basic credentials), the
// dial-out to the focus, the tones without a sender, the transcription and subtitle wishes,
// and the interaction partner of the selective mode.
#include <gtest/gtest.h>

#include <gloox/jid.h>
#include <gloox/mucroom.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "UIAbstraction/zumiUIParticipantsPanel.h"
#include "support/RecordingVideoWindows.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/Debug/zumiLog.h"
#include "support/HttpsTestServer.h"
#include "support/OneCaBundle.h"
#include "support/PhoneBridgeRoutes.h"
#include "support/WaitUntil.h"
#include "support/RestoresXmppDomain.h"

namespace jitsi_phone_bridge_test {

using namespace std::chrono_literals;

constexpr char kDomain[] = "conf.example";

struct Env : ZumiJitsiMeetEnvironment {
    std::mutex lock;
    std::vector<std::string> sent;
    std::function<void(bool)> ready;
    bool metadata = true;
    std::vector<ZumiConferenceLocalPresence> locals;

    void Add(const std::string& s) {
        std::lock_guard g(lock);
        sent.push_back(s);
    }
    std::vector<std::string> Sent() {
        std::lock_guard g(lock);
        return sent;
    }
    size_t Count(const std::string& prefix) {
        size_t n = 0;
        for (const auto& s : Sent()) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void MUCKick(const std::string&, const std::string&, const std::string&) override {}
    void MUCSetAffiliation(const std::string&, int32_t, const std::string&) override {}
    void MUCSetRoleInRoom(int32_t, const std::string&, const std::string&) override {}
    std::string ConferenceRequest(const std::string& room, std::function<void(bool)> onReady,
                                  std::function<void()>) override {
        {
            std::lock_guard g(lock);
            ready = onReady;
        }
        Add("request " + room);
        return "id";
    }
    XMPP::PresenceExtensions PresenceElements(const ZumiConferenceLocalPresence& p) override {
        std::lock_guard g(lock);
        locals.push_back(p);
        return {};
    }
    ZumiConferenceLocalPresence LastLocal() {
        std::lock_guard g(lock);
        return locals.empty() ? ZumiConferenceLocalPresence() : locals.back();
    }
    void JoinConferenceRoom(const std::string& o, int, const XMPP::PresenceExtensions&) override { Add("join " + o); }
    void SendRoomPresence(const std::string& o, int, const XMPP::PresenceExtensions&) override { Add("presence " + o); }
    void RoomInfo(const std::string&, std::function<void(bool)> answer) override { answer(false); }
    ZumiAutoRef<ZumiTransportWebRTC> MakeEndpoint() override { return {}; }
    void SendAnalyticsEvent(const std::string& name, const Json::Value& extra) override {
        Add("event " + name + " " + extra["meetingJid"].asString() + " " + extra["number"].asString());
    }
    void SendDialOut(const std::string& focus, const std::string& destination, const std::string& room) override {
        Add("dial " + focus + " " + destination + " " + room);
    }
    bool RoomMetadataSupported() override { return metadata; }
    void SetRoomMetadata(const std::string& room, const std::string& key, const Json::Value& data) override {
        Add("metadata " + room + " " + key + " " + (data["isTranscribingEnabled"].asBool() ? "true" : "false"));
    }
    // A presence's mode travels here as the text "mode <n> <jid>".
    ZumiConferencePresenceRead ReadPresence(const std::vector<std::string>& texts) override {
        ZumiConferencePresenceRead out;
        for (const auto& t : texts)
            if (t.rfind("mode ", 0) == 0) {
                out.mode = t[5] - '0';
                out.interactJid = t.substr(7);
            }
        return out;
    }
};

struct Observer : JitsiMeetObserverInterface {
    std::mutex lock;
    std::vector<std::string> seen;
    std::vector<std::string> Seen() {
        std::lock_guard g(lock);
        return seen;
    }
    void OnUserJoin(const std::unordered_set<UIDBase>& users) override {
        std::lock_guard g(lock);
        for (const auto& u : users) seen.push_back("join " + UID(u).account_name());
    }
    void OnUserLeft(const UID& uid) override {
        std::lock_guard g(lock);
        seen.push_back("left " + uid.account_name());
    }
    // "<account> <new affiliation>/<new role> <reason>" of each affiliation or role change.
    std::vector<std::string> roles;
    std::vector<std::string> Roles() {
        std::lock_guard g(lock);
        return roles;
    }
    void OnUserAffiliationRoleChanged(const UID& uid, int32_t affiliation, int32_t, int32_t role, int32_t,
                                      const std::string& reason) override {
        std::lock_guard g(lock);
        roles.push_back(uid.account_name() + " " + std::to_string(affiliation) + "/" + std::to_string(role) + " " +
                        reason);
    }
    std::atomic<int> transcriberArrivals{0};
    void OnTranscriberJoined() override { ++transcriberArrivals; }
};

XMPP::MUCPresence Presence(const std::string& room, const std::string& account, uint32_t role = gloox::RoleParticipant,
                           const std::string& mode = "") {
    XMPP::MUCPresence p;
    p.room = room;
    p.occupant = account + "@" + kDomain + "/res-" + account;
    p.nick = account;
    p.presence = 0;
    p.affiliation = gloox::AffiliationMember;
    p.role = role;
    if (!mode.empty()) p.extensions.push_back(mode);
    return p;
}

class PhoneBridgeTest : public ::testing::Test {
protected:
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("ZUMI_CA_BUNDLE", zumitest::HttpsTestServer::CaBundleFor(server).c_str(), 1);
        server.ClearRequests();
        SetCurrentXmppDomain(kDomain);
        UID::SetMyself(me);
        ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        s.enablePhoneBridge = false;  // no lookup at the join
        s.phoneNumberListUrl = server.Url("/phonenumber/list");
        s.dialInPinUrl = server.Url("/api/mapConference");
        s.userName = "alice";
        s.SetWebApiPassword("pw-alice");
        env = std::make_shared<Env>();
        ZumiJitsiMeetEnvironment::Set(env);
        ZumiStartJitsiMeetService();
        service = ZumiService<ZumiJitsiMeetService>::Instance();
        ASSERT_TRUE(service);
        observer = std::make_shared<Observer>();
        service->AddObserver(observer);
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard g(logLock);
            logs += line + "\n";
        });
    }
    void TearDown() override {
        zumiLogSetHook(nullptr);
        if (service) service->StopService();
        ZumiJitsiMeetEnvironment::Set(nullptr);
        ZumiRuntimeSettings::Instance().ResetToDefaults();
        UID::SetMyself(UID());
    }
    void Drain() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        service->Dispatch([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    }
    bool WaitFor(const std::function<bool()>& done) { return zumi_test::WaitUntil(done, 20s, 2ms); }
    // Joined and answered by the focus (with or without the transcriber's dialling), the own
    // presence in the room.
    void Join(const std::string& room, bool sipDialTranscriber = false) {
        const size_t requests = env->Count("request");
        service->JoinMeeting(room, "mynick");
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 1; }));
        Drain();
        std::function<void(bool)> ready;
        {
            std::lock_guard g(env->lock);
            ready = env->ready;
        }
        ready(sipDialTranscriber);
        ASSERT_TRUE(WaitFor([&] { return env->Count("join") >= 1; }));
        service->OnMUCPresence(Presence(room, "alice", gloox::RoleModerator));
        Drain();
    }
    std::string Logs() {
        std::lock_guard g(logLock);
        return logs;
    }
    // The answer of one GetPhoneBridgeInfo: "number pin" or "error <text>".
    std::string Info() {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto f = answer->get_future();
        service->GetPhoneBridgeInfo(
            [answer](const std::string& jid, const std::string& number, const std::string& pin) {
                answer->set_value(number + " " + pin + " for " + jid);
            },
            [answer](const std::string& error) { answer->set_value("error " + error); });
        if (f.wait_for(30s) != std::future_status::ready) return "no answer";
        return f.get();
    }
    size_t RequestsTo(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.Requests()) n += r.Path() == path ? 1 : 0;
        return n;
    }

    // One server for the process, for every case and repeat: the client reads its CA bundle
    // once per process, and a server made again (with its own CA file) would be refused.
    static zumitest::HttpsTestServer& Server() {
        static zumitest::HttpsTestServer instance;
        return instance;
    }
    zumitest::HttpsTestServer& server = Server();
    const UID me{"alice", kDomain, "res-alice"};
    std::shared_ptr<Env> env;
    std::shared_ptr<ZumiJitsiMeetService> service;
    std::shared_ptr<Observer> observer;
    std::mutex logLock;
    std::string logs;
};

std::string Room(const std::string& node = "1766_abc_jitsi") { return node + "@" + ConferenceHostName(); }

zumitest::TestResponse Json200(const std::string& body) {
    zumitest::TestResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

TEST_F(PhoneBridgeTest, TheDialInNumberAndPinComeFromTheTwoServicesAndAreCached) {
    Join(Room());
    ZumiRuntimeSettings::Instance().enablePhoneBridge = true;
    struct Row {
        const char* name;
        zumitest::TestResponse numbers;
        zumitest::TestResponse pin;
        std::string answer;
    };
    const std::string us = R"({"numbers":{"GB":["+44 20 7946 0000"],"US":["+1 555 0100","+1 555 0199"]}})";
    const std::vector<Row> rows = {
        {"the first US number", Json200(us), Json200(R"({"id":12345678})"), "+1 555 0100 12345678"},
        {"us in lower case", Json200(R"({"numbers":{"us":["+1 555 0101"]}})"), Json200(R"({"id":7})"), "+1 555 0101 7"},
        {"USA is another country", Json200(R"({"numbers":{"USA":["+1 555 0102"]}})"), Json200(R"({"id":7})"),
         "error No Available Phone Number"},
        {"a string member stops the list before US",
         Json200(R"({"numbers":{"GB":["+44"],"NL":"+31","US":["+1 555 0103"]}})"), Json200(R"({"id":7})"),
         "error No Available Phone Number"},
        {"the number list fails", [] {
             zumitest::TestResponse r;
             r.status = 500;
             return r;
         }(), Json200(R"({"id":7})"), "error No Available Phone Number"},
        {"no id", Json200(us), Json200(R"({"other":1})"), "error No Available PIN Number"},
        {"a PIN service that redirects is not followed", Json200(us),
         zumitest::HttpsTestServer::Redirect(302, server.Url("/elsewhere")), "error No Available PIN Number"},
    };
    server.Route("GET", "/elsewhere", Json200(R"({"id":99})"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service->SetPhoneBridgeInformation("", "", "");
        server.Route("GET", "/phonenumber/list", row.numbers);
        server.Route("GET", "/api/mapConference", row.pin);
        EXPECT_EQ(Info(), row.answer.rfind("error", 0) == 0 ? row.answer : row.answer + " for " + Room());
    }
    EXPECT_EQ(RequestsTo("/elsewhere"), 0u) << "the credentials never went on";
    // The PIN request: the account's Basic credentials, the room unescaped but for what would
    // change the query.
    bool checked = false;
    for (const auto& r : server.Requests())
        if (r.Path() == "/api/mapConference") {
            EXPECT_EQ(r.Header("Authorization"), "Basic YWxpY2U6cHctYWxpY2U=");  // alice:pw-alice
            EXPECT_EQ(r.target, "/api/mapConference?conference=" + Room());
            checked = true;
        }
    EXPECT_TRUE(checked);

    // The test servers' routes (the local service's and the process tests'): a good answer,
    // then cached, so the second opening asks nothing. Other credentials get no PIN.
    zumitest::RoutePhoneBridge(server, [](const std::string& user, const std::string& password) {
        return user == "alice" && password == "pw-alice";
    });
    ZumiRuntimeSettings::Instance().SetWebApiPassword("wrong");
    service->SetPhoneBridgeInformation("", "", "");
    EXPECT_EQ(Info(), "error No Available PIN Number");
    ZumiRuntimeSettings::Instance().SetWebApiPassword("pw-alice");
    EXPECT_EQ(Info(), "+1 555 0100 12345678 for " + Room());
    server.ClearRequests();
    EXPECT_EQ(Info(), "+1 555 0100 12345678 for " + Room());
    EXPECT_TRUE(server.Requests().empty());

    // A PIN service in clear is never asked: the request would carry the password.
    service->SetPhoneBridgeInformation("", "", "");
    ZumiRuntimeSettings::Instance().dialInPinUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/mapConference";
    EXPECT_EQ(Info(), "error No Available PIN Number");
    EXPECT_EQ(RequestsTo("/api/mapConference"), 0u);
    EXPECT_NE(Logs().find("not https"), std::string::npos);
}

TEST_F(PhoneBridgeTest, TheRoomInThePinQueryKeepsItsAtSignAndDotsAndEscapesWhatWouldSplitIt) {
    EXPECT_EQ(ZumiJitsiMeetService::DialInPinQuery("https://h/api/mapConference", "a&b#c+d%e f_jitsi@conf.x.y"),
              "https://h/api/mapConference?conference=a%26b%23c%2Bd%25e%20f_jitsi@conf.x.y");
    EXPECT_EQ(ZumiJitsiMeetService::PickDialInNumber({{"US", {}}, {"uS", {"2"}}, {"ÜS", {"3"}}}), "2");
    EXPECT_TRUE(ZumiJitsiMeetService::IsPhoneBridgeNick("phonebridge"));
    EXPECT_FALSE(ZumiJitsiMeetService::IsPhoneBridgeNick("Phonebridge"));
}

TEST_F(PhoneBridgeTest, NoMeetingNoLookupAndADisabledBridgeAsksNothing) {
    EXPECT_EQ(Info(), "error No Available Meeting");
    Join(Room());
    EXPECT_EQ(Info(), "error No Available Phone Number");  // the bridge is off in this fixture
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(Logs().find("ZumiJitsiMeetService::DialInPhoneNumber: Phone Bridge Not Enabled"), std::string::npos);
}

TEST_F(PhoneBridgeTest, DialOutGoesToTheFocusWithTheAnalyticsEventAndTonesNeedASender) {
    service->SendDialOut("15550100");
    Drain();
    EXPECT_EQ(env->Count("dial"), 0u) << "not in a conference";
    Join(Room());
    service->SendDialOut("15550100");
    Drain();
    const std::string room = Room();
    EXPECT_EQ(env->Count("dial " + room + "/focus 15550100 " + room), 1u);
    EXPECT_EQ(env->Count("event zodezu_event_dial_out " + room + " 15550100"), 1u);
    // No endpoint: the tone cannot be sent, and says so.
    service->InsertDTMF("5");
    EXPECT_NE(Logs().find("ZumiJitsiMeetService: Couldn't acquire DTMF sender... unable to insert DTMF"),
              std::string::npos);
    // Audio held off: not even a look for a sender.
    ZumiConferenceMicrophone mic;
    mic.isAudioSuppressed = [] { return true; };
    ZumiConferenceMicrophone::Set(mic);
    {
        std::lock_guard g(logLock);
        logs.clear();
    }
    service->InsertDTMF("5");
    ZumiConferenceMicrophone::Set({});
    EXPECT_EQ(Logs().find("DTMF"), std::string::npos);
}

TEST_F(PhoneBridgeTest, TranscriptionWritesTheRoomMetadataAndDialsTheTranscriberOnlyWhenTheFocusCan) {
    struct Row {
        const char* name;
        bool sipDial;
        bool metadata;
        bool value;
        size_t metadataWrites;
        size_t dials;
    };
    for (const Row& row : {Row{"the focus dials the transcriber", true, true, true, 1, 1},
                           Row{"the focus cannot dial: the wish only", false, true, true, 1, 0},
                           Row{"stopping never dials", true, true, false, 1, 0},
                           Row{"no metadata component: refused", true, false, true, 0, 0}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        env->metadata = row.metadata;
        Join(Room(), row.sipDial);
        service->SetRequestingTranscribing(row.value);
        Drain();
        EXPECT_EQ(env->Count(std::string("metadata ") + Room() + " recording " + (row.value ? "true" : "false")),
                  row.metadataWrites);
        EXPECT_EQ(env->Count("dial " + Room() + "/focus jitsi_meet_transcribe " + Room()), row.dials);
        EXPECT_FALSE(service->IsTranscribing()) << "only once the transcriber is in and the room asks";
    }
}

// The meeting's windows mark the transcription exactly while the transcriber is in the room
// and the room's metadata asks for it; a leave takes the mark away.
TEST_F(PhoneBridgeTest, TheTranscriptionMarkFollowsTheTranscriberAndTheRoomsWish) {
    const std::string room = Room();
    Join(room, true);
    const auto last = [&] {
        const std::string text = Logs();
        const std::string key = "zumiUI::UpdateTranscriptionStatus: ";
        const size_t at = text.rfind(key);
        return at == std::string::npos ? std::string("none") : text.substr(at + key.size(), 1);
    };
    const auto wish = [&](bool on) {
        Json::Value value;
        value["type"] = "room_metadata";
        value["metadata"]["recording"]["isTranscribingEnabled"] = on;
        service->SetRoomMetaData(value);
    };
    XMPP::MUCPresence transcriber = Presence(room, "transcriber");
    transcriber.occupant = std::string("transcriber@") + zumi::constants::kBuiltInHiddenDomain + "/t";
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* mark;
        bool transcribing;
    };
    for (const Step& step : {Step{"asked, no transcriber yet", [&] { wish(true); }, "0", false},
                             Step{"the transcriber joins", [&] { service->OnMUCPresence(transcriber); }, "1", true},
                             Step{"the room no longer asks", [&] { wish(false); }, "0", false},
                             Step{"asked again", [&] { wish(true); }, "1", true},
                             Step{"the local user leaves", [&] { service->LeaveMeeting(true); }, "0", false}}) {
        SCOPED_TRACE(step.name);
        step.act();
        Drain();
        EXPECT_EQ(last(), step.mark) << Logs();
        EXPECT_EQ(service->IsTranscribing(), step.transcribing);
    }
}

// The transcriber hears the room through the bridge only: while it is in the room the local
// media go to the bridge, also for a participant alone there, who otherwise sends nothing.
// The room's wish for a transcription alone sends nothing; the transcriber's leave ends it.
TEST_F(PhoneBridgeTest, TheLocalMediaGoToTheBridgeWhileTheTranscriberIsInTheRoom) {
    ZumiMediaManager::StartService();
    const auto media = ZumiMediaManager::Instance();
    ASSERT_TRUE(media);
    struct Stops {
        std::shared_ptr<ZumiMediaManager> media;
        ~Stops() { media->StopService(); }
    } stops{media};
    const std::string room = Room();
    Join(room);
    const auto wish = [&](bool on) {
        Json::Value value;
        value["type"] = "room_metadata";
        value["metadata"]["recording"]["isTranscribingEnabled"] = on;
        service->SetRoomMetaData(value);
    };
    const auto transcriber = [&](int presence) {
        XMPP::MUCPresence p = Presence(room, "transcriber");
        p.occupant = std::string("transcriber@") + zumi::constants::kBuiltInHiddenDomain + "/t";
        p.presence = presence;
        service->OnMUCPresence(p);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool toBridge;
    };
    for (const Step& step : {Step{"alone in the room", [] {}, false},
                             Step{"the room asks, no transcriber yet", [&] { wish(true); }, false},
                             Step{"the transcriber joins", [&] { transcriber(0); }, true},
                             Step{"the room no longer asks", [&] { wish(false); }, true},
                             Step{"the transcriber leaves", [&] { transcriber(5); }, false},
                             Step{"it comes again", [&] { transcriber(0); }, true}}) {
        SCOPED_TRACE(step.name);
        step.act();
        Drain();
        // The decision is the media manager's worker's: twice through it, for what it posted.
        media->Recipients();
        media->Recipients();
        EXPECT_EQ(media->IsBroadcastingToConference(), step.toBridge) << Logs();
        EXPECT_EQ(service->IsTranscriberJoined(), step.toBridge);
    }
}

// A running recording and the conference's recorder keep the local media on the bridge,
// also for a participant alone in the room, who otherwise sends nothing: the recording's
// start and end and the recorder's coming and leave each decide again. A recording the
// account may not make changes nothing.
TEST_F(PhoneBridgeTest, TheLocalMediaGoToTheBridgeWhileARecordingRunsOrTheRecorderIsInTheRoom) {
    ZumiMediaManager::StartService();
    const auto media = ZumiMediaManager::Instance();
    ASSERT_TRUE(media);
    std::atomic<bool> disallowed{false};
    std::atomic<int> boxes{0};
    ZumiRecordingService::Environment quiet;
    quiet.recordingDisallowed = [&] { return disallowed.load(); };
    quiet.messageBox = [&](const std::string&, const std::string&) { ++boxes; };
    quiet.meetingUsers = [] { return std::vector<UID>{}; };
    quiet.makeRecorder = [](const std::string&) { return std::shared_ptr<ZumiAVRecorder>(); };
    quiet.startRecord = [](const UID&, const std::shared_ptr<ZumiAVRecorder>&) {};
    quiet.stopRecord = [] {};
    quiet.uiCloudRecording = [](bool) {};
    quiet.addMeetingStateCallback = [](std::function<void(const UID&, int32_t)>) { return 0; };
    ZumiRecordingService::SetEnvironmentForTesting(quiet);
    ZumiRecordingService::StartService();
    const auto recording = ZumiRecordingService::Instance();
    ASSERT_TRUE(recording);
    struct Stops {
        std::shared_ptr<ZumiMediaManager> media;
        std::shared_ptr<ZumiRecordingService> recording;
        ~Stops() {
            recording->StopService();
            ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
            media->StopService();
        }
    } stops{media, recording};
    const std::string room = Room();
    Join(room);
    const auto recorder = [&](int presence) {
        XMPP::MUCPresence p = Presence(room, "recorder");
        p.occupant = std::string("recorder@") + zumi::constants::kBuiltInHiddenDomain + "/r";
        p.presence = presence;
        service->OnMUCPresence(p);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool recording, recorder, toBridge;
    };
    for (const Step& step : {
             Step{"alone in the room", [] {}, false, false, false},
             Step{"a recording starts", [&] { recording->StartRecording("/nonexistent/meeting.wav"); }, true, false, true},
             Step{"the recorder comes too", [&] { recorder(0); }, true, true, true},
             Step{"the recording stops, the recorder stays", [&] { recording->StopRecording(); }, false, true, true},
             Step{"the recorder leaves", [&] { recorder(5); }, false, false, false},
             Step{"the recorder comes alone", [&] { recorder(0); }, false, true, true},
             Step{"and leaves", [&] { recorder(5); }, false, false, false},
             Step{"a recording the account may not make",
                  [&] {
                      disallowed = true;
                      recording->StartRecording();
                      disallowed = false;
                  },
                  false, false, false},
             Step{"the call tester's recording of a caller", [&] { recording->StartClientByAccount("bob"); }, true, false,
                  true},
             Step{"its stop", [&] { recording->StopRecording(); }, false, false, false},
             Step{"a recording once more", [&] { recording->StartRecording("/nonexistent/meeting.wav"); }, true, false,
                  true},
             // The recording goes on without the meeting; nothing is sent to its bridge.
             Step{"the local user leaves the room during it", [&] { service->LeaveMeeting(true); }, true, false, false},
             Step{"its stop after the leave", [&] { recording->StopRecording(); }, false, false, false},
         }) {
        SCOPED_TRACE(step.name);
        step.act();
        Drain();
        // The decision is the media manager's worker's: twice through it, for what it posted;
        // then the conference's queue, which starts or stops the broadcast.
        media->Recipients();
        media->Recipients();
        Drain();
        EXPECT_EQ(recording->IsRecording(), step.recording);
        EXPECT_EQ(service->IsRecorderPresent(), step.recorder);
        EXPECT_EQ(media->IsBroadcastingToConference(), step.toBridge) << Logs();
        EXPECT_EQ(service->IsBroadcasting(), step.toBridge);
    }
    EXPECT_EQ(boxes.load(), 1);
}

// The transcriber's coming into the room is told once per stay (the meeting's history keeps
// it); its later presences, the recorder of the same hidden domain, an ordinary participant
// whose account is called "transcriber", and its leave tell nothing.
TEST_F(PhoneBridgeTest, TheTranscribersArrivalIsToldOncePerStay) {
    const std::string room = Room();
    Join(room);
    const std::string hidden = zumi::constants::kBuiltInHiddenDomain;
    const auto occupant = [&](const std::string& account, const std::string& domain, int presence) {
        XMPP::MUCPresence p = Presence(room, account);
        p.occupant = account + "@" + domain + "/t";
        p.nick = account + "-" + domain;
        p.presence = presence;
        return p;
    };
    struct Step {
        const char* name;
        XMPP::MUCPresence presence;
        int arrivals;
    };
    for (const Step& step : {Step{"the recorder comes", occupant("recorder", hidden, 0), 0},
                             Step{"a participant named transcriber", occupant("transcriber", kDomain, 0), 0},
                             Step{"the transcriber comes", occupant("transcriber", hidden, 0), 1},
                             Step{"its next presence", occupant("transcriber", hidden, 2), 1},
                             Step{"it leaves", occupant("transcriber", hidden, 5), 1},
                             Step{"it comes again", occupant("transcriber", hidden, 0), 2}}) {
        SCOPED_TRACE(step.name);
        service->OnMUCPresence(step.presence);
        Drain();
        EXPECT_EQ(observer->transcriberArrivals.load(), step.arrivals);
    }
}

// A phone participant has no camera, whatever its presence says: its windows tell "No camera"
// rather than wait for a picture. Another participant keeps the camera it is taken to have.
TEST_F(PhoneBridgeTest, APhoneParticipantHasNoCamera) {
    ZumiMediaConnectionManager::StartService();
    auto users = ZumiMediaConnectionManager::Instance();
    ASSERT_TRUE(users);
    struct StopsUsers {
        std::shared_ptr<ZumiMediaConnectionManager> users;
        ~StopsUsers() { users->StopService(); }
    } stops{users};
    const std::string room = Room();
    Join(room);
    service->OnMUCPresence(Presence(room, "bob"));
    service->OnMUCPresence(Presence(room, "phonebridge"));
    Drain();
    // What the presences posted for the media users has run.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    zmt::dispatch::mouth(*MediaUserQueue(), "test").submit([done] { done->set_value(); });
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    const UID phone(gloox::JID(std::string("phonebridge@") + kDomain + "/res-phonebridge"));
    const UID bob(gloox::JID(std::string("bob@") + kDomain + "/res-bob"));
    auto phoneUser = users->FindUser(phone);
    ASSERT_TRUE(phoneUser);
    EXPECT_FALSE(phoneUser->hasCamera.load());
    auto bobUser = users->GetOrCreateUser(bob);
    ASSERT_TRUE(bobUser);
    EXPECT_TRUE(bobUser->hasCamera.load());
}

// An affiliation or role change comes to the conference's observers with the reason the room
// gave for it (the meeting tells the local user made host by it); a change without one, and the
// whole state of a participant who joins, carry none.
TEST_F(PhoneBridgeTest, AnAffiliationChangeCarriesTheRoomsReason) {
    const std::string room = Room();
    Join(room);
    const auto presence = [&](const std::string& account, uint32_t affiliation, uint32_t role,
                              const std::string& reason) {
        XMPP::MUCPresence p = Presence(room, account, role);
        p.affiliation = affiliation;
        p.reason = reason;
        return p;
    };
    const std::string made = "Your affiliation has been changed to 'owner'.";
    struct Step {
        const char* what;
        XMPP::MUCPresence presence;
        std::string heard;  // the last change the observers heard
    };
    for (const Step& step :
         {Step{"bob joins", presence("bob", gloox::AffiliationMember, gloox::RoleParticipant, ""),
               "bob " + std::to_string(ZUMI_AFFILIATION_MEMBER) + "/" + std::to_string(ZUMI_ROLE_PARTICIPANT) + " "},
          Step{"bob is made owner", presence("bob", gloox::AffiliationOwner, gloox::RoleModerator, made),
               "bob " + std::to_string(ZUMI_AFFILIATION_OWNER) + "/" + std::to_string(ZUMI_ROLE_MODERATOR) + " " + made},
          Step{"bob is made a participant without a word",
               presence("bob", gloox::AffiliationOwner, gloox::RoleParticipant, ""),
               "bob " + std::to_string(ZUMI_AFFILIATION_OWNER) + "/" + std::to_string(ZUMI_ROLE_PARTICIPANT) + " "},
          Step{"the local user is made owner", presence("alice", gloox::AffiliationOwner, gloox::RoleModerator, made),
               "alice " + std::to_string(ZUMI_AFFILIATION_OWNER) + "/" + std::to_string(ZUMI_ROLE_MODERATOR) + " " +
                   made}}) {
        SCOPED_TRACE(step.what);
        service->OnMUCPresence(step.presence);
        Drain();
        const auto roles = observer->Roles();
        ASSERT_FALSE(roles.empty());
        EXPECT_EQ(roles.back(), step.heard);
    }
}

// A participant who leaves leaves no mute marks on the window of their main feed, which may
// stay a while (an ending call counts down there); a participant who stays keeps theirs.
TEST_F(PhoneBridgeTest, AParticipantWhoLeavesLeavesNoMuteMarks) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    auto service_ = ZumiVideoWindowService::Instance();
    ASSERT_TRUE(service_);
    std::mutex lock;
    std::vector<std::string> audioMarks;  // "<account> <muted>" as the participants panel hears them
    const auto savedPanel = zumiUI::ParticipantsPanelHooks::Get();
    zumiUI::ParticipantsPanelHooks panel;
    panel.participantAudioMuted = [&](const UID& user, bool muted) {
        std::lock_guard g(lock);
        audioMarks.push_back(user.account_name() + " " + (muted ? "1" : "0"));
    };
    zumiUI::ParticipantsPanelHooks::Set(panel);
    struct Restore {
        zumiUI::ParticipantsPanelHooks panel;
        std::shared_ptr<ZumiVideoWindowService> windows;
        ~Restore() {
            zumiUI::ParticipantsPanelHooks::Set(panel);
            windows->StopService();
            zumiVideoUI::SetVideoWindowUI(nullptr);
        }
    } restore{savedPanel, service_};

    const std::string room = Room();
    Join(room);
    const UID bob(gloox::JID(std::string("bob@") + kDomain + "/res-bob"));
    const UID carol(gloox::JID(std::string("carol@") + kDomain + "/res-carol"));
    const int bobWindow = service_->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    const int carolWindow = service_->CreateVideoWindow(carol, "carol", 0, kFeedTypeMainCamera, -1, -1);
    ASSERT_GE(bobWindow, 0);
    ASSERT_GE(carolWindow, 0);
    service->OnMUCPresence(Presence(room, "bob"));
    service->OnMUCPresence(Presence(room, "carol"));
    XMPP::MUCPresence leaves = Presence(room, "bob");
    leaves.presence = 5;
    service->OnMUCPresence(leaves);
    Drain();
    EXPECT_TRUE(windows->WaitFor([&](const std::map<int, zumi_test::RecordingVideoWindows::Window>& w) {
        return w.count(bobWindow) && !w.at(bobWindow).feedMuted.empty() && !w.at(bobWindow).feedMuted.back();
    })) << "bob's window shows his video unmuted";
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return std::find(audioMarks.begin(), audioMarks.end(), "bob 0") != audioMarks.end();
    }));
    // Whatever was posted before has run: carol, still there, was not reset.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "test").submit([done] { done->set_value(); });
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    // Her own arrival may mark her window (a participant announcing nothing shows muted, when
    // the meeting's user interface runs); only a reset would show her unmuted.
    const auto carolMarks = windows->Get(carolWindow).feedMuted;
    EXPECT_EQ(std::count(carolMarks.begin(), carolMarks.end(), false), 0);
    std::lock_guard g(lock);
    EXPECT_EQ(std::count(audioMarks.begin(), audioMarks.end(), "carol 0"), 0);
}

TEST_F(PhoneBridgeTest, SubtitlesGoInThePresenceAndInviteTheTranscriber) {
    Join(Room(), true);
    service->SetRequestingSubtitle(true, "de");
    Drain();
    EXPECT_TRUE(service->IsRequestingSubtitle());
    EXPECT_TRUE(env->LastLocal().requestingSubtitle);
    EXPECT_EQ(env->LastLocal().translationLanguage, "de");
    EXPECT_EQ(env->Count("dial " + Room() + "/focus jitsi_meet_transcribe"), 1u);
    service->SetRequestingSubtitle(false, "fr");
    Drain();
    EXPECT_FALSE(service->IsRequestingSubtitle());
    EXPECT_FALSE(env->LastLocal().requestingSubtitle);
    EXPECT_EQ(env->LastLocal().translationLanguage, "");
    EXPECT_EQ(env->Count("dial "), 1u) << "switching off never dials";
}

TEST_F(PhoneBridgeTest, TheInteractionPartnerReEvaluatesWhomItConcernsAnnouncesItAndTellsListeners) {
    const std::string room = Room();
    Join(room);
    const std::string bobJid = std::string("bob@") + kDomain + "/res-bob";
    service->OnMUCPresence(Presence(room, "bob"));
    service->OnMUCPresence(Presence(room, "carol", gloox::RoleParticipant, std::string("mode 1 carol@") + kDomain + "/res-carol"));
    service->OnMUCPresence(Presence(room, "dave", gloox::RoleParticipant, "mode 2 " + bobJid));
    service->OnMUCPresence(Presence(room, "erin", gloox::RoleParticipant, "mode 2 " + std::string("zed@") + kDomain + "/r"));
    Drain();
    std::mutex lock;
    std::vector<std::string> told;
    auto& manager = service->SelectiveMode();
    const int id = manager.AddListener([&](const UID& now, const UID& old) {
        std::lock_guard g(lock);
        told.push_back(now.account_name() + "<-" + old.account_name());
    });
    auto Told = [&] {
        std::lock_guard g(lock);
        return told;
    };
    const UID bob("bob", kDomain, "res-bob");
    // Outside mode 2 a partner is refused.
    manager.SetMode(0);
    service->SetInteractUser(bob);
    EXPECT_TRUE(Told().empty());
    manager.SetMode(2);
    const size_t presences = env->Count("presence");
    service->SetInteractUser(bob);
    Drain();
    EXPECT_EQ(Told(), std::vector<std::string>{"bob<-"});
    EXPECT_EQ(env->Count("presence"), presences + 1);
    // The same partner again: nothing.
    service->SetInteractUser(bob);
    Drain();
    EXPECT_EQ(Told().size(), 1u);
    EXPECT_EQ(env->Count("presence"), presences + 1);
    // Cleared (always taken): carol (mode 1, herself) and dave (names bob) are left; bob and
    // erin are not re-evaluated.
    const size_t seenBefore = observer->Seen().size();
    manager.SetMode(0);
    service->SetInteractUser(UID());
    Drain();
    const auto seen = observer->Seen();
    std::vector<std::string> after(seen.begin() + long(seenBefore), seen.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"left carol", "left dave"}));
    EXPECT_EQ(Told().back(), "<-bob");
    manager.RemoveListener(id);
}

TEST_F(PhoneBridgeTest, AParticipantLeftByAPartnerChangeComesBackWithTheNextButNotOnceGoneFromTheRoom) {
    const std::string room = Room();
    Join(room);
    const std::string bobJid = std::string("bob@") + kDomain + "/res-bob";
    service->OnMUCPresence(Presence(room, "bob"));
    service->OnMUCPresence(Presence(room, "carol", gloox::RoleParticipant, std::string("mode 1 carol@") + kDomain + "/res-carol"));
    service->OnMUCPresence(Presence(room, "dave", gloox::RoleParticipant, "mode 2 " + bobJid));
    Drain();
    auto& manager = service->SelectiveMode();
    const UID bob("bob", kDomain, "res-bob");
    const UID carol("carol", kDomain, "res-carol");
    manager.SetMode(2);
    service->SetInteractUser(bob);
    Drain();
    // Dropping the partner leaves carol (who names herself) and dave (who names bob); the room
    // still holds both.
    service->SetInteractUser(UID());
    Drain();
    // The queue is held while carol's leaving reaches it and bob is chosen again: the choice
    // sees her last presence, the queue has her leave first.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> held = release->get_future().share();
    service->Dispatch([held] { held.wait_for(20s); });
    XMPP::MUCPresence gone = Presence(room, "carol", gloox::RoleParticipant, std::string("mode 1 carol@") + kDomain + "/res-carol");
    gone.presence = 5;
    service->OnMUCPresence(gone);
    const size_t seenBefore = observer->Seen().size();
    service->SetInteractUser(bob);
    release->set_value();
    Drain();
    const auto seen = observer->Seen();
    std::vector<std::string> joins;
    for (size_t i = seenBefore; i < seen.size(); ++i)
        if (seen[i].rfind("join ", 0) == 0) joins.push_back(seen[i]);
    // Control: dave, still in the room, is back; carol, gone, stays gone.
    EXPECT_EQ(joins, std::vector<std::string>{"join dave"});
    EXPECT_FALSE(service->GetUsers().count(carol)) << "no presence kept for a participant who left";
    EXPECT_FALSE(service->HasUser(carol));
}

}  // namespace jitsi_phone_bridge_test

// The conference road in the service: which rooms are joined, the focus request and the room
// presence that only follows its answer, the time-out checks and rejoins on the dispatch
// clock, the room's presences into participants (told once the own presence arrived), the
// focus known by its real address, mutes both ways, the endpoint and the source names.
#include <gtest/gtest.h>

#include "ApplicationLayer/UID/zumiEquipmentResource.h"

#include <json/json.h>

#include <sstream>

#include <gloox/jid.h>
#include <gloox/mucroom.h>
#include <gloox/tag.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"
#include "support/WaitUntil.h"
#include "support/RestoresXmppDomain.h"

namespace jitsi_meet_join_test {

using namespace std::chrono_literals;

constexpr char kDomain[] = "conf.example";

std::string Room() { return "1766_abc_jitsi@" + ConferenceHostName(); }

struct Env : ZumiJitsiMeetEnvironment {
    std::mutex lock;
    std::vector<std::string> sent;
    std::function<void(bool)> ready;
    std::vector<std::string> events;
    bool micMuted = false;
    std::vector<std::string> notices;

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
    std::vector<ZumiConferenceLocalPresence> locals;  // each presence built, in order
    XMPP::PresenceExtensions PresenceElements(const ZumiConferenceLocalPresence& p) override {
        std::lock_guard g(lock);
        locals.push_back(p);
        return {};
    }
    std::vector<ZumiConferenceLocalPresence> Locals() {
        std::lock_guard g(lock);
        return locals;
    }
    void Record(const std::string& what, const std::string& occupant, int show, const XMPP::PresenceExtensions&) {
        Add(what + " " + occupant + " show " + std::to_string(show));
    }
    void JoinConferenceRoom(const std::string& o, int show, const XMPP::PresenceExtensions& e) override {
        Record("join", o, show, e);
    }
    void SendRoomPresence(const std::string& o, int show, const XMPP::PresenceExtensions& e) override {
        Record("presence", o, show, e);
    }
    void LeaveRoom(const std::string& room) override { Add("leave " + room); }
    // While held, the room-information answers wait here (room, answer) for the test to give.
    bool holdRoomInfo = false;
    std::vector<std::pair<std::string, std::function<void(bool)>>> heldRoomInfo;
    void RoomInfo(const std::string& room, std::function<void(bool)> answer) override {
        {
            std::lock_guard g(lock);
            if (holdRoomInfo) {
                heldRoomInfo.emplace_back(room, std::move(answer));
                return;
            }
        }
        answer(false);
    }
    std::vector<std::pair<std::string, std::function<void(bool)>>> HeldRoomInfo() {
        std::lock_guard g(lock);
        return heldRoomInfo;
    }
    void SendMuteRequest(const std::string& focus, const std::string& target, bool mute) override {
        Add("mute " + focus + " " + target + (mute ? " true" : " false"));
    }
    bool IsMicrophoneMuted() override { return micMuted; }
    void MuteMicrophone() override {
        micMuted = true;
        Add("microphone muted");
    }
    void ShowAudioMutedNotice(const std::string& by) override { Add("notice " + by); }
    void StoreClientSoftware(const UID& peer, const std::string& os, const std::string& name,
                             const std::string& version) override {
        Add("software " + peer.user_with_resource() + " " + name + "|" + version + "|" + os);
    }
    void EndMeeting() override { Add("meeting ended"); }
    ZumiAutoRef<ZumiTransportWebRTC> MakeEndpoint() override {
        Add("endpoint");
        return ZumiAutoRef<ZumiTransportWebRTC>::Adopt(new ZumiTransportWebRTC(nullptr, ZumiTransportWebRTCEnv{}));
    }
    std::map<std::string, Json::Value> lastEvent;  // each event's extra data, the last one sent
    void SendAnalyticsEvent(const std::string& name, const Json::Value& extra) override {
        {
            std::lock_guard g(lock);
            lastEvent[name] = extra;
        }
        Add("event " + name);
    }
    Json::Value LastEvent(const std::string& name) {
        std::lock_guard g(lock);
        auto it = lastEvent.find(name);
        return it == lastEvent.end() ? Json::Value() : it->second;
    }
    // A presence's texts "videoType <type>", "audiomuted|videomuted true|false" and
    // "sourceInfo <json>" read as those elements.
    ZumiConferencePresenceRead ReadPresence(const std::vector<std::string>& texts) override {
        ZumiConferencePresenceRead read;
        for (const auto& t : texts) {
            if (t.rfind("videoType ", 0) == 0) read.videoType = t.substr(10);
            if (t.rfind("audiomuted ", 0) == 0) read.audioMuted = t.substr(11) == "true";
            if (t.rfind("videomuted ", 0) == 0) read.videoMuted = t.substr(11) == "true";
            if (t.rfind("sourceInfo ", 0) == 0) {
                read.hasSourceInfo = true;
                read.sourceInfo = t.substr(11);
            }
        }
        return read;
    }
};

struct Observer : JitsiMeetObserverInterface {
    std::mutex lock;
    std::vector<std::string> seen;
    void Add(const std::string& s) {
        std::lock_guard g(lock);
        seen.push_back(s);
    }
    std::vector<std::string> Seen() {
        std::lock_guard g(lock);
        return seen;
    }
    void OnUserJoin(const std::unordered_set<UIDBase>& users) override {
        std::vector<std::string> names;
        for (const auto& u : users) names.push_back(UID(u).account_name());
        std::sort(names.begin(), names.end());
        std::string text = "join";
        for (const auto& n : names) text += " " + n;
        Add(text);
    }
    void OnUserLeft(const UID& uid) override { Add("left " + uid.account_name()); }
    void OnUserKicked(const UID& uid) override { Add("kicked " + uid.account_name()); }
    void OnUserAffiliationRoleChanged(const UID& uid, int32_t, int32_t, int32_t newRole, int32_t oldRole,
                                      const std::string&) override {
        if (newRole != oldRole)
            Add("role " + uid.account_name() + " " + std::to_string(oldRole) + "->" + std::to_string(newRole));
    }
    void OnUserDisplayNickChanged(const UID& uid, const std::string& nick) override {
        Add("name " + uid.account_name() + " " + nick);
    }
    void OnUserMeetingStatusChanged(const UID& uid, ZumiJitsiMeetingStatusType status) override {
        Add("status " + uid.account_name() + " " + std::to_string(int(status)));
    }
    void OnVisitChatChanged(bool known) override { Add(known ? "visit chat" : "no visit chat"); }
};

XMPP::MUCPresence Presence(const std::string& account, const std::string& server, const std::string& nick, int kind,
                           uint32_t role = gloox::RoleParticipant, const std::string& displayNick = "") {
    XMPP::MUCPresence p;
    p.room = Room();
    p.occupant = account.empty() ? std::string() : account + "@" + server + "/res-" + account;
    p.nick = nick;
    p.presence = kind;
    p.affiliation = gloox::AffiliationMember;
    p.role = role;
    p.displayNick = displayNick;
    return p;
}

class JitsiMeetJoinTest : public ::testing::Test {
protected:
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    void SetUp() override {
        SetCurrentXmppDomain(kDomain);
        UID::SetMyself(me);
        zplat::SetSteadyClockForTesting([this] { return now.load(); });
        zmt::dispatch::internal::scheduler_set_max_wait(5ms);
        env = std::make_shared<Env>();
        ZumiJitsiMeetEnvironment::Set(env);
        ZumiStartJitsiMeetService();
        service = ZumiService<ZumiJitsiMeetService>::Instance();
        ASSERT_TRUE(service);
        observer = std::make_shared<Observer>();
        service->AddObserver(observer);
    }
    void TearDown() override {
        if (service) service->StopService();
        ZumiJitsiMeetEnvironment::Set(nullptr);
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(1000ms);
        UID::SetMyself(UID());
    }
    void Drain() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        service->Dispatch([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    }
    // Moves the clock; once a probe due now has been handed over, everything due before it
    // has reached its queue (the scheduler hands tasks over in due order), and has run there
    // once the service's queue is drained.
    void Advance(std::chrono::milliseconds by) {
        now = now.load() + by;
        auto handed = std::make_shared<std::promise<void>>();
        auto f = handed->get_future();
        zmt::dispatch::mouth(*probe, "probe").after(0ms).submit([handed] { handed->set_value(); });
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
        Drain();
    }
    bool WaitFor(const std::function<bool()>& done) { return zumi_test::WaitUntil(done, 20s, 2ms); }
    // Joined and answered by the focus: the own presence went out.
    void Join() {
        const size_t requests = env->Count("request"), joins = env->Count("join");
        service->JoinMeeting(Room(), "mynick");
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 1; }));
        Drain();  // the closure that sent it also arms its check
        std::function<void(bool)> ready;
        {
            std::lock_guard g(env->lock);
            ready = env->ready;
        }
        ready(false);
        ASSERT_TRUE(WaitFor([&] { return env->Count("join") == joins + 1; }));
    }
    void Give(const XMPP::MUCPresence& p) {
        service->OnMUCPresence(p);
        Drain();
    }
    XMPP::MUCPresence Mine(uint32_t role = gloox::RoleModerator) {
        return Presence("alice", kDomain, "mynick", 0, role);
    }

    const UID me{"alice", kDomain, "res-alice"};
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point(1000h)};
    std::shared_ptr<Env> env;
    std::shared_ptr<ZumiJitsiMeetService> service;
    std::shared_ptr<Observer> observer;
    std::shared_ptr<zmt::dispatch::sequential_queue> probe = std::make_shared<zmt::dispatch::sequential_queue>("probe");
};

// The server's recorder in the room is what marks the meeting as recorded: its presence sets
// the recording service's mark, its leave and the own leave clear it. The hidden domain is
// the one the server names, also when its settings come after the service was made.
TEST_F(JitsiMeetJoinTest, TheRecordersPresenceSetsAndClearsTheCloudRecordingMark) {
    std::vector<bool> ui;
    ZumiRecordingService::Environment recordingEnv;
    recordingEnv.uiCloudRecording = [&ui](bool active) { ui.push_back(active); };
    recordingEnv.addMeetingStateCallback = [](std::function<void(const UID&, int32_t)>) { return 0; };
    recordingEnv.stopRecord = [] {};
    ZumiRecordingService::SetEnvironmentForTesting(recordingEnv);
    ZumiRecordingService::StartService();
    auto recording = ZumiRecordingService::Instance();
    ASSERT_TRUE(recording);
    struct Restore {
        ~Restore() {
            if (auto r = ZumiRecordingService::Instance()) r->StopService();
            ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
            ServerParameters::Deliver("ZumiJitsiMeetService.hiddenDomain", Json::Value(""));
        }
    } restore;
    ServerParameters::Deliver("ZumiJitsiMeetService.hiddenDomain", Json::Value("hidden.example"));
    EXPECT_EQ(service->GetHiddenDomain(), "hidden.example");
    Join();
    service->p_OnSessionInitiated("sid-1");
    Give(Mine());
    Give(Presence("recorder", zumi::constants::kBuiltInHiddenDomain, "rec0", 0));
    EXPECT_FALSE(recording->IsCloudRecordingActive()) << "a recorder of another domain is nobody's";
    Give(Presence("recorder", "hidden.example", "rec", 0));
    EXPECT_TRUE(recording->IsCloudRecordingActive());
    EXPECT_EQ(recording->CloudRecordingState(), ZumiRecordingService::CloudRunning);
    EXPECT_FALSE(service->HasUser(UID("recorder", "hidden.example", "res-recorder")));
    Give(Presence("recorder", "hidden.example", "rec", 5));
    EXPECT_FALSE(recording->IsCloudRecordingActive());
    Give(Presence("recorder", "hidden.example", "rec", 0));
    EXPECT_TRUE(recording->IsCloudRecordingActive());
    service->LeaveMeeting(true);
    Drain();
    EXPECT_FALSE(recording->IsCloudRecordingActive()) << "the own leave";
    EXPECT_EQ(ui, (std::vector<bool>{true, false, true, false}));
}

TEST_F(JitsiMeetJoinTest, OnlyConferenceRoomsOfTheConferenceHostAreJoined) {
    struct Row {
        std::string room;
        bool joined;
    };
    const std::string host = ConferenceHostName();
    for (const Row& row : {Row{"a_jitsi@" + host, true}, Row{"_jitsi@" + host, false},
                           Row{"abc_jitsi@conference.elsewhere.example", false}, Row{"abc@" + host, false},
                           Row{"abc_jitsi@" + host + "/nick", false}, Row{"abc_jitsi_x@" + host, false},
                           Row{"1766_abc_jitsi@" + host, true}}) {
        SCOPED_TRACE(row.room);
        const size_t before = env->Count("request");
        service->JoinMeeting(row.room, "mynick");
        Drain();
        EXPECT_EQ(env->Count("request"), before + (row.joined ? 1 : 0));
        if (row.joined) {
            EXPECT_EQ(service->GetMeetingJid(), row.room);
        }
    }
    EXPECT_TRUE(ZumiJitsiMeetService::IsJitsiRoom("a_jitsi@x"));  // seven characters
    EXPECT_FALSE(ZumiJitsiMeetService::IsJitsiRoom("_jitsi@x"));  // six
}

TEST_F(JitsiMeetJoinTest, ThePresenceFollowsTheFocusAnswerWithItsElementsInOrderAndAgainOnMute) {
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();  // the closure that sent it also arms its check
    service->SendPresence();
    Drain();
    EXPECT_EQ(env->Count("join") + env->Count("presence"), 0u) << "nothing before the focus answered";
    service->JoinMeeting(Room(), "mynick");  // the same room again: nothing new
    Drain();
    EXPECT_EQ(env->Count("request"), 1u);
    std::function<void(bool)> ready;
    {
        std::lock_guard g(env->lock);
        ready = env->ready;
    }
    ready(false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 1; }));
    EXPECT_EQ(env->Sent().back(), "join " + Room() + "/mynick show 1") << "chat while alone";
    const auto first = env->Locals().at(0);
    EXPECT_FALSE(first.audioMuted);
    EXPECT_FALSE(first.videoMuted) << "no feed 0";
    EXPECT_FALSE(first.requestingSubtitle);
    EXPECT_EQ(first.sourceInfo.find("mynick-v"), std::string::npos) << first.sourceInfo;
    EXPECT_NE(first.sourceInfo.find("\"mynick-a0\""), std::string::npos) << first.sourceInfo;
    EXPECT_EQ(first.features.size(), 3u);
    EXPECT_EQ(first.features.front(), "zumi:p2p:webrtc-unified-plan");
    service->SetAudioMuted(true);
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 1; }));
    EXPECT_TRUE(env->Locals().back().audioMuted);
    EXPECT_NE(env->Locals().back().sourceInfo.find("true"), std::string::npos);
    // With another participant present the show value is "available".
    Give(Mine());
    Give(Presence("bob", kDomain, "bob", 0));
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 2; }));
    EXPECT_EQ(env->Sent().back(), "presence " + Room() + "/mynick show 0");
    EXPECT_FALSE(service->IsAloneInRoom());
}

TEST_F(JitsiMeetJoinTest, TheCamerasCapabilitiesGoIntoThePresenceEachTimeTheyChange) {
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    std::function<void(bool)> ready;
    {
        std::lock_guard g(env->lock);
        ready = env->ready;
    }
    ready(false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 1; }));
    EXPECT_TRUE(env->Locals().back().videoCapabilities.empty()) << "none known yet";
    using Caps = std::vector<std::pair<int32_t, int32_t>>;
    const struct {
        const char* name;
        std::map<unsigned char, int32_t> table;
        Caps want;
    } rows[] = {
        {"the main camera steerable, an extra one not", {{0, 1}, {2, 0}}, Caps{{0, 1}, {2, 0}}},
        {"the extra camera gone", {{0, 1}}, Caps{{0, 1}}},
        {"no camera", {}, Caps{}},
    };
    size_t sent = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        service->SetVideoCapabilitiesMap(r.table);
        ++sent;
        ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == sent; }));
        EXPECT_EQ(env->Locals().back().videoCapabilities, r.want);
    }
}

// Capabilities known before the join go into its first presence, in feed order; a camera that
// lost its controls later stays listed as capable of nothing.
TEST_F(JitsiMeetJoinTest, CapabilitiesSetBeforeTheJoinGoIntoItsFirstPresence) {
    service->SetVideoCapabilitiesMap({{2, 0}, {0, 1}});  // before the join: kept for it
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();
    std::function<void(bool)> ready;
    {
        std::lock_guard g(env->lock);
        ready = env->ready;
    }
    ready(false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 1; }));
    using Caps = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(env->Locals().at(0).videoCapabilities, (Caps{{0, 1}, {2, 0}}));
    service->SetVideoCapabilitiesMap({{0, 0}, {2, 0}});
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 1; }));
    EXPECT_EQ(env->Locals().back().videoCapabilities, (Caps{{0, 0}, {2, 0}}));
}

// The presence's sources: an extra camera carries the name it goes by, a screen share none.
TEST_F(JitsiMeetJoinTest, AnExtraCamerasSourceCarriesItsNameAndAShareNone) {
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();
    std::function<void(bool)> ready;
    {
        std::lock_guard g(env->lock);
        ready = env->ready;
    }
    ready(false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 1; }));
    service->SetVideoFeedInfo(1, kFeedTypeAuxCamera, false);
    service->SetVideoFeedInfo(2, kFeedTypeScreenShare, false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 2; }));
    Json::Value info;
    std::istringstream in(env->Locals().back().sourceInfo);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &info, &errors)) << errors;
    EXPECT_EQ(info["mynick-v1"]["label"], "Aux Camera #1") << info;
    EXPECT_EQ(info["mynick-v1"]["videoType"], "camera") << info;
    EXPECT_FALSE(info["mynick-v2"].isMember("label")) << info;
    EXPECT_EQ(info["mynick-v2"]["videoType"], "desktop") << info;
}

TEST_F(JitsiMeetJoinTest, AnAnswerForAnotherRoomIsIgnored) {
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();  // the closure that sent it also arms its check
    std::function<void(bool)> first;
    {
        std::lock_guard g(env->lock);
        first = env->ready;
    }
    const std::string other = "other_jitsi@" + ConferenceHostName();
    service->JoinMeeting(other, "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 2; }));
    Drain();  // the closure that sent it also arms its check
    first(false);  // the first room's late answer
    Drain();
    EXPECT_EQ(env->Count("join"), 0u);
    EXPECT_FALSE(service->IsFocusRequestCompleted());
}

// The visit chat of a clinic meeting is told once the chat server says its room exists, and
// only while the user is still in that meeting: an answer that comes after he went on to
// another meeting (one without a visit chat) names no visit chat there.
TEST_F(JitsiMeetJoinTest, AVisitChatAnswerAfterTheMeetingWasLeftNamesNoVisitChat) {
    env->holdRoomInfo = true;
    const std::string clinic = "1766_abc__jitsi@" + ConferenceHostName();
    const std::string visitChat = "1766+abc_visit_chat@" + ConferenceHostName();
    const auto answerFor = [&](size_t request) -> std::function<void(bool)> {
        std::function<void(bool)> answer;
        EXPECT_TRUE(WaitFor([&] {
            const auto held = env->HeldRoomInfo();
            size_t n = 0;
            for (const auto& [room, a] : held)
                if (room == visitChat && n++ == request) answer = a;
            return bool(answer);
        }));
        return answer;
    };
    const auto told = [&](const std::string& what) {
        const auto seen = observer->Seen();
        return size_t(std::count(seen.begin(), seen.end(), what));
    };

    service->JoinMeeting(clinic, "mynick");
    const auto late = answerFor(0);
    service->JoinMeeting(Room(), "mynick");  // a meeting without a visit chat
    ASSERT_TRUE(WaitFor([&] { return env->Count("request " + Room()) == 1; }));
    ASSERT_TRUE(late);
    late(true);
    Drain();
    Drain();
    EXPECT_EQ(told("visit chat"), 0u);

    // The control: answered while the user is in the clinic meeting, it is told.
    service->JoinMeeting(clinic, "mynick");
    const auto current = answerFor(1);
    ASSERT_TRUE(current);
    current(true);
    ASSERT_TRUE(WaitFor([&] { return told("visit chat") == 1; }));
}

// Alone in the room the own presence says "chat" and the own meeting status is 1; in a
// meeting joined in a selective mode the user is never alone, also with nobody else there.
TEST_F(JitsiMeetJoinTest, AMeetingInASelectiveModeIsNeverAloneInTheRoom) {
    auto& manager = service->SelectiveMode();
    struct Restore {
        ZumiJitsiMeetSelectiveModeManager& m;
        ~Restore() { m.SetMode(0); }
    } restore{manager};
    const std::string own = "presence " + Room() + "/mynick show ";
    Join();
    service->p_OnSessionInitiated("sid-1");
    Give(Mine());
    EXPECT_TRUE(service->IsAloneInRoom()) << "ordinary mode, nobody else";
    for (const int mode : {2, 1, 3}) {
        SCOPED_TRACE(mode);
        manager.SetMode(mode);
        Give(Mine());
        EXPECT_FALSE(service->IsAloneInRoom());
        ASSERT_TRUE(WaitFor([&] { return env->Count("presence") >= 1; }));
        EXPECT_EQ(env->Sent().back(), own + "0");
        const auto seen = observer->Seen();
        EXPECT_NE(std::find(seen.begin(), seen.end(), "status alice 0"), seen.end());
    }
    manager.SetMode(0);
    Give(Mine());
    EXPECT_TRUE(service->IsAloneInRoom()) << "back to the ordinary mode";
    EXPECT_EQ(env->Sent().back(), own + "1");
}

// The selective mode's partner belongs to the room he was chosen in: once the service goes
// on into another room (a breakout room here), its presence there names nobody, while a rejoin
// of the same room keeps him named.
TEST_F(JitsiMeetJoinTest, ThePartnerChosenInARoomIsNotNamedInTheNextRoom) {
    auto& manager = service->SelectiveMode();
    manager.SetMode(2);
    struct Restore {
        ZumiJitsiMeetSelectiveModeManager& m;
        ~Restore() { m.SetMode(0); }
    } restore{manager};
    Join();
    Give(Mine());
    Give(Presence("bob", kDomain, "bob", 0));
    const UID bob("bob", kDomain, "res-bob");
    const std::string bobJid = std::string("bob@") + kDomain + "/res-bob";
    service->SetInteractUser(bob);
    Drain();
    ASSERT_TRUE(WaitFor([&] { return !env->Locals().empty() && env->Locals().back().interactJid == bobJid; }));
    // Control: the focus never starts its session, so the same room is left and asked for
    // again; the presence there still names the partner.
    Advance(35s);
    ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == 1; }));
    Advance(2s);
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 2; }));
    Drain();
    {
        std::function<void(bool)> ready;
        {
            std::lock_guard g(env->lock);
            ready = env->ready;
        }
        ready(false);
    }
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 2; }));
    Drain();
    EXPECT_EQ(env->Locals().back().interactJid, bobJid) << "a rejoin of the same room";
    EXPECT_EQ(manager.GetInteractUser(), bob);
    // Into another room: the partner of the first one is gone from the presence and the mode.
    const std::string next = "1766_abc2_jitsi@" + ConferenceHostName();
    service->JoinMeeting(next, "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request " + next) == 1; }));
    Drain();
    {
        std::function<void(bool)> ready;
        {
            std::lock_guard g(env->lock);
            ready = env->ready;
        }
        ready(false);
    }
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 3; }));
    Drain();
    EXPECT_EQ(env->Locals().back().interactJid, "") << "the presence in the next room";
    EXPECT_TRUE(manager.GetInteractUser().IsNull());
}

// After a cut the focus may answer a request of an attempt already left behind while the
// rejoin waits or after its own request went out: that answer joins nothing, and the current
// request's answer joins once, after which no further rejoin comes.
TEST_F(JitsiMeetJoinTest, ALateAnswerToAnEarlierRequestJoinsNothingAndTheCurrentOnesAnswerJoins) {
    struct Row {
        const char* name;
        bool beforeTheNewRequest;  // the late answer comes in the two seconds before it goes out
    };
    const Row rows[] = {{"during the rejoin's wait", true}, {"after the new request", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t requests = env->Count("request"), joins = env->Count("join"), leaves = env->Count("leave");
        service->JoinMeeting(Room(), "mynick");
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 1; }));
        Drain();  // the closure that sent it also arms its check
        std::function<void(bool)> first;
        {
            std::lock_guard g(env->lock);
            first = env->ready;
        }
        Advance(29900ms);  // the focus stays silent: the attempt is left
        ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == leaves + 1; }));
        Drain();
        if (row.beforeTheNewRequest) {
            first(true);
            Drain();
            EXPECT_EQ(env->Count("join"), joins);
            EXPECT_FALSE(service->IsFocusRequestCompleted());
        }
        Advance(2100ms);
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 2; }));
        Drain();
        std::function<void(bool)> current;
        {
            std::lock_guard g(env->lock);
            current = env->ready;
        }
        if (!row.beforeTheNewRequest) {
            first(true);
            Drain();
            EXPECT_EQ(env->Count("join"), joins);
            EXPECT_FALSE(service->IsFocusRequestCompleted());
        }
        // Control: the current request's answer joins, once, and its check finds it answered.
        current(false);
        ASSERT_TRUE(WaitFor([&] { return env->Count("join") == joins + 1; }));
        EXPECT_TRUE(service->IsFocusRequestCompleted());
        Advance(30000ms);
        EXPECT_EQ(env->Count("leave"), leaves + 1) << "no further rejoin";
        EXPECT_EQ(env->Count("join"), joins + 1);
        EXPECT_EQ(env->Count("request"), requests + 2);
        service->LeaveMeeting(true);
        ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == leaves + 2; }));
        Drain();
    }
}

TEST_F(JitsiMeetJoinTest, ASilentFocusMakesARejoinAfterItsTimeOutAndANewRequestTwoSecondsAfterTheLeave) {
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();  // the closure that sent it also arms its check
    Advance(24900ms);
    EXPECT_EQ(env->Count("leave"), 0u) << "not before 25 s";
    Advance(5000ms);
    ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == 1; })) << "by 29 s";
    Drain();  // the rejoin that left also arms the next request
    EXPECT_EQ(env->Count("request"), 1u);
    EXPECT_EQ(env->Count("endpoint"), 1u) << "a fresh endpoint comes with the rejoin";
    Advance(1900ms);
    EXPECT_EQ(env->Count("request"), 1u);
    Advance(200ms);
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 2; }));
    Drain();  // the closure that sent it also arms its check
    // The new attempt answered in time: its check finds it completed; the old check is gone.
    std::function<void(bool)> ready;
    {
        std::lock_guard g(env->lock);
        ready = env->ready;
    }
    ready(false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("join") == 1; }));
    Advance(30000ms);
    EXPECT_EQ(env->Count("leave"), 1u);
}

TEST_F(JitsiMeetJoinTest, WithoutTheFocusSessionTheRoomIsRejoinedAfterThirtyToThirtyFourSeconds) {
    struct Row {
        const char* name;
        bool sessionComes;
    };
    for (const Row row : {Row{"no session-initiate", false}, Row{"session-initiate", true}}) {
        SCOPED_TRACE(row.name);
        service->LeaveMeeting(true);
        Drain();
        const size_t leaves = env->Count("leave");
        const size_t requests = env->Count("request");
        service->JoinMeeting(Room(), "mynick");
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 1; }));
        Drain();  // the closure that sent it also arms its check
        std::function<void(bool)> ready;
        {
            std::lock_guard g(env->lock);
            ready = env->ready;
        }
        ready(false);
        ASSERT_TRUE(WaitFor([&] { return env->Count("join") >= 1; }));
        Give(Mine());
        Give(Presence("bob", kDomain, "bob", 0));
        if (row.sessionComes) service->p_OnSessionInitiated("sid-1");
        Advance(29900ms);
        EXPECT_EQ(env->Count("leave"), leaves);
        Advance(5000ms);
        if (row.sessionComes) {
            EXPECT_EQ(env->Count("leave"), leaves);
        } else {
            ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == leaves + 1; }));
            Drain();  // the rejoin that left also arms the next request
        }
    }
}

TEST_F(JitsiMeetJoinTest, RoomPresencesBecomeParticipantsToldOnceTheOwnPresenceCame) {
    Join();
    service->p_OnSessionInitiated("sid-1");  // the focus's session came: no rejoin in between
    struct Step {
        const char* name;
        XMPP::MUCPresence presence;
        std::vector<std::string> told;
    };
    XMPP::MUCPresence carolAway = Presence("carol", kDomain, "carol", 1, gloox::RoleParticipant, "Carol");
    XMPP::MUCPresence carolGone = carolAway;
    carolGone.presence = 5;
    XMPP::MUCPresence bobKicked = Presence("bob", kDomain, "bob", 5);
    bobKicked.flags = gloox::UserKicked;
    const std::vector<Step> steps = {
        {"a bot before the own presence: nothing yet", Presence("bob", kDomain, "bob", 0, gloox::RoleParticipant, "Bob"),
         {}},
        {"the focus never becomes a participant", Presence("focus", std::string("focus.") + kDomain, "focus", 0), {}},
        {"a recorder of the hidden domain neither", Presence("recorder", service->GetHiddenDomain(), "rec", 0), {}},
        {"an anonymous presence is dropped", Presence("", kDomain, "anon", 0), {}},
        {"the own presence: one join with all",
         Mine(),
         {"join alice bob", "name bob Bob", "role bob 0->2", "status bob 0", "role alice 4->3", "status alice 0"}},
        {"a later bot: its join and state",
         carolAway,
         {"join carol", "name carol Carol", "role carol 0->2", "status carol 1"}},
        {"an update: only what changed", Presence("bob", kDomain, "bob", 0, gloox::RoleModerator, "Bob"),
         {"role bob 2->3"}},
        {"a leave in status 1 waits", carolGone, {}},
        {"a kick: kicked, then left (carol's presence gone, the user is alone)",
         bobKicked,
         {"status alice 1", "kicked bob", "left bob"}},
        {"a phonebridge that says it is unavailable never joins",
         [] {
             auto p = Presence("phonebridge", kDomain, "phone", 0);
             p.status = "Service Unavailable";
             return p;
         }(),
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = observer->Seen().size();
        Give(step.presence);
        const auto seen = observer->Seen();
        EXPECT_EQ(std::vector<std::string>(seen.begin() + long(before), seen.end()), step.told);
    }
    EXPECT_FALSE(service->HasUser(UID("focus", std::string("focus.") + kDomain, "res-focus")));
    EXPECT_TRUE(service->HasUser(UID("carol", kDomain, "res-carol"))) << "still within its 30 s";
    // carol comes back available within the 30 s: she stays.
    Give(Presence("carol", kDomain, "carol", 0, gloox::RoleParticipant, "Carol"));
    Advance(31000ms);
    EXPECT_TRUE(service->HasUser(UID("carol", kDomain, "res-carol")));
    // Away again and gone: she leaves once 30 s passed.
    Give(carolAway);
    Give(carolGone);
    Advance(29000ms);
    EXPECT_TRUE(service->HasUser(UID("carol", kDomain, "res-carol")));
    Advance(2000ms);
    ASSERT_TRUE(WaitFor([&] { return !service->HasUser(UID("carol", kDomain, "res-carol")); }));
    EXPECT_EQ(observer->Seen().back(), "left carol");
}

// The client software a participant's room presence names is kept for its connection, at each
// presence that names one; the user's own presence and presences naming none keep nothing.
TEST_F(JitsiMeetJoinTest, TheSoftwareAParticipantsPresenceNamesIsKeptForItsConnection) {
    Join();
    service->p_OnSessionInitiated("sid-1");
    const auto named = [](XMPP::MUCPresence p, const std::string& name, const std::string& version,
                          const std::string& os) {
        p.hasSoftware = true;
        p.softwareName = name;
        p.softwareVersion = version;
        p.softwareOs = os;
        return p;
    };
    const std::string bob = UID("bob", kDomain, "res-bob").user_with_resource();
    struct Step {
        const char* name;
        XMPP::MUCPresence presence;
        std::vector<std::string> stored;
    };
    const std::vector<Step> steps = {
        {"before the own presence", named(Presence("bob", kDomain, "bob", 0), "Zumi", "5.2", "Debian 12"),
         {"software " + bob + " Zumi|5.2|Debian 12"}},
        {"the own presence", named(Mine(), "Zumi", "5.2", "Debian 12"), {}},
        {"an update naming none", Presence("bob", kDomain, "bob", 2), {}},
        {"an update naming another", named(Presence("bob", kDomain, "bob", 0), "Jitsi Meet", "", ""),
         {"software " + bob + " Jitsi Meet||"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = env->Count("software");
        Give(step.presence);
        std::vector<std::string> stored;
        for (const auto& s : env->Sent())
            if (s.rfind("software", 0) == 0) stored.push_back(s);
        EXPECT_EQ(std::vector<std::string>(stored.begin() + long(before), stored.end()), step.stored);
    }
}

// A quiet participant (busy, away) whose presence says it is gone is kept for 30 s: any presence
// of it within them keeps it, also one that is still away, and a later going counts its own
// 30 s. Only one not heard from again leaves.
TEST_F(JitsiMeetJoinTest, AQuietParticipantHeardFromWithinItsThirtySecondsStays) {
    Join();
    service->p_OnSessionInitiated("sid-1");
    Give(Mine());
    const UID carol("carol", kDomain, "res-carol");
    struct Row {
        const char* name;
        int gone;        // the status carol was in when her unavailable presence came
        int back;        // the type of her presence 10 s later; -1: none
        bool goneAgain;  // and gone again 10 s after that
        bool stays;      // still there 31 s after the first going
    };
    const Row rows[] = {
        {"not heard from again: leaves", 1, -1, false, false},
        {"back available: stays", 2, 0, false, true},
        {"back, still away: stays", 2, 2, false, true},
        {"back, still busy: stays", 1, 1, false, true},
        {"back and gone again: its own 30 s", 2, 2, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Give(Presence("carol", kDomain, "carol", row.gone, gloox::RoleParticipant, "Carol"));
        ASSERT_TRUE(service->HasUser(carol));
        XMPP::MUCPresence gone = Presence("carol", kDomain, "carol", 5, gloox::RoleParticipant, "Carol");
        Give(gone);
        Advance(10000ms);
        if (row.back >= 0) Give(Presence("carol", kDomain, "carol", row.back, gloox::RoleParticipant, "Carol"));
        Advance(10000ms);
        if (row.goneAgain) Give(gone);
        Advance(11000ms);
        EXPECT_EQ(service->HasUser(carol), row.stays);
        if (row.stays && row.back >= 0 && !row.goneAgain) {
            EXPECT_EQ(service->GetUsers().count(carol), 1u) << "her presence is hers again";
            EXPECT_NE(observer->Seen().back(), "left carol");
        }
        if (row.goneAgain) {
            Advance(18000ms);
            EXPECT_TRUE(service->HasUser(carol)) << "29 s after the second going";
            Advance(2000ms);
            ASSERT_TRUE(WaitFor([&] { return !service->HasUser(carol); }));
        }
        if (!row.stays) {
            ASSERT_TRUE(WaitFor([&] { return !service->HasUser(carol); }));
            EXPECT_EQ(observer->Seen().back(), "left carol");
        }
        // Gone for good before the next row: a kick leaves at once.
        if (service->HasUser(carol)) {
            XMPP::MUCPresence kicked = gone;
            kicked.flags = gloox::UserKicked;
            Give(kicked);
        }
        ASSERT_FALSE(service->HasUser(carol));
    }
}

// A presence that updates a participant (a role, a mute, the own presence again) is the
// participant's presence from then on: it is neither lost nor left at its older value, so the
// client is not taken for alone in a room of two.
TEST_F(JitsiMeetJoinTest, AnUpdatedPresenceIsKeptForItsParticipant) {
    Join();
    service->p_OnSessionInitiated("sid-1");
    const UID bob("bob", kDomain, "res-bob");
    Give(Mine());
    Give(Presence("bob", kDomain, "bob", 0, gloox::RoleParticipant, "Bob"));
    ASSERT_EQ(service->GetUsers().size(), 2u);
    const struct {
        const char* name;
        XMPP::MUCPresence presence;
        UID who;
    } updates[] = {
        {"the other's role", Presence("bob", kDomain, "bob", 0, gloox::RoleModerator, "Bob"), bob},
        {"the other's name", Presence("bob", kDomain, "bob", 0, gloox::RoleModerator, "Robert"), bob},
        {"the other away", Presence("bob", kDomain, "bob", 2, gloox::RoleModerator, "Robert"), bob},
        {"the own presence again", Mine(gloox::RoleParticipant), me},
    };
    for (const auto& update : updates) {
        SCOPED_TRACE(update.name);
        const size_t before = observer->Seen().size();
        Give(update.presence);
        const auto users = service->GetUsers();
        ASSERT_EQ(users.size(), 2u);
        ASSERT_TRUE(users.count(update.who));
        EXPECT_EQ(users.at(update.who).role, update.presence.role);
        EXPECT_EQ(users.at(update.who).displayNick, update.presence.displayNick);
        EXPECT_EQ(users.at(update.who).presence, update.presence.presence);
        const auto seen = observer->Seen();
        for (auto it = seen.begin() + long(before); it != seen.end(); ++it) EXPECT_NE(*it, "status alice 1");
    }
    EXPECT_TRUE(service->HasUser(bob));
}

// The older single video type element of a participant without source names moves his one
// video source between the camera's feed 0 and the desktop's feed 100; with source names the
// sources keep the feeds their own information gives them.
TEST_F(JitsiMeetJoinTest, TheVideoTypeElementMovesASourcelessParticipantsVideoBetweenItsFeeds) {
    Join();
    Give(Mine());
    Give(Presence("bob", kDomain, "bob", 0));
    const UID bob("bob", kDomain, "res-bob");
    const UID carol("carol", kDomain, "res-carol");
    auto feeds = [&](const UID& uid) {
        std::string out;
        for (const auto& f : service->GetUserFeedTable(uid))
            out += (out.empty() ? "" : " ") + std::to_string(int(f.feedId)) + ":" + std::to_string(int(f.feedType));
        return out;
    };
    auto with = [](XMPP::MUCPresence p, std::vector<std::string> texts) {
        p.extensions = std::move(texts);
        return p;
    };
    const std::string carolCamera = R"(sourceInfo {"carol-v0":{"muted":false,"videoType":"camera"}})";
    const struct {
        const char* what;
        XMPP::MUCPresence presence;
        const UID* who;
        const char* table;
    } rows[] = {
        {"no element", Presence("bob", kDomain, "bob", 0), &bob, "0:1"},
        {"desktop", with(Presence("bob", kDomain, "bob", 0), {"videoType desktop"}), &bob, "0:1 100:4"},
        {"desktop again", with(Presence("bob", kDomain, "bob", 0), {"videoType desktop"}), &bob, "0:1 100:4"},
        {"camera", with(Presence("bob", kDomain, "bob", 0), {"videoType camera"}), &bob, "0:1"},
        {"an unknown type counts as the camera", with(Presence("bob", kDomain, "bob", 0), {"videoType other"}), &bob,
         "0:1"},
        {"with source names", with(Presence("carol", kDomain, "carol", 0), {carolCamera, "videoType desktop"}), &carol,
         "0:1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Give(row.presence);
        EXPECT_EQ(feeds(*row.who), row.table);
    }
}

// A participant that names no sources (the conference's browser clients) writes a mute element
// only once that medium was on: without one it is muted. With source information (zumi's
// presence) the information decides the camera.
TEST_F(JitsiMeetJoinTest, AMuteElementLeftOutReadsAsMutedForASourcelessParticipant) {
    Join();
    Give(Mine());
    auto with = [](XMPP::MUCPresence p, std::vector<std::string> texts) {
        p.extensions = std::move(texts);
        return p;
    };
    auto state = [&](const UID& uid) {
        std::string out = service->GetUserFeedTable(uid).empty() ? "no feed" : "";
        for (const auto& f : service->GetUserFeedTable(uid))
            if (f.feedId == 0) out = f.muted ? "camera off" : "camera on";
        return out;
    };
    const UID bob("bob", kDomain, "res-bob");
    const UID carol("carol", kDomain, "res-carol");
    const struct {
        const char* what;
        XMPP::MUCPresence presence;
        const UID* who;
        const char* camera;
    } rows[] = {
        {"neither element", Presence("bob", kDomain, "bob", 0), &bob, "camera off"},
        {"unmuted", with(Presence("bob", kDomain, "bob", 0), {"audiomuted false", "videomuted false"}), &bob, "camera on"},
        {"muted", with(Presence("bob", kDomain, "bob", 0), {"audiomuted false", "videomuted true"}), &bob, "camera off"},
        {"the elements left out again", Presence("bob", kDomain, "bob", 0), &bob, "camera off"},
        {"with source information", with(Presence("carol", kDomain, "carol", 0),
                                         {R"(sourceInfo {"carol-v0":{"muted":false,"videoType":"camera"}})"}),
         &carol, "camera on"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Give(row.presence);
        EXPECT_EQ(state(*row.who), row.camera);
    }
}

TEST_F(JitsiMeetJoinTest, TheUserKickedLeavesAndADestroyedRoomEndsTheMeeting) {
    struct Row {
        const char* name;
        int flags;
        bool leaves, ends;
    };
    for (const Row row : {Row{"kicked", gloox::UserKicked, true, false},
                          Row{"destroyed", gloox::UserRoomDestroyed, false, true}}) {
        SCOPED_TRACE(row.name);
        service->LeaveMeeting(true);
        Drain();
        Join();
        Give(Mine());
        const size_t ended = env->Count("meeting ended");
        XMPP::MUCPresence gone = Mine();
        gone.presence = 5;
        gone.flags = row.flags;
        Give(gone);
        EXPECT_EQ(service->GetMeetingJid().empty(), row.leaves);
        EXPECT_EQ(env->Count("meeting ended"), ended + (row.ends ? 1 : 0));
        if (row.leaves) {
            EXPECT_EQ(env->Count("event zodezu_event_removed_from_meeting"), 1u);
        }
    }
}

TEST_F(JitsiMeetJoinTest, MutesGoThroughTheFocusAndOnlyTheFocusMutesThisClient) {
    Join();
    const std::string focusServer = std::string("focus.") + kDomain;
    Give(Presence("focus", focusServer, "focus", 0));
    Give(Mine(gloox::RoleModerator));
    // A web meeting client can be muted; a resource of no client of ours cannot.
    XMPP::MUCPresence web = Presence("dave", kDomain, "dave", 0);
    web.occupant = std::string("dave@") + kDomain + "/zumimeet-1";
    Give(web);
    Give(Presence("bob", kDomain, "bob", 0, gloox::RoleModerator, "Bob"));
    service->MuteUserAudio(UID(gloox::JID(web.occupant)));
    service->MuteUserAudio(UID("bob", kDomain, "res-bob"));
    Drain();
    EXPECT_EQ(env->Count("mute"), 1u);
    EXPECT_EQ(env->Count("mute " + Room() + "/focus " + Room() + "/dave true"), 1u);
    // As a participant nothing goes out.
    Give(Mine(gloox::RoleParticipant));
    service->MuteUserAudio(UID(gloox::JID(web.occupant)));
    Drain();
    EXPECT_EQ(env->Count("mute"), 1u);

    // A moderator bot's mute, routed by the room from the focus: the microphone goes off with
    // the notice naming the bot.
    service->AudioMuteByFocus(gloox::JID(Room() + "/focus"), gloox::JID(Room() + "/bob"));
    Drain();
    EXPECT_EQ(env->Count("microphone muted"), 1u);
    EXPECT_EQ(env->Count("notice Bob"), 1u);
    // The focus leaves; a bot takes the nick "focus": its mute mutes nobody.
    env->micMuted = false;
    XMPP::MUCPresence focusGone = Presence("focus", focusServer, "focus", 5);
    Give(focusGone);
    Give(Presence("mallory", kDomain, "focus", 0));
    EXPECT_TRUE(service->HasUser(UID("mallory", kDomain, "res-mallory"))) << "an ordinary participant";
    service->AudioMuteByFocus(gloox::JID(Room() + "/focus"), gloox::JID(Room() + "/bob"));
    Drain();
    EXPECT_EQ(env->Count("microphone muted"), 1u);
    // Nor does an address outside the room.
    service->AudioMuteByFocus(gloox::JID(std::string("focus@") + focusServer + "/focus"), gloox::JID());
    Drain();
    EXPECT_EQ(env->Count("microphone muted"), 1u);
}

TEST_F(JitsiMeetJoinTest, TheFocusIsTheFocusAccountOfThisDomainOrASubdomain) {
    Join();
    struct Row {
        std::string server;
        bool focus;
    };
    for (const Row& row : {Row{kDomain, true}, Row{std::string("focus.") + kDomain, true},
                           Row{std::string("a.b.") + kDomain, true}, Row{std::string("evil") + kDomain, false},
                           Row{"conf.example.org", false}}) {
        SCOPED_TRACE(row.server);
        Give(Presence("focus", row.server, "f-" + row.server, 0));
        EXPECT_EQ(service->GetFocusOccupant() == Room() + "/f-" + row.server, row.focus);
        EXPECT_EQ(service->HasUser(UID("focus", row.server, "res-focus")), !row.focus);
    }
}

// A deployment that names its focus user otherwise: its account is the focus, an occupant of
// the account "focus" is an ordinary participant; with no name no one is the focus.
TEST_F(JitsiMeetJoinTest, TheFocusIsTheAccountOfTheDeploymentsFocusUser) {
    struct Restore {
        ~Restore() { SetFocusUser(before); }
        std::string before = GetFocusUser();
    } restore;
    SetFocusUser("jicofo");
    Join();
    Give(Presence("focus", kDomain, "focus", 0));
    EXPECT_TRUE(service->HasUser(UID("focus", kDomain, "res-focus"))) << "the default name is an ordinary participant";
    EXPECT_NE(service->GetFocusOccupant(), Room() + "/focus");
    Give(Presence("jicofo", std::string("auth.") + kDomain, "jicofo", 0));
    EXPECT_EQ(service->GetFocusOccupant(), Room() + "/jicofo");
    EXPECT_FALSE(service->HasUser(UID("jicofo", std::string("auth.") + kDomain, "res-jicofo")));

    SetFocusUser("");
    XMPP::MUCPresence bare = Presence("bare", kDomain, "bare", 0);
    bare.occupant = std::string(kDomain) + "/bare";  // the server's own address, no account
    Give(bare);
    EXPECT_NE(service->GetFocusOccupant(), Room() + "/bare") << "an address without an account is no focus";
}

TEST_F(JitsiMeetJoinTest, OneEndpointPerConferenceWaitingForTheBridgesDataChannel) {
    const int before = ZumiJitsiMeetService::EndpointsCreated();
    service->JoinMeeting(Room(), "mynick");
    ASSERT_TRUE(WaitFor([&] { return env->Count("request") == 1; }));
    Drain();  // the closure that sent it also arms its check
    // Each silent-focus rejoin replaces the endpoint; four creations in all.
    for (size_t i = 1; i <= 4; ++i) {
        Advance(29500ms);
        ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == i; }));
        Drain();  // the rejoin that left also arms the next request
        Advance(2100ms);
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == i + 1; }));
        Drain();  // the closure that sent it also arms its check
        EXPECT_EQ(env->Count("endpoint"), i);
        EXPECT_TRUE(service->HasEndpoint());
    }
    auto endpoint = service->GetEndpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_FALSE(endpoint->IsInitiator());
    // The bridge channel is the data channel the bridge opens on the offered section: none is
    // made here before the offer (the media stack would answer it outside the bundle).
    EXPECT_TRUE(endpoint->DataChannelDefinitions().empty());
    // The first three creations of the process send the event, later ones do not.
    EXPECT_EQ(env->Count("event zodezu_event_video_bridge_init"), size_t(std::clamp(3 - before, 0, 4)));
    service->LeaveMeeting(true);
    Drain();
    EXPECT_FALSE(service->HasEndpoint());
}

// The endpoint's analytics events tell how the bridge was reached and how its life went: the
// media side's figures go into them, read when the endpoint is made and before it goes. The
// control: without a media side they say the data channel and nothing counted. (A process of
// its own: the events are sent for a process's first three endpoints only.)
class JitsiMeetEndpointEvents : public JitsiMeetJoinTest {};

TEST_F(JitsiMeetEndpointEvents, TheEndpointsEventsCarryTheMediaSidesFigures) {
    if (ZumiJitsiMeetService::EndpointsCreated() != 0 || ZumiJitsiMeetService::EndpointsClosed() != 0)
        GTEST_SKIP() << "needs a process of its own (ctest gives it one)";
    const ZumiConferenceMediaHooks saved = ZumiConferenceMediaHooks::Get();
    struct Case {
        const char* what;
        bool mediaSide;
        Json::Value init, close;
    };
    std::vector<Case> cases;
    {
        Case none{"no media side", false, Json::Value(Json::objectValue), Json::Value(Json::objectValue)};
        none.init["isDataChannel"] = true;
        none.init["webSocketURL"] = "";
        none.close = none.init;
        none.close["bridgeRegion"] = "";
        for (const char* count : {"connectedCount", "disconnectedCount", "failedCount", "bridgeChannelDisconnectCount"})
            none.close[count] = 0;
        none.close["bridgeChannelRecvCount"] = Json::UInt64(0);
        cases.push_back(none);
        Case media{"media side over a WebSocket", true, Json::Value(Json::objectValue), Json::Value(Json::objectValue)};
        media.init["isDataChannel"] = false;
        media.init["webSocketURL"] = "wss://bridge.conf.example/colibri-ws/1";
        media.close = media.init;
        media.close["bridgeRegion"] = "eu-west";
        media.close["connectedCount"] = 2;
        media.close["failedCount"] = 1;
        media.close["disconnectedCount"] = 3;
        media.close["bridgeChannelRecvCount"] = 57;
        media.close["bridgeChannelDisconnectCount"] = 4;
        cases.push_back(media);
    }
    const auto take = [](Json::Value& event, const char* name) {
        Json::Value value = event.get(name, Json::Value());
        event.removeMember(name);
        return value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZumiConferenceMediaHooks hooks;
        if (c.mediaSide)
            hooks.endpointFigures = [close = c.close](Json::Value& figures) {
                for (const std::string& name : close.getMemberNames()) figures[name] = close[name];
            };
        ZumiConferenceMediaHooks::Set(hooks);
        const size_t inits = env->Count("event zodezu_event_video_bridge_init");
        const size_t closes = env->Count("event zodezu_event_video_bridge_close");
        const size_t leaves = env->Count("leave"), requests = env->Count("request");
        service->JoinMeeting(Room(), "mynick");
        ASSERT_TRUE(WaitFor([&] { return env->Count("request") == requests + 1; }));
        Drain();
        // The focus stays silent: the rejoin makes the endpoint.
        Advance(29500ms);
        ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == leaves + 1; }));
        Drain();
        ASSERT_EQ(env->Count("event zodezu_event_video_bridge_init"), inits + 1);
        Json::Value init = env->LastEvent("zodezu_event_video_bridge_init");
        EXPECT_EQ(take(init, "meetingJid").asString(), Room());
        EXPECT_EQ(init, c.init) << init.toStyledString();
        service->LeaveMeeting(true);
        Drain();
        ASSERT_FALSE(service->HasEndpoint());
        ASSERT_EQ(env->Count("event zodezu_event_video_bridge_close"), closes + 1);
        Json::Value close = env->LastEvent("zodezu_event_video_bridge_close");
        EXPECT_EQ(take(close, "meetingJid").asString(), Room());
        EXPECT_TRUE(take(close, "octoEnabled").isBool());
        EXPECT_TRUE(take(close, "bridgeCount").isIntegral());
        EXPECT_EQ(close, c.close) << close.toStyledString();
    }
    ZumiConferenceMediaHooks::Set(saved);
}

// With the camera feeds' service running before the conference (as in the program).
class JitsiMeetWithFeedsTest : public JitsiMeetJoinTest {
protected:
    void SetUp() override {
        ZumiService<ZumiVideoFeedService>::StartService();
        feeds = ZumiVideoFeedService::Instance();
        ASSERT_TRUE(feeds);
        JitsiMeetJoinTest::SetUp();
    }
    void TearDown() override {
        JitsiMeetJoinTest::TearDown();
        SetVideoDeviceLabel(1, "");
        if (feeds) feeds->StopService();
    }
    std::string SentLabel() {
        Json::Value info;
        std::istringstream in(env->Locals().back().sourceInfo);
        std::string errors;
        if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &info, &errors)) return "unreadable: " + errors;
        return info["mynick-v1"]["label"].asString();
    }
    std::shared_ptr<ZumiVideoFeedService> feeds;
};

// The others title an extra camera's window by the label in the presence: renaming the camera
// during the conference sends the presence again with the new name; out of a conference a
// rename sends nothing.
TEST_F(JitsiMeetWithFeedsTest, RenamingACameraSendsThePresenceAgainWithItsNewName) {
    Join();
    service->SetVideoFeedInfo(1, kFeedTypeAuxCamera, false);
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 1; }));
    EXPECT_EQ(SentLabel(), "Aux Camera #1");

    feeds->SetCameraFeedLabel(1, "Otoscope");
    ASSERT_TRUE(WaitFor([&] { return env->Count("presence") == 2; })) << "no presence after the rename";
    EXPECT_EQ(SentLabel(), "Otoscope");

    service->LeaveMeeting(true);
    ASSERT_TRUE(WaitFor([&] { return env->Count("leave") == 1; }));
    Drain();
    feeds->SetCameraFeedLabel(1, "Dermatoscope");
    Drain();
    EXPECT_EQ(env->Count("presence"), 2u) << "a presence went to a room the user left";
}

TEST(JitsiMeetSourceNames, NamesAndLabelsAreReadByHand) {
    struct Row {
        std::string name;
        bool parses;
        std::string nick;
        int feed;
    };
    for (const Row& row : {Row{"alice-v2", true, "alice", 2}, Row{"alice-vx", false, "", 0}, Row{"alice", false, "", 0},
                           Row{"alice-v", false, "alice", 0}, Row{"a-v-v3", true, "a-v", 3},
                           Row{"bob-v255", true, "bob", 255}, Row{"bob-v256", false, "bob", 0},
                           Row{"-v1", true, "", 1}, Row{std::string(250, 'n') + "-v1", true, std::string(250, 'n'), 1},
                           Row{std::string(260, 'n') + "-v1", false, "", 0}}) {
        SCOPED_TRACE(row.name.substr(0, 40));
        std::string nick;
        unsigned char feed = 0;
        EXPECT_EQ(ZumiJitsiMeetService::ParseVideoSourceName(row.name, &nick, &feed), row.parses);
        EXPECT_EQ(ZumiJitsiMeetService::GetNickFromVideoSourceName(row.name), row.nick);
        if (row.parses) {
            EXPECT_EQ(int(feed), row.feed);
        }
    }
    // A megabyte of a name: refused at once, no deep recursion.
    const std::string huge = std::string(1 << 20, 'x') + "-v1";
    EXPECT_FALSE(ZumiJitsiMeetService::ParseVideoSourceName(huge, nullptr, nullptr));
    EXPECT_EQ(ZumiJitsiMeetService::GetNickFromVideoSourceName(huge), "");
    const std::string deep = std::string(1 << 20, '-') + "v";
    EXPECT_EQ(ZumiJitsiMeetService::GetNickFromVideoSourceName(deep), "");

    unsigned char feed = 0;
    FeedType_t type{};
    EXPECT_TRUE(ZumiJitsiMeetService::ParseTrackLabel("3_aXy12Zq", &feed, &type));
    EXPECT_EQ(int(feed), 3);
    EXPECT_EQ(type, kFeedTypeAuxCamera);
    EXPECT_TRUE(ZumiJitsiMeetService::ParseTrackLabel("0_s", &feed, &type));
    EXPECT_EQ(type, kFeedTypeScreenShare);
    EXPECT_FALSE(ZumiJitsiMeetService::ParseTrackLabel("x_m", &feed, &type));
    EXPECT_FALSE(ZumiJitsiMeetService::ParseTrackLabel("1_q", &feed, &type));
    EXPECT_EQ(ZumiJitsiMeetService::VideoTypeToFeedType("desktop", false), kFeedTypeScreenShare);
    EXPECT_EQ(ZumiJitsiMeetService::VideoTypeToFeedType("camera", true), kFeedTypeAuxCamera);
    EXPECT_EQ(int(ZumiJitsiMeetService::VideoTypeToFeedType("other", false)), 5);
    EXPECT_EQ(ZumiJitsiMeetService::FeedTypeToVideoType(kFeedTypeAuxCamera), "camera");
    EXPECT_EQ(ZumiJitsiMeetService::FeedTypeToVideoType(FeedType_t(3)), "");
    const std::string a = ZumiJitsiMeetService::RandomAlphanumeric(6), b = ZumiJitsiMeetService::RandomAlphanumeric(6);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_NE(a, b);
    EXPECT_EQ(ZumiJitsiMeetService::RandomAlphanumeric(0), "");
}

}  // namespace jitsi_meet_join_test

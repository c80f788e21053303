// The recording service's state: local recordings named and started per participant, ended by
// the stop or by the last recorded participant leaving; cloud recording requested for the
// conference's room and mirrored from the recorder's presence; who may start one.
#include "ApplicationLayer/Media/zumiRecordingService.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"
#include "MediaService/Audio/zumiWebrtcAudio.h"
#include "support/TestFolders.h"

namespace recording_service_test {

// The account part ends up in the file name, so kBob's recording carries "_bob" and kCarol's
// "_carol". The server part tells two users with the same account apart.
const UID kBob{"bob", "zumi.example", "desk"};
const UID kCarol{"carol", "zumi.example", "phone"};

// What a participant's recorder was given, in the file the recording named.
class FileRecorder : public ZumiAVRecorder {
public:
    // Opening without the append flag creates the file, or empties an existing one, so a recorder
    // that gets no audio still leaves an empty file behind.
    explicit FileRecorder(std::string path) : path_(std::move(path)) { std::ofstream(path_) << ""; }
    int AudioSampleRate() const override { return 16000; }
    void SetAudioSampleRate(int) override {}
    void MarkVoiceActivity() override {}
    // The samples themselves are not stored, just a line with their shape: two stereo frames give
    // "2x2". The file is reopened for each write and shut again at once, so a test can read it
    // while the recorder is still alive.
    void WriteAudio(const int16_t*, size_t frames, int channels) override {
        if (!closed_) std::ofstream(path_, std::ios::app) << frames << "x" << channels << "\n";
    }
    // A repeated close adds no second line, and audio arriving after it is dropped, so "closed"
    // stays the last line of the file.
    void Close() override {
        if (!closed_) std::ofstream(path_, std::ios::app) << "closed\n";
        closed_ = true;
    }

private:
    std::string path_;
    bool closed_ = false;
};

// A file that does not exist reads as an empty string, so a missing recording shows up as a failed
// comparison.
std::string Contents(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stands in for everything the service asks of the program. Some fields are answers a test sets
// beforehand or changes midway, the others log the calls in the order they came.
struct Fake {
    bool disallowed = false;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<UID> users{kBob, kCarol};
    std::string folder;
    std::vector<std::string> made;
    std::vector<UID> recorded;
    int stops = 0;
    // The full address, while requests carry just the part before the "@": "4711_abc". It is held
    // apart from meetingRoom, which the question of who may start a cloud recording uses.
    std::string conferenceRoom = "4711_abc@conference.zumi.example";
    int32_t affiliation = ZUMI_AFFILIATION_OWNER;
    std::string meetingRoom = "4711_abc";
    std::vector<std::string> visitAsked;
    bool visitAllows = true;
    std::vector<std::pair<std::string, bool>> requests;
    std::vector<bool> ui;
    std::function<void(const UID&, int32_t)> meetingCallback;
    int removedCallback = 0;

    // The functions capture this and read the fields when called, so a change to a field counts
    // from the next call on. It also means the Fake must stay where it is, and alive, as long as
    // the service may call them.
    ZumiRecordingService::Environment Environment() {
        ZumiRecordingService::Environment e;
        e.recordingDisallowed = [this] { return disallowed; };
        e.messageBox = [this](const std::string& text, const std::string& title) { boxes.emplace_back(text, title); };
        e.localTime = [] {
            std::tm t{};
            // tm_year counts from 1900 and tm_mon from 0, so this is 31 December 2026, 09:05:07.
            // The one-digit hour, minute and second make zero padding visible: the title has it,
            // the desktop file name does not.
            t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
            return t;
        };
        e.desktopFolder = [this] { return folder; };
        e.meetingUsers = [this] { return users; };
        e.meetingRoomName = [this] { return meetingRoom; };
        e.makeRecorder = [this](const std::string& path) -> std::shared_ptr<ZumiAVRecorder> {
            made.push_back(path);
            return std::make_shared<FileRecorder>(path);
        };
        // Delivers one block at once, inside the call: four samples in two channels are two
        // frames, which FileRecorder logs as "2x2". The recorder is not kept here, so closing it
        // is up to the service.
        e.startRecord = [this](const UID& user, const std::shared_ptr<ZumiAVRecorder>& recorder) {
            recorded.push_back(user);
            const int16_t block[4] = {100, -100, 200, -200};
            recorder->WriteAudio(block, 2, 2);
        };
        e.stopRecord = [this] { ++stops; };
        e.conferenceRoomJid = [this] { return conferenceRoom; };
        e.localConferenceAffiliation = [this] { return affiliation; };
        e.visitAllowsRecording = [this](const std::string& room) {
            visitAsked.push_back(room);
            return visitAllows;
        };
        e.sendRecordingRequest = [this](const std::string& room, bool start) { requests.emplace_back(room, start); };
        e.uiCloudRecording = [this](bool active) { ui.push_back(active); };
        // Keeps the callback so that a test can play the meeting's events itself. The id 7 differs
        // from removedCallback's initial 0, so its return on removal can be recognised.
        e.addMeetingStateCallback = [this](std::function<void(const UID&, int32_t)> callback) {
            meetingCallback = std::move(callback);
            return 7;
        };
        e.removeMeetingStateCallback = [this](int id) { removedCallback = id; };
        return e;
    }
};

class RecordingServiceTest : public ::testing::Test {
protected:
    // The fake environment goes in before the service starts, so whatever the service asks for
    // while starting is already answered by the fake.
    void SetUp() override {
        fake.folder = folder.path();
        ZumiRecordingService::SetEnvironmentForTesting(fake.Environment());
        ZumiRecordingService::StartService();
        service = ZumiRecordingService::Instance();
        ASSERT_TRUE(service);
    }
    // The pointer may be null here: a test can release the service itself, and TearDown also runs
    // after a failed assertion in SetUp. The environment is taken away last because stopping the
    // service still calls into it.
    void TearDown() override {
        if (service) service->StopService();
        service.reset();
        ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
    }
    // Members are destroyed in reverse order: the service pointer goes first, then the fake its
    // functions point into, and the folder with the recorded files last.
    zumi_test::TempFolder folder{"zumi-recording-state"};
    Fake fake;
    std::shared_ptr<ZumiRecordingService> service;
};

// The cut is made at the first dot after the last separator, with both slash kinds counting as
// separators. So "my.talk.wav" becomes "my", while the dot in ".local" survives. A name that
// starts with its dot leaves nothing, and 1030 letters are shortened to 1024.
TEST(RecordingBasePath, TheFileNameLosesItsExtensionAndTheFoldersKeepTheirDots) {
    const struct {
        std::string name, base;
    } rows[] = {
        {"C:\\rec\\my.talk.wav", "C:\\rec\\my"},
        {"/home/ann/.local/rec/talk.wav", "/home/ann/.local/rec/talk"},
        {"/home/ann/rec/talk", "/home/ann/rec/talk"},
        {"talk", "talk"},
        {".hidden", ""},
        {std::string(1030, 'a') + ".wav", std::string(1024, 'a')},
    };
    for (const auto& row : rows) EXPECT_EQ(ZumiRecordingService::BasePathOfFileName(row.name), row.base) << row.name;
}

// Follows one recording from start to stop, then a second one, to show that the list of users
// already being recorded is emptied by the stop and not carried over.
TEST_F(RecordingServiceTest, EachParticipantIsRecordedIntoAFileOfItsOwnAndTheStopClosesThemAll) {
    const std::string base = folder.path() + "/talk";
    service->StartRecording((base + ".wav").c_str());
    EXPECT_TRUE(service->IsRecording());
    EXPECT_EQ(service->Title(), "Zumi recording 2026-12-31 09:05:07");
    EXPECT_EQ(service->BasePath(), base);
    // Each path is the base, an underscore, the account and ".wav", in the order in which the
    // meeting lists its users.
    EXPECT_EQ(fake.made, (std::vector<std::string>{base + "_bob.wav", base + "_carol.wav"}));
    EXPECT_EQ(fake.recorded, (std::vector<UID>{kBob, kCarol}));
    // A second start in the same recording asks the audio service for nobody again.
    service->StartRecording((base + ".wav").c_str());
    EXPECT_EQ(fake.recorded.size(), 2u);
    service->StopRecording();
    EXPECT_FALSE(service->IsRecording());
    EXPECT_EQ(fake.stops, 1);
    EXPECT_TRUE(service->RecordingFiles().empty());
    // Each file has what the audio service gave it, and was closed by the stop.
    for (const char* who : {"bob", "carol"}) EXPECT_EQ(Contents(base + "_" + who + ".wav"), "2x2\nclosed\n") << who;
    // The next recording records everybody anew.
    service->StartRecording((folder.path() + "/again.wav").c_str());
    // Two users from the first recording plus the same two again make four; a stop that left them
    // marked as recorded would keep this at two.
    EXPECT_EQ(fake.recorded.size(), 4u);
    service->StopRecording();
    // A stop with nothing running still ends the audio side.
    service->StopRecording();
    // Two stops that ended a recording and one that found none make three, so StopRecording passes
    // the call on without looking at whether anything runs.
    EXPECT_EQ(fake.stops, 3);
}

// A participant's account name is his to choose: separators in it keep the file in the
// recording's folder, and the same name from another server gets a file of its own.
TEST_F(RecordingServiceTest, AParticipantsNameNeitherMovesHisFileNorSharesAnothersFile) {
    // Only the slashes are taken out and the dots stay: "x/../../evil" becomes "x....evil", which
    // is a plain file name and no longer a path.
    const UID climber{"x/../../evil", "zumi.example", "r"};
    const UID otherBob{"bob", "other.example", "r"};
    // The order matters: kBob comes first and gets "_bob", so the later bob from the other server
    // is the one numbered "_bob_2".
    fake.users = {kBob, climber, otherBob, kCarol};
    const std::string base = folder.path() + "/talk";
    service->StartRecording((base + ".wav").c_str());
    EXPECT_EQ(fake.made, (std::vector<std::string>{base + "_bob.wav", base + "_x....evil.wav", base + "_bob_2.wav",
                                                   base + "_carol.wav"}));
    service->StopRecording();
    // Every file lies in the folder and was closed once, by its own recorder.
    std::vector<std::string> files;
    // The walk goes into subfolders, so a file that landed deeper would be found and fail the
    // parent check.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) {
        files.push_back(e.path().string());
        EXPECT_EQ(e.path().parent_path().string(), folder.path()) << e.path();
        EXPECT_EQ(Contents(e.path().string()), "2x2\nclosed\n") << e.path();
    }
    // Catches what the walk cannot see: a file written outside the folder, or two recorders
    // sharing one path, would leave fewer files here than recorders made.
    EXPECT_EQ(files.size(), fake.made.size());
}

// With no name given, the base is the desktop folder plus hour, minute and second without padding,
// "9_5_7", and the participant's suffix follows as usual.
TEST_F(RecordingServiceTest, WithoutAFileNameTheRecordingGoesToTheDesktopUnderTheTimeOfDay) {
    service->StartRecording();
    EXPECT_EQ(service->BasePath(), folder.path() + "/9_5_7");
    EXPECT_EQ(fake.made.front(), folder.path() + "/9_5_7_bob.wav");
    service->StopRecording();
}

// The permission is checked before anything else is touched: no title is set, no recorder is made
// and the audio service is not called, so the path given here is never opened.
TEST_F(RecordingServiceTest, ARecordingNotAllowedShowsTheBoxAndChangesNothing) {
    fake.disallowed = true;
    service->StartRecording("/tmp/x.wav");
    EXPECT_FALSE(service->IsRecording());
    // An assertion rather than an expectation, since the lines below index the first box and must
    // not run on an empty list.
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].first, "Recording is not allowed. Please contact your system administrator.");
    EXPECT_EQ(fake.boxes[0].second, "Zumi");
    EXPECT_TRUE(fake.made.empty());
    EXPECT_TRUE(fake.recorded.empty());
    EXPECT_TRUE(service->Title().empty());
}

// The running mark is set even though no user was found to record, so IsRecording cannot be read
// as "there is at least one recording file".
TEST_F(RecordingServiceTest, TheCallTestersStartMarksTheRecordingEvenForAnAccountNotInTheMeeting) {
    service->StartClientByAccount("nobody");
    EXPECT_TRUE(service->IsRecording());
    EXPECT_TRUE(fake.recorded.empty());
    service->StopRecording();
}

// Plays the meeting's events through the captured callback: each participant whose meeting ends
// has his file closed and removed from the list, and the removal that empties the list stops the
// recording.
TEST_F(RecordingServiceTest, TheLastRecordedParticipantLeavingEndsTheRecording) {
    service->InitObservers();
    service->InitObservers();  // once per process
    ASSERT_TRUE(fake.meetingCallback);
    service->StartRecording((folder.path() + "/m.wav").c_str());
    ASSERT_EQ(service->RecordingFiles().size(), 2u);
    // Only the end of a participant's meeting counts.
    for (int32_t state : {ZumiMeetingTypes::MEETING_RUNNING, ZumiMeetingTypes::MEETING_ERROR}) fake.meetingCallback(kBob, state);
    EXPECT_EQ(service->RecordingFiles().size(), 2u);
    fake.meetingCallback(kBob, ZumiMeetingTypes::MEETING_ENDED);
    EXPECT_EQ(service->RecordingFiles().size(), 1u);
    EXPECT_EQ(Contents(folder.path() + "/m_bob.wav"), "2x2\nclosed\n") << "bob's file closed as he left";
    // Carol's file has no "closed" line yet, which shows that bob's leaving closed his recorder
    // alone.
    EXPECT_EQ(Contents(folder.path() + "/m_carol.wav"), "2x2\n");
    EXPECT_TRUE(service->IsRecording());
    fake.meetingCallback(kCarol, ZumiMeetingTypes::MEETING_ENDED);
    EXPECT_FALSE(service->IsRecording());
    // Nobody called StopRecording here; the one stop came from the last recorder being removed.
    EXPECT_EQ(fake.stops, 1);
    // The own meeting ending with no recorder left clears the cloud mark.
    service->SetCloudRecordingActive(true);
    // The recording files are already gone at this point, so the local user's own end has just the
    // cloud mark left to clear.
    fake.meetingCallback(UID::myself(), ZumiMeetingTypes::MEETING_ENDED);
    EXPECT_FALSE(service->IsCloudRecordingActive());
    service->StopService();
    EXPECT_EQ(fake.removedCallback, 7);
    // The service was stopped above to check the callback's removal, so the pointer is released to
    // keep TearDown from stopping it a second time.
    service.reset();
}

// A request alone moves the state just to "requested". The recorder's presence then moves it to
// running or back to none, and the active mark follows that presence, not the request.
TEST_F(RecordingServiceTest, CloudRecordingIsAskedForTheRoomAndFollowsTheRecordersPresence) {
    service->StartCloudRecording();
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudStartRequested);
    service->SetCloudRecordingActive(true);
    // Repeats the same presence on purpose: the list of UI calls checked below must still hold a
    // single true.
    service->SetCloudRecordingActive(true);
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudRunning);
    EXPECT_TRUE(service->IsCloudRecordingActive());
    service->StopCloudRecording();
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudStopRequested);
    EXPECT_TRUE(service->IsCloudRecordingActive()) << "until the recorder leaves";
    service->SetCloudRecordingActive(false);
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudNone);
    EXPECT_EQ(fake.requests, (std::vector<std::pair<std::string, bool>>{{"4711_abc", true}, {"4711_abc", false}}));
    EXPECT_EQ(fake.ui, (std::vector<bool>{true, false})) << "the UI hears each change once";
    // Without a conference the request still goes, for no room.
    fake.conferenceRoom.clear();
    // The request now names an empty room although meetingRoom is still "4711_abc", so the name is
    // taken from the conference's address.
    service->StartCloudRecording();
    EXPECT_EQ(fake.requests.back(), (std::pair<std::string, bool>{"", true}));
    // The web command's switch-off: the mark, the state and a local recording end.
    service->SetCloudRecordingActive(true);
    service->StartRecording((folder.path() + "/w.wav").c_str());
    // Unlike StopCloudRecording, this does not wait for the recorder to leave: mark and state are
    // cleared by the time it returns.
    service->TurnCloudRecordingOff();
    EXPECT_FALSE(service->IsCloudRecordingActive());
    EXPECT_FALSE(service->IsRecording());
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudNone);
    EXPECT_EQ(fake.ui.back(), false);
}

// Three things must hold: the affiliation is owner, there is a meeting room, and the visit allows
// it. The visit is asked last, so the rows that fail earlier expect no lookup. The lookup name
// gets "_jitsi" added unless it is already there.
TEST_F(RecordingServiceTest, OnlyTheConferencesOwnerWithAVisitThatAllowsItMayStartACloudRecording) {
    const struct {
        const char* name;
        int32_t affiliation;
        std::string room;
        bool visitAllows;
        bool may;
        std::string asked;  // the room the visit is looked up for, "" when it is not asked
    } rows[] = {
        {"owner, visit allows", ZUMI_AFFILIATION_OWNER, "4711_abc", true, true, "4711_abc_jitsi"},
        {"the suffix once", ZUMI_AFFILIATION_OWNER, "4711_abc_jitsi", true, true, "4711_abc_jitsi"},
        {"visit forbids", ZUMI_AFFILIATION_OWNER, "4711_abc", false, false, "4711_abc_jitsi"},
        {"admin", ZUMI_AFFILIATION_ADMIN, "4711_abc", true, false, ""},
        {"member", ZUMI_AFFILIATION_MEMBER, "4711_abc", true, false, ""},
        {"not in the conference", ZUMI_AFFILIATION_NONE, "4711_abc", true, false, ""},
        {"no meeting", ZUMI_AFFILIATION_OWNER, "", true, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.affiliation = row.affiliation;
        fake.meetingRoom = row.room;
        fake.visitAllows = row.visitAllows;
        // One fake serves all rows, so the log of the previous row has to go before the next is
        // compared.
        fake.visitAsked.clear();
        EXPECT_EQ(service->CanStartCloudRecording(), row.may);
        // An empty "asked" stands for no call at all, which is an empty list and not a list
        // holding one empty string.
        EXPECT_EQ(fake.visitAsked, row.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.asked});
    }
}

// The web commands as the program registers them, reaching the running service.
TEST_F(RecordingServiceTest, TheWebAudioRecorderCommandMakesRecordingAudioOnlyAndEndsWhatRuns) {
    // The hooks are shared by the whole process, so a copy is taken before the commands are
    // registered and written back at the end for the tests that follow.
    const webapi::WebServiceHooks kept = webapi::WebServices();
    webapi::RegisterRecordingCommands();
    const auto run = [](const char* text) {
        Json::Value command;
        ASSERT_TRUE(Json::Reader().parse(text, command)) << text;
        webapi::impl::command_map::execute(command);
    };
    // Control: the options command still sets what it names, and a recording runs.
    run(R"({"setRecording": {"showIcon": false, "audioOnly": false}})");
    EXPECT_FALSE(service->IsRecordingIconShown());
    EXPECT_FALSE(service->IsAudioOnly());
    service->SetCloudRecordingActive(true);
    service->StartRecording((folder.path() + "/web.wav").c_str());
    ASSERT_TRUE(service->IsRecording());

    run(R"({"audioRecorder": null})");
    EXPECT_TRUE(service->IsAudioOnly());
    EXPECT_TRUE(service->IsRecordingIconShown());
    EXPECT_FALSE(service->IsRecording()) << "the recording under way ends";
    EXPECT_FALSE(service->IsCloudRecordingActive());
    EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudNone);
    EXPECT_EQ(fake.ui, (std::vector<bool>{true, false})) << "the window shows the cloud recording gone";

    // Again with nothing running: the UI hears of nothing new, nothing is stopped twice.
    const int stops = fake.stops;
    // An empty object works like the null above: the command's presence is what counts, not its
    // value.
    run(R"({"audioRecorder": {}})");
    EXPECT_EQ(fake.ui.size(), 2u);
    EXPECT_EQ(fake.stops, stops);
    EXPECT_TRUE(service->IsAudioOnly());
    webapi::WebServices() = kept;
}

}  // namespace recording_service_test

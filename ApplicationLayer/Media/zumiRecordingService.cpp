#include "ApplicationLayer/Media/zumiRecordingService.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "ApplicationLayer/Clinic/ClinicCallHooks.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "MediaService/Audio/zumiWebrtcAudio.h"
#include "Platform/MessageBox.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

std::mutex gEnvironmentLock;
std::optional<ZumiRecordingService::Environment> gEnvironmentForTesting;

// The file name part of a path: what follows its last separator.
size_t FileNameStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

void ZumiRecordingService::SetEnvironmentForTesting(std::optional<Environment> environment) {
    std::lock_guard g(gEnvironmentLock);
    gEnvironmentForTesting = std::move(environment);
}

ZumiRecordingService::Environment ZumiRecordingService::DefaultEnvironment() {
    Environment e;
    e.recordingDisallowed = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().disableRecording); };
    e.messageBox = [](const std::string& text, const std::string& title) {
        ShowMessageBox(nullptr, text, title, zplat::kBoxSystemModal);
    };
    e.localTime = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
    e.desktopFolder = [] { return zplat::DesktopFolder(); };
    e.meetingUsers = [] {
        std::vector<UID> out;
        if (auto meeting = ZumiMeeting::Instance())
            for (const auto& user : meeting->GetMeetingUsers())
                if (user) out.push_back(user->GetUid());
        return out;
    };
    e.meetingRoomName = [] {
        auto meeting = ZumiMeeting::Instance();
        return meeting ? meeting->GetMeetingName() : std::string();
    };
    e.makeRecorder = [](const std::string& path) -> std::shared_ptr<ZumiAVRecorder> {
        const auto make = ZumiRecordingAudioHooks::Get().makeRecorder;
        return make ? make(path) : nullptr;
    };
    e.startRecord = [](const UID& user, const std::shared_ptr<ZumiAVRecorder>& recorder) {
        if (const auto start = ZumiRecordingAudioHooks::Get().startRecord) start(user, recorder);
    };
    e.stopRecord = [] {
        if (const auto stop = ZumiRecordingAudioHooks::Get().stopRecord) stop();
    };
    e.conferenceRoomJid = [] {
        auto conference = ZumiJitsiMeetService::Instance();
        return conference ? conference->GetMeetingJid() : std::string();
    };
    e.localConferenceAffiliation = []() -> int32_t {
        auto conference = ZumiJitsiMeetService::Instance();
        return conference ? conference->GetUserAffiliation(UID::myself()) : ZUMI_AFFILIATION_NONE;
    };
    e.visitAllowsRecording = [](const std::string& roomName) {
        const auto allows = ClinicCallHooks::Get().visitAllowsRecording;
        return allows && allows(roomName);
    };
    e.sendRecordingRequest = [](const std::string& roomName, bool start) {
        if (auto link = ZumiJitsiMeetEnvironment::Get()) link->SendRecordingRequest(roomName, start);
    };
    e.uiCloudRecording = [](bool active) { zumiUI::SetCloudRecordingActive(active); };
    e.addMeetingStateCallback = [](std::function<void(const UID&, int32_t)> callback) {
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return 0;
        return meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback(
            [callback](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) { callback(uid, change.newState); }));
    };
    e.removeMeetingStateCallback = [](int id) {
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(id);
    };
    return e;
}

ZumiRecordingService::ZumiRecordingService() {
    env_ = DefaultEnvironment();
    {
        std::lock_guard g(gEnvironmentLock);
        if (gEnvironmentForTesting) {
            const Environment& t = *gEnvironmentForTesting;
            const auto take = [](auto& mine, const auto& theirs) {
                if (theirs) mine = theirs;
            };
            take(env_.recordingDisallowed, t.recordingDisallowed);
            take(env_.messageBox, t.messageBox);
            take(env_.localTime, t.localTime);
            take(env_.desktopFolder, t.desktopFolder);
            take(env_.meetingUsers, t.meetingUsers);
            take(env_.meetingRoomName, t.meetingRoomName);
            take(env_.makeRecorder, t.makeRecorder);
            take(env_.startRecord, t.startRecord);
            take(env_.stopRecord, t.stopRecord);
            take(env_.conferenceRoomJid, t.conferenceRoomJid);
            take(env_.localConferenceAffiliation, t.localConferenceAffiliation);
            take(env_.visitAllowsRecording, t.visitAllowsRecording);
            take(env_.sendRecordingRequest, t.sendRecordingRequest);
            take(env_.uiCloudRecording, t.uiCloudRecording);
            take(env_.addMeetingStateCallback, t.addMeetingStateCallback);
            take(env_.removeMeetingStateCallback, t.removeMeetingStateCallback);
        }
    }
    // Either provider stops this service before itself: no recorder outlives the audio path.
    if (auto media = ZumiMediaManager::Instance()) AddDependentService(media);
    if (const auto audio = ZumiRecordingAudioHooks::Get().audioService)
        if (auto running = audio()) AddDependentService(running);
}

ZumiRecordingService::~ZumiRecordingService() = default;

std::string ZumiRecordingService::BasePathOfFileName(const std::string& fileName) {
    const std::string name = fileName.substr(0, std::min<size_t>(fileName.size(), 1024));
    // Only the file name's extension goes: a dot in a folder's name ("~/.local/rec") stays.
    const size_t dot = name.find('.', FileNameStart(name));
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void ZumiRecordingService::StartRecording(const char* fileName) {
    if (env_.recordingDisallowed && env_.recordingDisallowed()) {
        if (env_.messageBox) env_.messageBox("Recording is not allowed. Please contact your system administrator.", "Zumi");
        return;
    }
    const std::tm now = env_.localTime ? env_.localTime() : std::tm{};
    char title[96];
    std::snprintf(title, sizeof title, "Zumi recording %04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::string base;
    if (fileName && *fileName) {
        base = BasePathOfFileName(fileName);
    } else {
        // The desktop folder, named by the time of day without leading zeros.
        char name[48];
        std::snprintf(name, sizeof name, "%d_%d_%d", now.tm_hour, now.tm_min, now.tm_sec);
        const std::string desktop = env_.desktopFolder ? env_.desktopFolder() : std::string();
        base = desktop.empty() ? std::string(name) : desktop + "/" + name;
    }
    {
        std::lock_guard g(textLock_);
        title_ = title;
        basePath_ = base;
    }
    StartAllActiveClients();
    p_SetRecording(true);
}

void ZumiRecordingService::StartAllActiveClients() {
    zumiLog("ZumiRecordingService::StartAllActiveClients", 2);
    const std::string base = BasePath();
    std::lock_guard g(lock_);
    const std::vector<UID> users = env_.meetingUsers ? env_.meetingUsers() : std::vector<UID>{};
    for (const UID& user : users) {
        // One file per remote participant, named after the account; the own voice is not
        // recorded here (the audio service records what it receives).
        if (!base.empty() && !user.is_myself() && !recorders_.count(user) && env_.makeRecorder) {
            const std::string path = p_ParticipantFilePath(base, user);
            if (auto recorder = env_.makeRecorder(path)) recorders_[user] = RecorderEntry{recorder, path};
        }
        StartClientImpl(user);
    }
    StartClientImpl(UID::myself());
}

// The account name comes from the participant's address: a separator in it ("a\2f..") would
// put the file into another folder, and the same name on two servers would give two recorders
// one file. The name is cleaned as a file name, and a name already taken is numbered.
std::string ZumiRecordingService::p_ParticipantFilePath(const std::string& base, const UID& user) {
    const std::string stem = base + "_" + ZumiMediaManager::RemoveInvalidFileNameChars(user.account_name());
    const auto taken = [this](const std::string& path) {
        return std::any_of(recorders_.begin(), recorders_.end(),
                           [&path](const auto& entry) { return entry.second.path == path; });
    };
    std::string path = stem + ".wav";
    for (int n = 2; taken(path); ++n) path = stem + "_" + std::to_string(n) + ".wav";
    return path;
}

void ZumiRecordingService::StartClientByAccount(const std::string& accountName) {
    std::lock_guard g(lock_);
    const std::vector<UID> users = env_.meetingUsers ? env_.meetingUsers() : std::vector<UID>{};
    for (const UID& user : users)
        if (user.account_name() == accountName) {
            StartClientImpl(user);
            break;
        }
    p_SetRecording(true);
}

void ZumiRecordingService::StartClientImpl(const UID& user) {
    std::lock_guard g(lock_);
    int32_t& state = clientStates_[user][0];
    zumiLog((ZumiFormat("ZumiRecordingService::StartClientImpl: %1% State: %2%") % user.account_name() % state).str(), 2);
    if (state != 0) return;
    SetAudio(user);
    state = 1;
}

void ZumiRecordingService::SetAudio(const UID& user) {
    zumiLog((ZumiFormat("ZumiRecordingService::SetAudio: %1%") % user.account_name()).str(), 2);
    std::lock_guard g(lock_);
    auto it = recorders_.find(user);
    if (it == recorders_.end() || !it->second.recorder) return;
    if (env_.startRecord) env_.startRecord(user, it->second.recorder);
}

void ZumiRecordingService::StopRecording() {
    std::vector<std::shared_ptr<ZumiAVRecorder>> closing;
    {
        std::lock_guard g(lock_);
        for (auto& [user, entry] : recorders_) closing.push_back(entry.recorder);
        recorders_.clear();
        p_RecordingEnded();
    }
    // Each file is complete when the stop returns; a block the audio thread writes after
    // this is dropped by the closed recorder.
    for (auto& recorder : closing)
        if (recorder) recorder->Close();
}

void ZumiRecordingService::p_RecordingEnded() {
    zumiLog("ZumiRecordingService::p_RecordingEnded", 2);
    p_SetRecording(false);
    cloudActive_ = false;
    {
        // The next recording records every participant again: a state left at "started"
        // would keep a later recording from asking the audio service for anybody.
        std::lock_guard g(lock_);
        for (auto& [user, feeds] : clientStates_) feeds[0] = 0;
    }
    if (env_.stopRecord) env_.stopRecord();
}

void ZumiRecordingService::p_SetRecording(bool on) {
    if (recording_.exchange(on) == on) return;
    // While a recording runs the local media go to the bridge whoever else is in the room:
    // its start and its end change the media manager's decision.
    if (auto media = ZumiMediaManager::Instance()) media->StartWebrtcMediaBroadcast();
}

void ZumiRecordingService::InitObservers() {
    if (meetingCallbackId_ != 0 || !env_.addMeetingStateCallback) return;
    std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
    meetingCallbackId_ = env_.addMeetingStateCallback([weak](const UID& user, int32_t newState) {
        if (newState != ZumiMeetingTypes::MEETING_ENDED) return;
        if (auto self = std::static_pointer_cast<ZumiRecordingService>(weak.lock())) self->p_OnUserMeetingEnded(user);
    });
}

void ZumiRecordingService::p_OnUserMeetingEnded(const UID& user) {
    std::shared_ptr<ZumiAVRecorder> closing;
    std::lock_guard g(lock_);
    const size_t before = recorders_.size();
    if (auto it = recorders_.find(user); it != recorders_.end()) {
        closing = it->second.recorder;
        recorders_.erase(it);
    }
    if (closing) closing->Close();
    if (before > 0 && recorders_.empty())
        p_RecordingEnded();
    else if (user.is_myself())
        cloudActive_ = false;
}

void ZumiRecordingService::StartCloudRecording() {
    cloudState_ = CloudStartRequested;
    const std::string room = env_.conferenceRoomJid ? env_.conferenceRoomJid() : std::string();
    const std::string name = room.substr(0, room.find('@'));
    zumiLog("ZumiRecordingService::StartCloudRecording " + name, 2);
    if (env_.sendRecordingRequest) env_.sendRecordingRequest(name, true);
}

void ZumiRecordingService::StopCloudRecording() {
    cloudState_ = CloudStopRequested;
    const std::string room = env_.conferenceRoomJid ? env_.conferenceRoomJid() : std::string();
    const std::string name = room.substr(0, room.find('@'));
    zumiLog("ZumiRecordingService::StopCloudRecording " + name, 2);
    if (env_.sendRecordingRequest) env_.sendRecordingRequest(name, false);
}

bool ZumiRecordingService::CanStartCloudRecording() {
    if (!env_.localConferenceAffiliation || env_.localConferenceAffiliation() != ZUMI_AFFILIATION_OWNER) return false;
    std::string room = env_.meetingRoomName ? env_.meetingRoomName() : std::string();
    if (room.empty()) return false;
    const std::string suffix = "_jitsi";
    if (room.size() < suffix.size() || room.compare(room.size() - suffix.size(), suffix.size(), suffix) != 0)
        room += suffix;
    return env_.visitAllowsRecording && env_.visitAllowsRecording(room);
}

void ZumiRecordingService::SetCloudRecordingActive(bool active) {
    const bool was = cloudActive_.exchange(active);
    cloudState_ = active ? CloudRunning : CloudNone;
    zumiLog(std::string("ZumiRecordingService::SetCloudRecordingActive ") + (active ? "on" : "off"), 2);
    if (was != active && env_.uiCloudRecording) env_.uiCloudRecording(active);
}

void ZumiRecordingService::TurnCloudRecordingOff() {
    const bool was = cloudActive_.exchange(false);
    cloudState_ = CloudNone;
    if (was && env_.uiCloudRecording) env_.uiCloudRecording(false);
    if (recording_) StopRecording();
}

void ZumiRecordingService::UseAudioRecorder() {
    audioOnly_ = true;
    iconShown_ = true;
    TurnCloudRecordingOff();
}

std::string ZumiRecordingService::Title() {
    std::lock_guard g(textLock_);
    return title_;
}

std::string ZumiRecordingService::BasePath() {
    std::lock_guard g(textLock_);
    return basePath_;
}

std::map<UID, std::string> ZumiRecordingService::RecordingFiles() {
    std::lock_guard g(lock_);
    std::map<UID, std::string> out;
    for (const auto& [user, entry] : recorders_) out[user] = entry.path;
    return out;
}

void ZumiRecordingService::OnStop() {
    StopRecording();
    if (meetingCallbackId_ != 0) {
        if (env_.removeMeetingStateCallback) env_.removeMeetingStateCallback(meetingCallbackId_);
        meetingCallbackId_ = 0;
    }
}

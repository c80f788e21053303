#pragma once
// The recording state of the current call or meeting.
// - Local recording: the user starts and stops it (the shortcut, the local and web APIs, the
//   call tester). Each remote meeting participant is recorded into a file of their own,
//   "<base>_<account>.wav", by the audio service; the stop closes every file.
// - Cloud recording: the server's recorder participant records the bridge conference. The
//   start and stop requests go to the server for the conference room; the recorder's
//   presence, as the conference service reports it, is mirrored here and into the UI.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

class ZumiAVRecorder;

// The audio side of a local recording, which the audio service registers: a recorder writing
// into a file, and the audio service's queued record and stop.
struct ZumiRecordingAudioHooks : RegisteredHooks<ZumiRecordingAudioHooks> {
    // Null when the file cannot be made.
    std::function<std::shared_ptr<ZumiAVRecorder>(const std::string& path)> makeRecorder;
    std::function<void(const UID&, const std::shared_ptr<ZumiAVRecorder>&)> startRecord;
    std::function<void()> stopRecord;
    // The audio service while it runs: it stops the recording service before itself.
    std::function<std::shared_ptr<ZumiServiceBase>()> audioService;

    ZUMI_SLOTS(ZumiRecordingAudioHooks, makeRecorder, startRecord, stopRecord, audioService)
};

class ZumiRecordingService : public ZumiService<ZumiRecordingService> {
    friend class ZumiService<ZumiRecordingService>;

public:
    // Cloud recording: nothing, start asked, the recorder records, stop asked.
    enum CloudState : int32_t { CloudNone = 0, CloudStartRequested = 1, CloudRunning = 2, CloudStopRequested = 3 };

    // What the service reads of and asks from the rest of the program. The defaults are the
    // running services; the tests put their own in before the service starts.
    struct Environment {
        // The post-login switch that forbids recording for this account.
        std::function<bool()> recordingDisallowed;
        std::function<void(const std::string& text, const std::string& title)> messageBox;
        std::function<std::tm()> localTime;
        std::function<std::string()> desktopFolder;
        // The meeting's users, in the meeting's set order.
        std::function<std::vector<UID>()> meetingUsers;
        // The meeting's room name (the local part of its address).
        std::function<std::string()> meetingRoomName;
        // A recorder writing into that file; null when the file cannot be made.
        std::function<std::shared_ptr<ZumiAVRecorder>(const std::string& path)> makeRecorder;
        // The audio service's record and stop, queued on its task queue.
        std::function<void(const UID&, const std::shared_ptr<ZumiAVRecorder>&)> startRecord;
        std::function<void()> stopRecord;
        // The conference room's address; the local user's affiliation there (0 when not in it).
        std::function<std::string()> conferenceRoomJid;
        std::function<int32_t()> localConferenceAffiliation;
        // Whether a clinic visit of that room lets the provider record.
        std::function<bool(const std::string& roomName)> visitAllowsRecording;
        std::function<void(const std::string& roomName, bool start)> sendRecordingRequest;
        std::function<void(bool active)> uiCloudRecording;
        // The meeting's state callback (user, new state); gives an id, 0 when none was made.
        std::function<int(std::function<void(const UID&, int32_t newState)>)> addMeetingStateCallback;
        std::function<void(int id)> removeMeetingStateCallback;
    };
    // Tests: the environment of services started after the call; the members left empty are
    // the program's own. nullopt restores them all.
    static void SetEnvironmentForTesting(std::optional<Environment> environment);

    ~ZumiRecordingService() override;

    // Starts a local recording into `fileName` without its extension, else into the desktop
    // folder under the time of day. Nothing but a message box when recording is not allowed.
    void StartRecording(const char* fileName = nullptr);
    // Ends the local recording (also when none runs): every file is closed.
    void StopRecording();
    void StartAllActiveClients();
    // The call tester's recording of the caller: the first meeting user of that account.
    void StartClientByAccount(const std::string& accountName);
    void StartClientImpl(const UID& user);
    void SetAudio(const UID& user);
    void InitObservers();

    void StartCloudRecording();
    void StopCloudRecording();
    bool CanStartCloudRecording();
    // The conference's recorder joined (true) or left, or the local user left the conference.
    void SetCloudRecordingActive(bool active);
    // The web command that turns cloud recording off by itself.
    void TurnCloudRecordingOff();
    // The web API's audio recorder: recording becomes audio-only with its marks shown, a cloud
    // recording shown as running is shown no more, and a local recording under way ends.
    void UseAudioRecorder();

    bool IsRecording() const { return recording_; }
    // The web API's recording options: audio-only recording, and whether the meeting windows
    // show their recording marks (on until the web API says otherwise).
    void SetAudioOnly(bool on) { audioOnly_ = on; }
    bool IsAudioOnly() const { return audioOnly_; }
    void SetRecordingIconShown(bool on) { iconShown_ = on; }
    bool IsRecordingIconShown() const { return iconShown_; }
    bool IsCloudRecordingActive() const { return cloudActive_; }
    int32_t CloudRecordingState() const { return cloudState_; }
    std::string Title();
    std::string BasePath();
    // The files of the recording in progress, by user.
    std::map<UID, std::string> RecordingFiles();

    void p_OnUserMeetingEnded(const UID& user);
    void p_RecordingEnded();

    // The base path that a given file name gives: the name without the extension of its last
    // component (its first "." there), at most 1024 characters of it read.
    static std::string BasePathOfFileName(const std::string& fileName);

protected:
    void OnStop() override;

private:
    ZumiRecordingService();
    static Environment DefaultEnvironment();
    // The recording flag; a change asks the media manager to decide its broadcast again.
    void p_SetRecording(bool on);
    // The file of one participant's recording under the base path; called under the lock.
    std::string p_ParticipantFilePath(const std::string& base, const UID& user);

    struct RecorderEntry {
        std::shared_ptr<ZumiAVRecorder> recorder;
        std::string path;
    };
    Environment env_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> cloudActive_{false};
    std::atomic<bool> audioOnly_{false};
    std::atomic<bool> iconShown_{true};
    std::atomic<int32_t> cloudState_{CloudNone};
    std::mutex textLock_;
    std::string title_;
    std::string basePath_;
    std::recursive_mutex lock_;
    std::map<UID, RecorderEntry> recorders_;
    std::map<UID, std::map<uint8_t, int32_t>> clientStates_;
    int meetingCallbackId_ = 0;
};

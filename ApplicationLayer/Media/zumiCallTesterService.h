#pragma once
// The automatic call-test station. Started with "-calltester" and armed at each sign-in, it
// takes an incoming call by itself, has a local media player show the caller an introduction
// video, records the caller during the player's recording phase, plays the recording back
// (or a failure video when there is none) and hangs up. A small state machine, ticked every
// 200 ms on global queue 1, sequences the test; the player is driven over HTTP on loopback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Platform/ChildProcess.h"
#include "Tools/Service/ZumiService.h"

class CallTesterService : public ZumiService<CallTesterService> {
    friend class ZumiService<CallTesterService>;

public:
    enum State { kIdle = 0, kAccepted = 1, kConnected = 2, kIntro = 3, kRecording = 4, kPlayback = 5, kFailed = 6 };

    // Where the player lives and how it is reached: install values, with these defaults.
    //   "CallTesterPlayerProgram": the player program; none by default (the station stays
    //     unarmed until one is named).
    //   "CallTesterPlayerFolder": its working folder; the program's own folder by default.
    //   "CallTesterPlayerAddress": its control address, "http://127.0.0.1:8021/"; only the
    //     loopback host (127.0.0.1, localhost, [::1]) at its root is taken.
    //   "CallTesterRecordingBase": the recording's path without ".mkv"; by default a file in
    //     the private runtime folder.
    struct Settings {
        std::string program;
        std::string folder;
        std::string address;
        std::string recordingBase;
    };
    // The install values; nullopt (with the reason in *why) when they cannot drive a test.
    static std::optional<Settings> ReadSettings(std::string* why);
    // A control address the tester may use, normalised to end in "/"; nullopt for any other.
    static std::optional<std::string> LoopbackAddress(const std::string& address);
    // The player's answer to "getpos" as seconds; nullopt when it is not a plain number.
    static std::optional<double> ParsePosition(const std::string& body);

    ~CallTesterService() override;

    // The welcome code at each sign-in: restores the local video window, arms the station and
    // brings the player to a known state. Stays unarmed (logged) without usable settings.
    void Arm(const std::function<void()>& restoreLocalVideo);
    bool IsArmed() const { return armed_.load(); }

    // The peer-call machine's acceptance, before the user is asked: true when the station
    // takes this call as its test call (the call is then accepted without a ring). The test's
    // own caller asking again gets true again; anyone else during a test gets false.
    bool OnIncomingCall(const UID& caller);

    void StateMachineStart();
    void StateMachineUpdate();
    void StateMachineStop();

    bool MediaplayerPlay(const std::string& file);
    std::string MediaplayerState();
    double MediaplayerPos();

protected:
    void OnStop() override;

private:
    CallTesterService();

    // Up to five GET requests of `path` at the player, 100 ms apart; true on status 200,
    // with the answer in *body.
    bool PlayerRequest(const std::string& path, const char* fetcher, std::string* body);
    std::string RecordingFile() const;
    void SetState(int state);
    void ScheduleTick(int64_t generation, int delayMs);
    void PostStop();
    void RestoreLocalVideo();
    void Begin();
    void StopSteps();

    std::recursive_mutex lock_;  // held for a whole tick, start or stop
    std::atomic<bool> armed_{false};
    std::atomic<bool> running_{false};
    std::string errorText_;
    int state_ = kIdle;
    int64_t stateSinceMs_ = 0;
    int64_t startedMs_ = 0;
    UID caller_;
    mutable std::mutex callerLock_;
    // Set once the meeting has counted the caller: only then does an empty meeting mean
    // that the call is over.
    bool callerSeen_ = false;
    bool stopPosted_ = false;
    std::atomic<int64_t> generation_{0};
    Settings settings_;
    std::function<void()> restoreLocalVideo_;
    zplat::ChildProcess player_;
};

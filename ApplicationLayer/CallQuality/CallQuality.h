#pragma once
// The call-quality service: during every one-to-one call and meeting it gathers who took part,
// how each connection attempt went, the devices and transports used and the samples of the
// network, audio, video and CPU; at a call's end it sends the call report, at a meeting's end
// the system description, the bridge statistics and the stability summary, and may offer the
// call survey. Everything runs on the service's own worker, one item after the other.
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/CallQuality/CallQualityStats.h"
#include "ApplicationLayer/Media/zumiVideoChannelType.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiThreadedService.h"

using CallEndCause_t = ZumiMeshCallTypes::CallEndCause_t;

// The report's name of a channel type; "UNKNOWN" (and an assertion) for any other value.
std::string VideoChannelTypeName(int type);

// What the stability test tells the call-quality service; filled under the test's result lock.
struct CallQualityStabilitySummary {
    bool hasResult = false;
    std::string errorMessage;
    int excellentSeconds = 0, goodSeconds = 0, fairSeconds = 0, poorSeconds = 0, badSeconds = 0;
    std::string startTime, senderIceCandidate, receiverIceCandidate, summarization;
};
// The stability test registers itself here; without it nothing is started and no summary sent.
struct CallQualityStabilityLink {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<CallQualityStabilitySummary()> summarize;
};
CallQualityStabilityLink& CallQualityStability();

// What the call-quality side asks of the user interface, registered by it.
struct CallQualityUiLink {
    // Opens (or raises) the survey window on the Qt thread; returns at once.
    std::function<void(bool internalSurvey, const std::string& devText)> createCallSurveyWindow;
    // A box without owner, on the Qt thread and not waited for.
    std::function<void(const std::string& text, const std::string& title)> showMessage;
};
CallQualityUiLink& CallQualityUi();

struct CallQualityUser {
    enum callCallConnectResult : int { kNone = 0, kConnected = 1, kMissed = 2, kRejected = 3 };

    int volumeLevel = 100;
    int volumeChanges = 0;
    uint32_t lastVolumeTick = 0;
    std::string connectionType;
    uint16_t port = 0;
    int upBandwidth = 0, downBandwidth = 0;
    int muteChanges = 0;
    std::string videoChannelText;
    uint32_t startTick = 0;
    uint32_t connectTick = 0;
    bool placedLocally = false;
    std::string startTime;  // local, "YYYY-Mon-DD HH:MM:SS"
    bool recordStarted = false;
    callCallConnectResult connectResult = kNone;
    std::string mediaTransportType;
    bool switchedToNew = false, switchedFromOld = false;
    std::string switchedToText, switchedFromText;

    std::vector<int> cpu;
    std::vector<float> audioUpload;
    std::vector<int> audioDelay;
    std::vector<float> videoUpload;
    std::vector<int> videoFps;
    std::vector<int> videoDelay;
    std::vector<uint32_t> sampleTicks;
    std::vector<double> audioLoss;
    std::vector<int> jitterBuffer;
    std::vector<int> scores;
    std::set<std::pair<int, int>> remoteResolutions;
    std::vector<int> audioJitter, availableIncoming, availableOutgoing, roundTrip, uploadBitrate, downloadBitrate,
        videoFramesDropped;
    std::vector<int> localIncomingSeries;
    size_t localRoundTripStart = 0, localVideoTargetStart = 0, localAvailableOutgoingStart = 0;
};

struct CallQualityConnection {
    UID remote;
    uint32_t startTick = 0, endTick = 0;
    bool success = false;
    bool direct = false;
    std::string connectionType;
    std::string proxyText;
    CallEndCause_t endCause = ZumiMeshCallTypes::END_CAUSE_NONE;
};

class CallQuality;
using CallQualityCommand = ZumiCommandBase2<CallQuality>;

// The command objects other subsystems queue on the service.
namespace CallQualityCommands {
struct AudioStartupTime : ZumiCommand<AudioStartupTime, CallQuality> {
    int ms = 0;
    int Execute(CallQuality* q) override;
};
struct AudioSettingChanged : ZumiCommand<AudioSettingChanged, CallQuality> {
    int type = 0, value = 0;
    int Execute(CallQuality* q) override;
};
struct AudioDeviceLayer : ZumiCommand<AudioDeviceLayer, CallQuality> {
    std::string layer;
    int Execute(CallQuality* q) override;
};
struct DeviceName : ZumiCommand<DeviceName, CallQuality> {
    std::string name;
    int deviceType = 0;
    int Execute(CallQuality* q) override;
};
struct DeviceNames : ZumiCommand<DeviceNames, CallQuality> {
    std::set<std::string> names;
    int deviceType = 0;
    int Execute(CallQuality* q) override;
};
struct SetJitsiMeetingName : ZumiCommand<SetJitsiMeetingName, CallQuality> {
    std::string name;
    int Execute(CallQuality* q) override;
};
struct SetMeetingName : ZumiCommand<SetMeetingName, CallQuality> {
    std::string name;
    int Execute(CallQuality* q) override;
};
struct SetCustomCallUUID : ZumiCommand<SetCustomCallUUID, CallQuality> {
    std::string account, uuid;
    int64_t expiry = 0;
    int Execute(CallQuality* q) override;
};
struct ClearCustomCallUUID : ZumiCommand<ClearCustomCallUUID, CallQuality> {
    std::string account;
    int Execute(CallQuality* q) override;
};
struct LoginTime : ZumiCommand<LoginTime, CallQuality> {
    uint32_t tick = 0;
    int Execute(CallQuality* q) override;
};
struct GotPostLoginParamsTime : ZumiCommand<GotPostLoginParamsTime, CallQuality> {
    uint32_t tick = 0;
    int Execute(CallQuality* q) override;
};
struct ServerTimeReceived : ZumiCommand<ServerTimeReceived, CallQuality> {
    int64_t timestamp = 0;
    uint32_t tick = 0;
    int Execute(CallQuality* q) override;
};
struct MicBoost : ZumiCommand<MicBoost, CallQuality> {
    std::string device;
    bool vista7 = false, set = false, success = false;
    float min = 0, max = 0, step = 0, level = 0, before = 0, after = 0;
    int Execute(CallQuality* q) override;
};
struct StatDataPacket : ZumiCommand<StatDataPacket, CallQuality> {
    UID peer;
    int remoteCpu = 0, upKbps = 0, downKbps = 0, availableIncoming = 0, availableOutgoing = 0, roundTrip = 0,
        uploadBitrate = 0, downloadBitrate = 0, audioJitter = 0;
    int Execute(CallQuality* q) override;
};
struct UserPerformanceData : ZumiCommand<UserPerformanceData, CallQuality> {
    UID peer;
    double audioLoss = 0;
    uint16_t jitterBufferMs = 0, audioKbps = 0;
    int audioDelay = 0, videoKbps = 0, videoDelay = 0, videoFps = 0, width = 0, height = 0;
    std::string codecText;
    int localAvailableIncoming = 0, videoFramesDropped = 0, score = 0;
    int Execute(CallQuality* q) override;
};
struct LocalUserPerformanceData : ZumiCommand<LocalUserPerformanceData, CallQuality> {
    int roundTrip = 0;
    float upKbps = 0, downKbps = 0;
    int cpu = 0, audioKbps = 0, videoKbps = 0, audioPlayout = 0, sentFps = 0, width = 0, height = 0, capturedFps = 0,
        videoTarget = 0, availableOutgoing = 0, webrtcRoundTrip = 0, score = 0, uploadBitrate = 0,
        downloadBitrate = 0;
    int Execute(CallQuality* q) override;
};
struct JitsiPerformanceData : ZumiCommand<JitsiPerformanceData, CallQuality> {
    float upload = 0, download = 0, audioUpload = 0, audioDownload = 0, videoUpload = 0, videoDownload = 0;
    int Execute(CallQuality* q) override;
};
}  // namespace CallQualityCommands

class CallQuality : public ZumiThreadedService<CallQuality> {
    friend class ZumiService<CallQuality>;

public:
    ~CallQuality() override;

    // Queues a command on the running service; deleted unrun when there is none.
    static void Queue(CallQualityCommand* command);
    // Queues a bound call on the running service; dropped when there is none.
    static void PostToService(std::function<void(CallQuality&)> call);

    // ---- Bound calls (run on the worker) ----
    void OnCallConnecting(const UID& uid);
    void OnConnectionAttemptStarted(const UID& uid, uint32_t tick);
    void SetConnectResult(const UID& uid, CallQualityUser::callCallConnectResult result);
    void OnCallEstablished(const UID& uid);
    void OnConnectionAttemptEnded(const UID& uid, CallEndCause_t cause, uint32_t tick);
    void OnConnectionStatusChange(const UID& uid, int status, uint32_t tick);
    void cmd_CallEnded(const UID& uid);
    void SetVideoChannel(const UID& uid, int type);
    void SetUserVolume(const UID& uid, int volume);
    void OnMeetingRunning(const UID& uid);
    void OnMeetingEnded();
    // Sign-out: the account's calls, their counters and their identifiers go.
    void ResetSession();
    void SendSystemInfo();
    void LogSystemInfo(bool notificationsAllowed);

    // Server-synchronised milliseconds since 1970 (any thread). Until the server's time
    // arrives, the UTC clock.
    uint64_t GetServerTime();
    // Whether the server's time has arrived (GetServerTime is then synchronised).
    bool TimeSynched();
    // Takes the identifiers of the calls reported since the last call (any thread).
    std::vector<std::pair<UID, std::string>> TakeEndedCallUUIDs();

    // The mesh and meeting observers (registered by StartCallQuality).
    void OnMeshCallState(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change);
    void OnMeetingState(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change);

    // ---- State the commands change (worker only) ----
    int audioStartupTime = -1;
    bool agc = false, aec = false, aes = false;
    int micLevel = 0;
    std::string audioDeviceLayer;
    std::string currentCamera, currentMicrophone, currentSpeaker, currentAudioCodec;
    std::set<std::string> presentCameras, presentMicrophones, presentSpeakers;
    std::set<std::string> usedCameras, usedMicrophones, usedSpeakers, usedAudioCodecs;
    std::string meetingName, bridgeMeetingName;
    std::map<std::string, std::pair<std::string, int64_t>> customCallUUIDs;
    uint32_t loginTime = 0, postLoginParamsTime = 0;
    CallQualityCommands::MicBoost micBoost;
    int auxCameras = 0;

    std::set<UID> activeCalls;
    int maxActiveCalls = 0;
    bool callConnected = false;
    // The end of the current meeting has been told (its stability verdict asked for).
    std::atomic<bool> meetingEndTold_{false};
    std::map<UID, CallQualityUser> users;
    std::map<UID, CallQualityConnection> connections;
    std::map<UID, std::string> callUUIDs;

    std::vector<float> localUp, localDown, localAudioUp, localVideoUp;
    std::vector<int> localCpu, localRoundTrip, localSentFps, localCapturedFps, localAudioPlayout;
    std::set<std::pair<int, int>> localResolutions;
    std::vector<int> localScores;
    std::vector<int> localWebrtcRoundTrip, localVideoTarget, localAvailableOutgoing, localUploadBitrate,
        localDownloadBitrate;
    std::vector<float> bridgeUp, bridgeDown, bridgeAudioUp, bridgeAudioDown, bridgeVideoUp, bridgeVideoDown;

    void SetServerTime(int64_t timestamp, uint32_t tick);
    void DeviceNameChanged(const std::string& name, int deviceType);
    void DeviceNamesChanged(const std::set<std::string>& names, int deviceType);

    // Samples (worker only).
    void AddUserPerformance(const CallQualityCommands::UserPerformanceData& d);
    void AddStatData(const CallQualityCommands::StatDataPacket& d);
    void AddLocalPerformance(const CallQualityCommands::LocalUserPerformanceData& d);

    // The call log file's name for a peer's account name: characters that would leave the
    // log folder or name another file are written as %XX.
    static std::string CallLogFileName(const std::string& accountName, const std::string& isoTime);

    // The proxy as the attempt record shows it: no user or password, at most 32 characters.
    static std::string ProxyReportText(const std::string& proxyHost, int port);

    // Where the call log files go; empty: the program's log folder.
    std::string callLogFolder;

    // Identifiers kept for the survey: at most this many, the newest.
    static constexpr size_t kMaxEndedCallUUIDs = 100;

private:
    CallQuality();
    void p_EnsureUser(const UID& uid);
    void p_StartCallRecord(const UID& uid, const std::string& previousTransport);
    void p_SwitchTransport(const UID& uid, const std::string& newName);
    void p_SendConnectionRecord(const UID& uid);
    void p_SendCallInfo(const UID& uid, const std::vector<float>& oUp, const std::vector<float>& oDown,
                        const std::vector<int>& cpu, const std::vector<int>& ping, const std::vector<float>& aUp,
                        const std::vector<float>& vUp, const std::vector<int>& vFps, const std::vector<int>& vcFps,
                        const std::vector<int>& aPlayout);
    void LogCallEndedToFile(const std::vector<float>& oUp, const std::vector<float>& oDown,
                            const std::vector<float>& aUp, const std::vector<float>& vUp,
                            const std::vector<int>& vFps, const UID& uid, const Json::Value& local,
                            const Json::Value& remote);
    void AskStabilityStart();

    std::mutex mutex_;  // endedCallUUIDs and the server time
    std::vector<std::pair<UID, std::string>> endedCallUUIDs_;
    int64_t serverTimestamp_ = 0;
    uint32_t serverTimeTick_ = 0;
    bool serverTimeReceived_ = false;
};

// Starts the service and registers its observers and parameter targets.
void StartCallQuality();

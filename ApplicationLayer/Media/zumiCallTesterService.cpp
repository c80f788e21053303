#include "ApplicationLayer/Media/zumiCallTesterService.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiCallRecorder.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Platform/InstanceLock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/Windows/ZumiFiles.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/dispatch/dispatch.h"

namespace {

constexpr int kTickMs = 200;
constexpr int kConnectedWaitMs = 1000;
constexpr double kRecordFromSeconds = 12.5;
constexpr int kPlaybackCapMs = 12000;
constexpr int kRequestTries = 5;
constexpr int kRequestPauseMs = 100;
constexpr int kAfterCommandMs = 200;
constexpr int kExitWaitMs = 1000;
// The meeting may count the caller a moment after the call was taken: until it has, an
// empty meeting is not yet the end of the call (a caller never counted ends it after this).
constexpr int kCallerCountedWithinMs = 30000;
constexpr int kMutedVolume = 0;
constexpr int kRecordingVolume = 30;
constexpr char kDefaultAddress[] = "http://127.0.0.1:8021/";
constexpr char kRecordingName[] = "calltester-recording";

int64_t CallTesterNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CallTesterSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ZumiMeetingTypes::MeetingUserCounts CallTesterCounts() {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    return meeting ? meeting->GetMeetingUserCounts() : ZumiMeetingTypes::MeetingUserCounts{};
}

void CallTesterVolume(const UID& caller, int volume) {
    if (auto audio = ZumiCallAudioInterface::Get()) audio->SetVolume(caller, volume);
}

std::string CallTesterInstallValue(const char* name) {
    std::string value;
    return ReadClientRegistryStringSilently(name, value) ? value : std::string();
}

// Percent-encodes everything but unreserved characters: a file name is one query value.
std::string CallTesterQueryValue(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

CallTesterService::CallTesterService() {
    zumiLog("CallTesterService: started, unarmed until a sign-in", 2);
    // Its test calls are recorded: it stops before the recording service does.
    if (auto recording = ZumiRecordingService::Instance()) AddDependentService(recording);
}

CallTesterService::~CallTesterService() = default;

std::optional<std::string> CallTesterService::LoopbackAddress(const std::string& address) {
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost|\[::1\])(:([0-9]{1,5}))?/?$)",
                                     std::regex::icase);
    std::smatch m;
    if (!std::regex_match(address, m, loopback)) return std::nullopt;
    if (m[3].matched) {
        const int port = std::stoi(m[3].str());
        if (port < 1 || port > 65535) return std::nullopt;
    }
    std::string out = address;
    if (out.back() != '/') out += '/';
    return out;
}

std::optional<double> CallTesterService::ParsePosition(const std::string& body) {
    size_t begin = 0, end = body.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(body[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
    if (begin == end) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(body.data() + begin, body.data() + end, value);
    if (ec != std::errc() || ptr != body.data() + end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<CallTesterService::Settings> CallTesterService::ReadSettings(std::string* why) {
    Settings s;
    s.program = CallTesterInstallValue("CallTesterPlayerProgram");
    if (s.program.empty()) {
        if (why) *why = "no player program is named (install value CallTesterPlayerProgram)";
        return std::nullopt;
    }
    s.folder = CallTesterInstallValue("CallTesterPlayerFolder");
    if (s.folder.empty()) s.folder = std::filesystem::path(s.program).parent_path().string();
    std::string address = CallTesterInstallValue("CallTesterPlayerAddress");
    if (address.empty()) address = kDefaultAddress;
    const auto loopback = LoopbackAddress(address);
    if (!loopback) {
        if (why) *why = "the player's control address " + address + " is not on this computer's loopback";
        return std::nullopt;
    }
    s.address = *loopback;
    s.recordingBase = CallTesterInstallValue("CallTesterRecordingBase");
    if (s.recordingBase.empty()) {
        const std::string runtime = zplat::PrivateRuntimeFolder();
        if (runtime.empty()) {
            if (why) *why = "no private runtime folder for the recording";
            return std::nullopt;
        }
        s.recordingBase = runtime + "/" + kRecordingName;
    }
    return s;
}

void CallTesterService::Arm(const std::function<void()>& restoreLocalVideo) {
    std::string why;
    const auto settings = ReadSettings(&why);
    if (!settings) {
        zumiLog("CallTesterService: not armed: " + why, 0);
        return;
    }
    {
        std::lock_guard g(lock_);
        settings_ = *settings;
        restoreLocalVideo_ = restoreLocalVideo;
    }
    RestoreLocalVideo();
    armed_ = true;
    zumiLog("CallTesterService: armed, player " + settings->program + " at " + settings->address, 2);
    StateMachineStop();
}

bool CallTesterService::OnIncomingCall(const UID& caller) {
    if (!armed_.load() || caller.IsNull()) return false;
    {
        std::lock_guard g(callerLock_);
        if (running_.load()) return caller == caller_;
        const auto counts = CallTesterCounts();
        // The caller may or may not be counted yet; anyone else in a call means a test is
        // not what this call is.
        if (counts.running != 0 || counts.connecting > 1 || counts.calling != 0) return false;
        caller_ = caller;
        running_ = true;
    }
    zumiLog("CallTesterService: takes the call of " + caller.ToString(), 2);
    // The start runs the player and may wait: never on the caller's call queue.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CallTesterService::StateMachineStart").submit([] {
        if (auto self = Instance()) self->Begin();
    });
    return true;
}

void CallTesterService::StateMachineStart() {
    {
        std::lock_guard g(callerLock_);
        if (running_.load()) return;
        running_ = true;
    }
    Begin();
}

void CallTesterService::Begin() {
    std::lock_guard g(lock_);
    if (!running_.load() || state_ != kIdle) return;
    std::string why;
    if (player_.Start(settings_.program, {}, settings_.folder, &why))
        zumiLog((ZumiFormat("CallTesterService: player %1% started, process %2%") % settings_.program %
                 player_.Pid())
                    .str(),
                2);
    else
        zumiLog("CallTesterService: cannot start the player " + settings_.program + ": " + why, 0);
    const std::string recording = RecordingFile();
    if (FileExistsUtf8(recording.c_str())) DeleteFileUtf8(recording.c_str());
    RestoreLocalVideo();
    callerSeen_ = false;
    stopPosted_ = false;
    errorText_.clear();
    startedMs_ = CallTesterNowMs();
    SetState(kAccepted);
    ScheduleTick(++generation_, 0);
}

void CallTesterService::ScheduleTick(int64_t generation, int delayMs) {
    const auto tick = [generation] {
        auto self = Instance();
        if (self && self->generation_.load() == generation) self->StateMachineUpdate();
    };
    zmt::dispatch::mouth mouth(*zmt::dispatch::global_queue(1), "CallTesterService::StateMachineUpdate");
    if (delayMs > 0)
        mouth.after(std::chrono::milliseconds(delayMs)).submit(tick);
    else
        mouth.submit(tick);
}

void CallTesterService::PostStop() {
    if (stopPosted_) return;
    stopPosted_ = true;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CallTesterService::StateMachineStop").submit([] {
        if (auto self = Instance()) self->StateMachineStop();
    });
}

void CallTesterService::SetState(int state) {
    if (state != state_) zumiLog((ZumiFormat("CallTesterService: state %1% -> %2%") % state_ % state).str(), 2);
    state_ = state;
    stateSinceMs_ = CallTesterNowMs();
}

void CallTesterService::StateMachineUpdate() {
    std::lock_guard g(lock_);
    if (!running_.load() || stopPosted_) return;
    const auto counts = CallTesterCounts();
    const int64_t now = CallTesterNowMs();
    if (counts.running != 0 || counts.connecting != 0) {
        callerSeen_ = true;
    } else if (callerSeen_ || now - startedMs_ > kCallerCountedWithinMs) {
        zumiLog("CallTesterService: the call is over", 2);
        PostStop();
        return;
    }
    ScheduleTick(generation_.load(), kTickMs);
    UID caller;
    {
        std::lock_guard c(callerLock_);
        caller = caller_;
    }
    for (;;) {
        const int before = state_;
        switch (state_) {
        case kAccepted:
            if (counts.running == 1) {
                CallTesterVolume(caller, kMutedVolume);
                SetState(kConnected);
            }
            break;
        case kConnected:
            if (CallTesterNowMs() - stateSinceMs_ < kConnectedWaitMs) {
                CallTesterVolume(caller, kMutedVolume);
                break;
            }
            if (MediaplayerPlay(zumi::constants::kCallTesterIntroFile)) {
                CallTesterVolume(caller, kMutedVolume);
                SetState(kIntro);
            } else {
                errorText_ = "MediaplayerPlay intro_video failed";
                SetState(kFailed);
            }
            break;
        case kIntro: {
            const double position = MediaplayerPos();
            if (position < 0) {
                errorText_ = "MediaplayerState ct_intro failed";
                SetState(kFailed);
            } else if (position >= kRecordFromSeconds) {
                if (auto recorder = ZumiCallRecorder::Get())
                    recorder->StartClientByAccount(caller.account_name(), settings_.recordingBase);
                else
                    ZumiPresentOrLogOnce(false, "ZumiRecordingService::StartClientByAccount");
                CallTesterVolume(caller, kRecordingVolume);
                SetState(kRecording);
            }
            break;
        }
        case kRecording: {
            const std::string text = MediaplayerState();
            if (text.empty()) {
                errorText_ = "MediaplayerState ct_recording failed";
                SetState(kFailed);
            } else if (text == "STOP") {
                CallTesterVolume(caller, kMutedVolume);
                if (auto recorder = ZumiCallRecorder::Get()) recorder->StopRecording();
                const std::string recording = RecordingFile();
                const bool recorded = FileExistsUtf8(recording.c_str());
                if (MediaplayerPlay(recorded ? recording : std::string(zumi::constants::kCallTesterFailureFile))) {
                    SetState(kPlayback);
                } else {
                    errorText_ = recorded ? "MediaplayerPlay recorded_video failed" : "MediaplayerPlay failure_video failed";
                    SetState(kFailed);
                }
            }
            break;
        }
        case kPlayback: {
            const std::string text = MediaplayerState();
            if (text.empty()) {
                errorText_ = "MediaplayerState ct_playback failed";
                SetState(kFailed);
            } else if (text == "STOP" || CallTesterNowMs() - stateSinceMs_ >= kPlaybackCapMs) {
                zumiLog("CallTesterService: playback over (" + text + "), leaving the call", 2);
                PostStop();
                zumiLeaveMeeting();
            }
            break;
        }
        case kFailed:
            zumiLog("StateMachineUpdate fatal error: " + errorText_, 0);
            stopPosted_ = true;  // no further tick acts; the quit stops the service
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CallTesterService::zumiQuitApp").submit(zumiQuitApp);
            return;
        default:
            break;
        }
        // A new state is handled in the same tick; a state that waits ends it.
        if (state_ == before || stopPosted_) return;
    }
}

void CallTesterService::StateMachineStop() {
    std::lock_guard g(lock_);
    StopSteps();
}

void CallTesterService::StopSteps() {
    {
        std::lock_guard c(callerLock_);
        running_ = false;
        caller_ = UID();
    }
    ++generation_;
    SetState(kIdle);
    stopPosted_ = false;
    if (auto recorder = ZumiCallRecorder::Get()) recorder->StopRecording();
    if (settings_.address.empty()) return;  // never armed: there is no player to speak to
    if (PlayerRequest("stop", "CallTesterService::MediaplayerStop", nullptr)) CallTesterSleep(kAfterCommandMs);
    const std::string recording = RecordingFile();
    if (FileExistsUtf8(recording.c_str())) DeleteFileUtf8(recording.c_str());
    PlayerRequest("exit", "CallTesterService::MediaplayerExit", nullptr);
    // Only the player this station started is ended, whether or not it left by itself.
    if (player_.Pid() > 0) {
        const pid_t pid = player_.Pid();
        CallTesterSleep(kExitWaitMs);
        const bool ended = player_.End(std::chrono::milliseconds(1000), std::chrono::milliseconds(2000));
        zumiLog((ZumiFormat("CallTesterService: player process %1% %2%") % pid % (ended ? "ended" : "did not end"))
                    .str(),
                ended ? 2 : 0);
    }
    RestoreLocalVideo();
}

void CallTesterService::OnStop() {
    armed_ = false;
    std::lock_guard g(lock_);
    StopSteps();
}

void CallTesterService::RestoreLocalVideo() {
    if (ZumiPresentOrLogOnce(static_cast<bool>(restoreLocalVideo_), "GuiRestoreLocalVideoWindowForceForeground"))
        restoreLocalVideo_();
}

std::string CallTesterService::RecordingFile() const { return settings_.recordingBase + ".mkv"; }

bool CallTesterService::PlayerRequest(const std::string& path, const char* fetcher, std::string* body) {
    const std::string url = settings_.address + path;
    for (int attempt = 0; attempt < kRequestTries; ++attempt) {
        if (attempt > 0) CallTesterSleep(kRequestPauseMs);
        try {
            zmt::URL_GETer getter;
            getter.label = fetcher;
            getter.use_proxy = false;
            getter.max_body = 64 * 1024;
            if (getter.Run(url) && getter.http_status == 200) {
                if (body) *body = getter.body.str();
                return true;
            }
            zumiLog((ZumiFormat("%1%: %2% failed (try %3%, status %4%)") % fetcher % zmt::URL_GETer::StripQuery(url) %
                     (attempt + 1) % getter.http_status)
                        .str(),
                    1);
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("%1%: %2% failed (try %3%, %4%)") % fetcher % zmt::URL_GETer::StripQuery(url) %
                     (attempt + 1) % e.what())
                        .str(),
                    1);
        }
    }
    return false;
}

bool CallTesterService::MediaplayerPlay(const std::string& file) {
    if (!PlayerRequest("load?file=" + CallTesterQueryValue(file), "CallTesterService::MediaplayerPlay", nullptr))
        return false;
    CallTesterSleep(kAfterCommandMs);
    return true;
}

std::string CallTesterService::MediaplayerState() {
    std::string body;
    if (!PlayerRequest("getstate", "CallTesterService::MediaplayerState", &body)) return {};
    return body;
}

double CallTesterService::MediaplayerPos() {
    std::string body;
    if (!PlayerRequest("getpos", "CallTesterService::MediaplayerPos", &body)) return -1.0;
    const auto position = ParsePosition(body);
    if (!position) {
        zumiLog("CallTesterService::MediaplayerPos: the answer is not a position", 0);
        return -1.0;
    }
    return *position;
}

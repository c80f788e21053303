/*
 * Collects statistics about calls and connection attempts and sends them as JSON through the
 * analytics senders. Mesh and meeting observers, and callers holding a command, hand work to the
 * service through PostToService or Queue, and the handlers update the per-peer maps and the shared
 * local series. While a call is active, samples pile up; cmd_CallEnded cuts the local series to
 * the peer's sample count, reports and then forgets the peer. OnMeetingEnded sends the closing
 * reports and clears the series for the next meeting. Server time and the list of ended call UUIDs
 * are guarded by mutex_; the other maps and series are touched without a lock, so changes to them
 * belong in posted commands.
 */
#include "ApplicationLayer/CallQuality/CallQuality.h"

#include <fcntl.h>
#include <gloox/jid.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiTransportInterface.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {

using namespace zumi::constants;

// A 32-bit millisecond count wraps after about 49.7 days. Differences taken in uint32_t stay right
// across one wrap: from 4294967290 to 10 gives 16.
uint32_t CqNow() { return zplat::MonotonicMs32(); }

// Two 64-bit draws give 128 bits, of which six are then overwritten by the version and variant
// marks, leaving 122 random ones.
std::string CqNewUuid() {
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t a, b;
    {
        // The generator is shared by all threads and a draw changes its state, so both draws
        // happen under the lock. The formatting below works on local values and needs none.
        std::lock_guard g(lock);
        a = generator();
        b = generator();
    }
    // The cleared bits print as the first digit of the third group, so a group of abcd becomes
    // 4bcd.
    a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b; f123 turns into
    // b123.
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
    char text[40];
    // The groups take 8, 4 and 4 digits from a, then 4 and 12 from b. With four dashes and the
    // terminator that is 37 bytes, which fits the buffer.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

// A UID without a jid yields an empty string, so reports carry an empty resource instead of
// lacking the field.
std::string CqResource(const UID& uid) {
    if (auto jid = uid.jid()) return jid->resource();
    return {};
}

// Readable local time for the start line of the call log. localtime_r fills the caller's struct,
// so concurrent calls don't share a buffer.
std::string CqLocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%b-%d %H:%M:%S", &local);
    return text;
}

// The format has no colons, slashes or spaces, which lets LogCallEndedToFile put it straight into
// a file name.
std::string CqLocalIsoBasic() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

// Wall-clock milliseconds since the Unix epoch. Unlike CqNow this value can jump when the system
// clock is set, so it is no basis for durations.
uint64_t CqUtcMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Returns the first IPv4 address outside 127.x in the order the system lists the interfaces, or an
// empty string if there is none. IPv6 addresses are passed over.
std::string CqLocalIpText() {
    ifaddrs* list = nullptr;
    // On failure no list was handed out, so there is nothing to free on this path.
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test has to come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    // The loop has no early return, so the list is freed whether or not an address was found.
    freeifaddrs(list);
    return found;
}

Json::Value CqSummaryJson(const StatsSummary& s) { return s.ToJson(); }

}  // namespace

// These names go into reports, and SetVideoChannel also compares them to notice a transport
// change. Two types sharing one name would hide a switch between them.
std::string VideoChannelTypeName(int type) {
    switch (type) {
        case VIDEO_CHANNEL_NONE: return "VIDEO_CHANNEL_NONE";
        case ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL: return "ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL";
        case ZUMI_WEBRTC_VIDEO_CHANNEL: return "ZUMI_WEBRTC_VIDEO_CHANNEL";
        case ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL: return "ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL";
        default: ZUMI_ASSERT_MSG(false, "VideoChannelTypeName() unhandled type!"); return "UNKNOWN";
    }
}

// One shared link, created on first use. Its callables may be unset, so callers test each of them
// before calling.
CallQualityStabilityLink& CallQualityStability() {
    static CallQualityStabilityLink link;
    return link;
}

// Works like CallQualityStability; OnMeetingEnded uses it to open the survey window if a callable
// has been installed.
CallQualityUiLink& CallQualityUi() {
    static CallQualityUiLink link;
    return link;
}

// ---- Commands ----

namespace CallQualityCommands {
int AudioStartupTime::Execute(CallQuality* q) {
    q->audioStartupTime = ms;
    return 0;
}
// The first three types are switches where a nonzero value means on, the microphone level keeps
// its number, and unknown types change nothing.
int AudioSettingChanged::Execute(CallQuality* q) {
    switch (type) {
        case 0: q->agc = value != 0; break;
        case 1: q->aec = value != 0; break;
        case 2: q->aes = value != 0; break;
        case 3: q->micLevel = value; break;
        case 4:
            // The change counts once for each peer known now, because every call report carries
            // its own counter. A peer added later does not see earlier changes.
            for (auto& [uid, user] : q->users) ++user.muteChanges;
            break;
        default: break;
    }
    return 0;
}
int AudioDeviceLayer::Execute(CallQuality* q) {
    q->audioDeviceLayer = layer;
    return 0;
}
int DeviceName::Execute(CallQuality* q) {
    q->DeviceNameChanged(name, deviceType);
    return 0;
}
int DeviceNames::Execute(CallQuality* q) {
    q->DeviceNamesChanged(names, deviceType);
    return 0;
}
// A non-empty bridge name also makes OnMeetingEnded send the bridge statistics, so without this
// command the samples from JitsiPerformanceData are cleared unreported.
int SetJitsiMeetingName::Execute(CallQuality* q) {
    q->bridgeMeetingName = name;
    SetZodeZUMeetingName(name);
    return 0;
}
// The name is added to each call report until OnMeetingEnded clears it.
int SetMeetingName::Execute(CallQuality* q) {
    q->meetingName = name;
    return 0;
}
// Keyed by account name, not by UID, so all resources of an account share one entry and a newer
// one replaces it. The expiry is compared with server time in seconds.
int SetCustomCallUUID::Execute(CallQuality* q) {
    q->customCallUUIDs[account] = {uuid, expiry};
    return 0;
}
int ClearCustomCallUUID::Execute(CallQuality* q) {
    q->customCallUUIDs.erase(account);
    return 0;
}
// LogSystemInfo reports the distance from this tick to the one in GotPostLoginParamsTime, so both
// must come from the same clock.
int LoginTime::Execute(CallQuality* q) {
    q->loginTime = tick;
    return 0;
}
int GotPostLoginParamsTime::Execute(CallQuality* q) {
    q->postLoginParamsTime = tick;
    return 0;
}
// The tick must be on the CqNow scale, since GetServerTime subtracts it from CqNow to find how
// much time has passed.
int ServerTimeReceived::Execute(CallQuality* q) {
    q->SetServerTime(timestamp, tick);
    return 0;
}
int MicBoost::Execute(CallQuality* q) {
    q->micBoost = *this;
    return 0;
}
int StatDataPacket::Execute(CallQuality* q) {
    q->AddStatData(*this);
    return 0;
}
int UserPerformanceData::Execute(CallQuality* q) {
    q->AddUserPerformance(*this);
    return 0;
}
int LocalUserPerformanceData::Execute(CallQuality* q) {
    q->AddLocalPerformance(*this);
    return 0;
}
// Each sample adds one value to all six series, so they stay equally long and bridgeUp alone can
// supply the sample count.
int JitsiPerformanceData::Execute(CallQuality* q) {
    q->bridgeUp.push_back(upload);
    q->bridgeDown.push_back(download);
    q->bridgeAudioUp.push_back(audioUpload);
    q->bridgeAudioDown.push_back(audioDownload);
    q->bridgeVideoUp.push_back(videoUpload);
    q->bridgeVideoDown.push_back(videoDownload);
    return 0;
}
}  // namespace CallQualityCommands

// ---- Service ----

CallQuality::CallQuality() = default;
CallQuality::~CallQuality() = default;

// Takes ownership: the caller allocates the command with new and must not touch it afterwards.
// Without a running service it is deleted here, so it doesn't leak.
void CallQuality::Queue(CallQualityCommand* command) {
    if (auto service = Instance())
        service->PostCommand(command);
    else
        delete command;
}

// Wraps a call on the service as a command. Without a running service the call is dropped
// silently.
void CallQuality::PostToService(std::function<void(CallQuality&)> call) {
    auto service = Instance();
    if (!service) return;
    // Holding only a weak pointer in the command keeps waiting work from extending the service's
    // life.
    std::weak_ptr<CallQuality> weak = service;
    service->PostCommand(std::function<void()>([weak, call = std::move(call)] {
        // The locked pointer keeps the service alive while the call runs; if it is already gone,
        // the call is skipped.
        if (auto self = weak.lock()) call(*self);
    }));
}

// Timestamp and tick form a pair and change under one lock. Otherwise GetServerTime could add the
// elapsed time of one to the value of the other.
void CallQuality::SetServerTime(int64_t timestamp, uint32_t tick) {
    std::lock_guard g(mutex_);
    serverTimestamp_ = timestamp;
    serverTimeTick_ = tick;
    serverTimeReceived_ = true;
}

// Extends the last server timestamp by the local time since it arrived. With timestamp 1000000
// taken at tick 500, a call at tick 2500 returns 1002000 milliseconds.
uint64_t CallQuality::GetServerTime() {
    std::lock_guard g(mutex_);
    // Without the server's time the reports carry the UTC clock, not an uptime count.
    if (!serverTimeReceived_) return CqUtcMs();
    // The subtraction stays in 32 bits so that a wrapped tick count still gives the true distance,
    // as long as less than one full wrap has passed.
    const uint32_t elapsed = static_cast<uint32_t>(CqNow() - serverTimeTick_);
    return static_cast<uint64_t>(serverTimestamp_) + elapsed;
}

// Turns true with the first SetServerTime and stays so; ResetSession leaves it alone.
bool CallQuality::TimeSynched() {
    std::lock_guard g(mutex_);
    return serverTimeReceived_;
}

// The swap empties the stored list and hands it over in one locked step, so each entry is given
// out at most once and a second call returns an empty list.
std::vector<std::pair<UID, std::string>> CallQuality::TakeEndedCallUUIDs() {
    std::lock_guard g(mutex_);
    std::vector<std::pair<UID, std::string>> taken;
    taken.swap(endedCallUUIDs_);
    return taken;
}

// UUID and user record are checked separately because their lives differ: a connection attempt
// creates the UUID before there is a user, and a transport switch drops the user but keeps the
// UUID. An existing user is left unchanged.
void CallQuality::p_EnsureUser(const UID& uid) {
    if (!callUUIDs.count(uid)) callUUIDs[uid] = CqNewUuid();
    users.try_emplace(uid);
}

// Called on connecting, on established and on meeting running, so the installed start callable can
// be asked several times for the same call.
void CallQuality::AskStabilityStart() {
    if (auto start = CallQualityStability().start) start();
}

// The local user shows up in the same callbacks as the peers and must not get a call record of its
// own.
void CallQuality::OnCallConnecting(const UID& uid) {
    if (uid.IsNull() || uid.is_myself()) return;
    p_EnsureUser(uid);
    AskStabilityStart();
}

// A repeated attempt for the same peer reuses the pending entry and moves its start tick.
void CallQuality::OnConnectionAttemptStarted(const UID& uid, uint32_t tick) {
    if (uid.IsNull() || uid.is_myself()) return;
    CallQualityConnection& c = connections[uid];
    c.remote = uid;
    c.startTick = tick;
    // Creates the UUID but no user. The connection record and the later call report find the same
    // UUID and can be matched by it.
    if (!callUUIDs.count(uid)) callUUIDs[uid] = CqNewUuid();
}

// The user must already exist, normally through OnCallConnecting. For an unknown peer the result
// is logged and lost.
void CallQuality::SetConnectResult(const UID& uid, CallQualityUser::callCallConnectResult result) {
    if (uid.IsNull()) return;
    auto it = users.find(uid);
    if (it == users.end()) {
        zumiLog("User not found: " + uid.ToString(), 1);
        return;
    }
    it->second.connectResult = result;
    // connectTick later splits the call into waiting and connected time, and callConnected is one
    // of the conditions for the survey at the end of the meeting.
    if (result == CallQualityUser::kConnected) {
        it->second.connectTick = CqNow();
        callConnected = true;
    }
}

// Starting a call record needs both an established call and a known media transport. Whichever of
// this method and SetVideoChannel supplies the second piece starts it.
void CallQuality::OnCallEstablished(const UID& uid) {
    if (uid.IsNull() || uid.is_myself()) return;
    p_EnsureUser(uid);
    CallQualityUser& user = users[uid];
    if (!user.recordStarted) {
        // Set even while the transport is still unknown: this flag tells SetVideoChannel that the
        // call is established and the start is left to it.
        user.recordStarted = true;
        if (!user.mediaTransportType.empty()) p_StartCallRecord(uid, {});
    }
    AskStabilityStart();
}

// Reports a failed attempt. An attempt that succeeded has already been reported and removed, so
// ending that call later finds no entry here.
void CallQuality::OnConnectionAttemptEnded(const UID& uid, CallEndCause_t cause, uint32_t tick) {
    if (uid.IsNull()) return;
    auto it = connections.find(uid);
    if (it == connections.end()) return;
    it->second.endTick = tick;
    it->second.success = false;
    it->second.endCause = cause;
    p_SendConnectionRecord(uid);
}

// Status 100 alone completes the attempt; other values leave it pending until it succeeds or ends.
void CallQuality::OnConnectionStatusChange(const UID& uid, int status, uint32_t tick) {
    if (uid.IsNull()) return;
    auto it = connections.find(uid);
    if (it == connections.end() || status != 100) return;
    it->second.endTick = tick;
    it->second.success = true;
    // Without a connection object, type and proxy keep their earlier values and the record is
    // still sent.
    if (auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(uid))) {
        it->second.connectionType = connection->GetDescription();
        {
            const ZumiNetworkProxySettings proxy = ZumiNetworkManager::GetWebProxy();
            it->second.proxyText = ProxyReportText(proxy.host, proxy.port);
        }
    }
    // This erases the map entry, so every write through the iterator has to come before it.
    p_SendConnectionRecord(uid);
}

// Marks the meeting as connected for the survey without creating a user or touching connectTick.
void CallQuality::OnMeetingRunning(const UID& uid) {
    if (uid.IsNull() || uid.is_myself()) return;
    callConnected = true;
    AskStabilityStart();
}

// Opens the reporting period for a peer. Membership in activeCalls is what makes cmd_CallEnded
// send a report and AddLocalPerformance accept samples.
void CallQuality::p_StartCallRecord(const UID& uid, const std::string& previousTransport) {
    CallQualityUser& user = users[uid];
    activeCalls.insert(uid);
    // Keeps the peak, not the current number, and reports it as NC. Two overlapping calls leave it
    // at 2 even after one of them ends.
    maxActiveCalls = std::max(maxActiveCalls, static_cast<int>(activeCalls.size()));
    user.startTick = CqNow();
    user.startTime = CqLocalTimeText();
    // A previous transport is passed only by p_SwitchTransport; the established path and the first
    // transport pass an empty text.
    if (!previousTransport.empty()) {
        user.switchedFromOld = true;
        user.switchedFromText = previousTransport;
    }
    if (auto mesh = ZumiService<ZumiMesh>::Instance()) {
        if (auto meshUser = mesh->GetUser(uid)) {
            // The mesh user's direction is 1 for a call this side placed.
            user.placedLocally = meshUser->GetDirection() == 1;
            // After a transport switch the user record is new and has no connect tick. Without
            // this line a locally placed call would then have its samples refused by
            // AddUserPerformance and be reported as not picked up.
            if (meshUser->IsCallAccepted()) user.connectTick = CqNow();
        }
    }
    if (auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(uid)))
        user.connectionType = connection->GetDescription();
}

// Handles three situations: the call is not established yet, the call waits for its first
// transport, or a running call changes transport. Setting the same name again does nothing.
void CallQuality::SetVideoChannel(const UID& uid, int type) {
    if (uid.IsNull() || uid.is_myself()) return;
    p_EnsureUser(uid);
    CallQualityUser& user = users[uid];
    const std::string name = VideoChannelTypeName(type);
    // Before the call is established the latest name simply wins, and OnCallEstablished starts the
    // record with it.
    if (!user.recordStarted) {
        user.mediaTransportType = name;
    } else if (user.mediaTransportType.empty()) {
        user.mediaTransportType = name;
        p_StartCallRecord(uid, {});
    } else if (user.mediaTransportType != name) {
        // A change during a running call closes the record and opens a new one, so each report
        // describes a single transport.
        p_SwitchTransport(uid, name);
    }
}

// Splits one call into two reports. Going from A to B, the first report says it switched to B and
// the second that it switched from A, and both carry the same UUID.
void CallQuality::p_SwitchTransport(const UID& uid, const std::string& newName) {
    auto it = users.find(uid);
    if (it == users.end()) return;
    // The flag has to be set before cmd_CallEnded, because p_SendCallInfo reads it to decide
    // whether the UUIDs are kept for the next part.
    it->second.switchedToNew = true;
    it->second.switchedToText = newName;
    // A copy is needed, since cmd_CallEnded erases the user record this text lives in.
    const std::string old = it->second.mediaTransportType;
    cmd_CallEnded(uid);
    // The old record is gone, so this creates a fresh one with empty sample series while the
    // existing UUID is reused.
    p_EnsureUser(uid);
    CallQualityUser& fresh = users[uid];
    fresh.mediaTransportType = newName;
    // Marks the call as established already; otherwise a later OnCallEstablished would start the
    // record a second time.
    fresh.recordStarted = true;
    p_StartCallRecord(uid, old);
}

// Counts volume adjustments as gestures, not single steps. After a quiet spell, changes at ticks
// 10000, 11500 and 13400 count as one, and a change at 15500 adds another because it comes 2100 ms
// after the last.
void CallQuality::SetUserVolume(const UID& uid, int volume) {
    if (uid.IsNull()) return;
    p_EnsureUser(uid);
    CallQualityUser& user = users[uid];
    const uint32_t now = CqNow();
    if (now - user.lastVolumeTick > 2000) ++user.volumeChanges;
    user.volumeLevel = volume;
    // Updated even when the change was not counted, so a long drag of the slider stays one change.
    user.lastVolumeTick = now;
}

// The device type picks a current name and a set of used names, and the shared code at the end
// updates both. An unknown type asserts and changes nothing.
void CallQuality::DeviceNameChanged(const std::string& name, int deviceType) {
    std::string* current = nullptr;
    std::set<std::string>* used = nullptr;
    switch (deviceType) {
        case 0: current = &currentCamera, used = &usedCameras; break;
        case 1: current = &currentMicrophone, used = &usedMicrophones; break;
        case 2: current = &currentSpeaker, used = &usedSpeakers; break;
        default:
            ZUMI_ASSERT_MSG(false, "CallQuality::HandleCommand(CallQualityCommands::AudioDeviceName) received unknown deviceType");
            return;
    }
    *current = name;
    // Outside a call only the newest device is kept. Choosing A and then B leaves B alone when no
    // call is active, but both when one is.
    if (activeCalls.empty()) used->clear();
    used->insert(name);
}

// The list replaces the former one completely. It describes the devices present, which go into the
// system report, and is separate from the devices used in calls.
void CallQuality::DeviceNamesChanged(const std::set<std::string>& names, int deviceType) {
    switch (deviceType) {
        case 0: presentCameras = names; break;
        case 1: presentMicrophones = names; break;
        case 2: presentSpeakers = names; break;
        default:
            ZUMI_ASSERT_MSG(false, "CallQuality::HandleCommand(CallQualityCommands::DeviceNames) received unknown deviceType");
    }
}

// Adds one sample for a peer. Samples for unknown peers are dropped without a log line.
void CallQuality::AddUserPerformance(const CallQualityCommands::UserPerformanceData& d) {
    auto it = users.find(d.peer);
    if (it == users.end()) return;
    CallQualityUser& u = it->second;
    // A call placed from this side yields no samples until it connects. Incoming calls have no
    // such gate.
    if (u.placedLocally && u.connectTick == 0) return;
    // The series from here to the scores each get one value per sample, so the same index means
    // the same moment. cmd_CallEnded and the table in the log file depend on that.
    u.sampleTicks.push_back(CqNow());
    u.audioLoss.push_back(d.audioLoss);
    u.jitterBuffer.push_back(d.jitterBufferMs);
    u.audioUpload.push_back(static_cast<float>(d.audioKbps));
    u.audioDelay.push_back(d.audioDelay);
    u.videoUpload.push_back(static_cast<float>(d.videoKbps));
    u.videoFps.push_back(d.videoFps);
    u.videoDelay.push_back(d.videoDelay);
    u.scores.push_back(d.score);
    // A width of zero adds no resolution, and the set keeps each size once however many samples
    // report it.
    if (d.width != 0) u.remoteResolutions.insert({d.width, d.height});
    u.videoChannelText = d.codecText;
    // An empty series marks this peer's first sample. The current lengths of the shared local
    // series are remembered, so that p_SendCallInfo skips values from before the call: with 40
    // values present now, its summary begins at index 40.
    if (u.videoFramesDropped.empty()) {
        u.localRoundTripStart = localWebrtcRoundTrip.size();
        u.localVideoTargetStart = localVideoTarget.size();
        u.localAvailableOutgoingStart = localAvailableOutgoing.size();
    }
    if (d.localAvailableIncoming != 0) u.localIncomingSeries.push_back(d.localAvailableIncoming);
    // Appended on every sample, zeros included, and only after the test above. Appending earlier
    // would make the first sample look like a later one and leave the start positions unset.
    u.videoFramesDropped.push_back(d.videoFramesDropped);
}

// Takes the statistics that arrive as separate packets, so these series need not match the length
// of those in AddUserPerformance.
void CallQuality::AddStatData(const CallQualityCommands::StatDataPacket& d) {
    auto it = users.find(d.peer);
    if (it == users.end()) {
        zumiLog("User not found: " + d.peer.ToString(), 1);
        return;
    }
    CallQualityUser& u = it->second;
    u.cpu.push_back(d.remoteCpu);
    // Bandwidth keeps only the latest value, while the other figures are collected as series.
    u.upBandwidth = d.upKbps;
    u.downBandwidth = d.downKbps;
    // A zero here is treated as no measurement and left out, so it cannot pull the averages down.
    // These series can therefore be shorter than the CPU series.
    if (d.availableIncoming) u.availableIncoming.push_back(d.availableIncoming);
    if (d.availableOutgoing) u.availableOutgoing.push_back(d.availableOutgoing);
    if (d.roundTrip) u.roundTrip.push_back(d.roundTrip);
    if (d.uploadBitrate) u.uploadBitrate.push_back(d.uploadBitrate);
    if (d.downloadBitrate) u.downloadBitrate.push_back(d.downloadBitrate);
    u.audioJitter.push_back(d.audioJitter);
}

// The local series are shared by all calls and grow only while at least one is active. Time
// between calls adds nothing.
void CallQuality::AddLocalPerformance(const CallQualityCommands::LocalUserPerformanceData& d) {
    if (activeCalls.empty()) return;
    localRoundTrip.push_back(d.roundTrip);
    localUp.push_back(d.upKbps);
    localDown.push_back(d.downKbps);
    localAudioUp.push_back(static_cast<float>(d.audioKbps));
    localVideoUp.push_back(static_cast<float>(d.videoKbps));
    localSentFps.push_back(d.sentFps);
    localCapturedFps.push_back(d.capturedFps);
    localAudioPlayout.push_back(d.audioPlayout);
    // A negative reading becomes zero instead of being skipped, which keeps this series as long as
    // the others that are cut to the same count later.
    localCpu.push_back(d.cpu < 0 ? 0 : d.cpu);
    localScores.push_back(d.score);
    localVideoTarget.push_back(d.videoTarget);
    // Zeros are left out of these series, so their lengths don't follow the sample count. That is
    // why AddUserPerformance stores start positions instead of relying on a count from the end.
    if (d.uploadBitrate) localUploadBitrate.push_back(d.uploadBitrate);
    if (d.downloadBitrate) localDownloadBitrate.push_back(d.downloadBitrate);
    if (d.availableOutgoing) localAvailableOutgoing.push_back(d.availableOutgoing);
    if (d.webrtcRoundTrip) localWebrtcRoundTrip.push_back(d.webrtcRoundTrip);
    if (d.width != 0) localResolutions.insert({d.width, d.height});
}

// ---- Reports ----

void CallQuality::p_SendConnectionRecord(const UID& uid) {
    // Without a pending attempt there is nothing to report, so a second call for the same attempt
    // returns here.
    auto it = connections.find(uid);
    if (it == connections.end()) return;
    // The entry is copied and removed before the report is built, so one attempt gives at most one
    // record.
    const CallQualityConnection c = it->second;
    connections.erase(it);
    const UID self = UID::myself();
    Json::Value r(Json::objectValue);
    r["Ver"] = 2;
    // With no signed-in user the local fields stay empty and the record is still sent, whereas
    // p_SendCallInfo sends nothing in that case.
    r["LocalUsr"] = self.IsNull() ? std::string() : self.account_name();
    r["RemoteUsr"] = uid.account_name();
    r["Success"] = c.success;
    r["Direct"] = c.direct;
    r["CxnType"] = c.connectionType;
    r["Px"] = c.proxyText.substr(0, 32);
    r["Time1"] = 0.0;
    r["Time2"] = 0.0;
    // Subtracted in 32 bits and then turned into seconds: start 1000 and end 3500 give 2.5.
    r["Time3"] = static_cast<double>(static_cast<uint32_t>(c.endTick - c.startTick)) / 1000.0;
    r["LocalUsrResource"] = CqResource(self);
    r["RemoteUsrResource"] = CqResource(uid);
    r["LocalUsrServer"] = self.IsNull() ? std::string() : self.server();
    r["RemoteUsrServer"] = uid.server();
    r["EndCause"] = static_cast<int>(c.endCause);
    // The UUID is read but not removed, because the call report that may follow needs it too.
    if (auto found = callUUIDs.find(uid); found != callUUIDs.end()) {
        r["UUID"] = found->second;
        r["uuid_2"] = found->second;
    }
    r["uuid_1"] = ZumiRuntimeSettings::Instance().sessionUuid.get();
    if (auto custom = customCallUUIDs.find(uid.account_name()); custom != customCallUUIDs.end()) {
        const int64_t nowSeconds = static_cast<int64_t>(GetServerTime() / 1000);
        // An expiry of zero never runs out. Otherwise the entry ends as soon as the second is
        // reached: with expiry 600, a server time of 600999 ms counts as 600 and removes it.
        if (custom->second.second != 0 && nowSeconds >= custom->second.second)
            customCallUUIDs.erase(custom);
        else
            r["CustomUUID"] = custom->second.first;
    }
    // No sign-in argument of this client carries an API key.
    r["Ak"] = std::string();
    VavaSendAsyncAnalytics(std::move(r), kQueueCqCxnStart);
}

// Closes a peer's record. Both the mesh and the meeting observer can post this for one call; the
// second run finds no user and returns. A user whose record never started is forgotten without a
// report.
void CallQuality::cmd_CallEnded(const UID& uid) {
    if (uid.IsNull()) return;
    auto it = users.find(uid);
    if (it == users.end()) return;
    if (activeCalls.count(uid)) {
        CallQualityUser& u = it->second;
        // Every peer sample added one value to audioUpload, so its size tells how many local
        // samples belong to this call.
        const size_t n = u.audioUpload.size();
        ZUMI_ASSERT_MSG((u.audioUpload.size() == u.videoUpload.size()) && (u.videoFps.size() == u.videoDelay.size()) &&
                            (u.audioUpload.size() == u.videoFps.size()),
                        "(remoteUser.audioUpload.size() == remoteUser.videoUpload.size()) && (remoteUser.videoFps.size() "
                        "== remoteUser.videoDelay.size()) && (remoteUser.audioUpload.size() == remoteUser.videoFps.size())");
        // The local series hold samples of all calls since the last meeting end. Taking the last n
        // lines them up with this peer: of 100 local values, a peer with 30 samples uses the final
        // 30.
        const auto oUp = LastValues(localUp, n);
        const auto oDown = LastValues(localDown, n);
        const auto cpu = LastValues(localCpu, n);
        const auto ping = LastValues(localRoundTrip, n);
        const auto aUp = LastValues(localAudioUp, n);
        const auto vUp = LastValues(localVideoUp, n);
        const auto vFps = LastValues(localSentFps, n);
        const auto vcFps = LastValues(localCapturedFps, n);
        const auto aPlayout = LastValues(localAudioPlayout, n);
        // Must run before the two erases, since the report reads the user record and the log file
        // looks it up again.
        p_SendCallInfo(uid, oUp, oDown, cpu, ping, aUp, vUp, vFps, vcFps, aPlayout);
        activeCalls.erase(uid);
    }
    // Also reached when the call was not active, so a peer that never connected leaves no record
    // behind.
    users.erase(uid);
}

// Builds the report for one ended call, or for one part of it after a transport switch. The series
// arrive already cut to the call; the remaining data comes from the user record and the shared
// members.
void CallQuality::p_SendCallInfo(const UID& uid, const std::vector<float>& oUp, const std::vector<float>& oDown,
                                 const std::vector<int>& cpu, const std::vector<int>& ping,
                                 const std::vector<float>& aUp, const std::vector<float>& vUp,
                                 const std::vector<int>& vFps, const std::vector<int>& vcFps,
                                 const std::vector<int>& aPlayout) {
    const UID self = UID::myself();
    // Without a signed-in user nothing is sent, and the call's UUID is neither used up nor
    // recorded as ended.
    if (self.IsNull()) return;
    // The caller has checked that the user exists, so the subscript finds a record and doesn't
    // create one.
    const CallQualityUser& u = users[uid];
    const uint32_t now = CqNow();

    Json::Value local(Json::objectValue);
    local["Usr"] = self.account_name();
    local["Server"] = self.server();
    local["P"] = 0;
    local["UpBW"] = 0;
    local["DwnBW"] = 0;
    local["NC"] = maxActiveCalls;
    local["AL"] = audioDeviceLayer;
    local["ML"] = micLevel;
    local["AGC"] = agc;
    local["AEC"] = aec;
    local["AES"] = aes;
    local["MC"] = u.muteChanges;
    local["Resource"] = CqResource(self);
    local["CU"] = currentCamera;
    local["SU"] = currentSpeaker;
    local["MU"] = currentMicrophone;
    local["OUp"] = CqSummaryJson(Summarize(oUp));
    local["ODwn"] = CqSummaryJson(Summarize(oDown));
    local["CPU"] = CqSummaryJson(Summarize(cpu));
    local["AUp"] = CqSummaryJson(Summarize(aUp));
    local["VUp"] = CqSummaryJson(Summarize(vUp));
    local["VFPS"] = CqSummaryJson(Summarize(vFps));
    local["VCFPS"] = CqSummaryJson(Summarize(vcFps));
    local["APlayout"] = CqSummaryJson(Summarize(aPlayout));
    // The resolutions, like the score histogram below, cover all calls since the last meeting end
    // and not just the one with this peer.
    local["VR"] = ResolutionListJson(localResolutions);
    local["AC"] = NameListJson(usedAudioCodecs);
    local["Ping"] = CqSummaryJson(Summarize(ping));
    local["AuxCams"] = auxCameras;
    local["MeanOpinionScoreHistogram"] = HistogramJson(ScoreHistogram(localScores));

    Json::Value remote(Json::objectValue);
    remote["Usr"] = uid.account_name();
    remote["Server"] = uid.server();
    remote["P"] = u.port;
    remote["UpBW"] = u.upBandwidth;
    remote["DwnBW"] = u.downBandwidth;
    remote["Vlm"]["Level"] = u.volumeLevel;
    remote["Vlm"]["NC"] = u.volumeChanges;
    remote["VC"] = u.videoChannelText;
    remote["Resource"] = CqResource(uid);
    remote["CPU"] = CqSummaryJson(Summarize(u.cpu));
    // Bitrates and delays are summarised without zero samples, while FPS, loss and jitter buffer
    // keep theirs. Averages of the two kinds can thus cover different numbers of samples.
    remote["AUp"] = CqSummaryJson(SummarizeNonZero(u.audioUpload));
    remote["VUp"] = CqSummaryJson(SummarizeNonZero(u.videoUpload));
    remote["VFPS"] = CqSummaryJson(Summarize(u.videoFps));
    remote["VD"] = CqSummaryJson(SummarizeNonZero(u.videoDelay));
    remote["VR"] = ResolutionListJson(u.remoteResolutions);
    // The round trip is sampled on the local side only, so both halves of the report show the same
    // summary.
    remote["Ping"] = local["Ping"];
    remote["audioLoss"] = CqSummaryJson(Summarize(u.audioLoss));
    remote["audioLossHistogram"] = HistogramJson(LossHistogram(u.audioLoss));
    remote["AD"] = CqSummaryJson(SummarizeNonZero(u.audioDelay));
    remote["audioJitterBuffer"] = CqSummaryJson(Summarize(u.jitterBuffer));
    remote["audioJitterBufferHistogram"] = HistogramJson(JitterBufferHistogram(u.jitterBuffer));
    remote["MeanOpinionScoreHistogram"] = HistogramJson(ScoreHistogram(u.scores));

    Json::Value webrtcLocal(Json::objectValue);
    // Starts at the position AddUserPerformance stored with the first sample, which leaves out
    // values from before this call.
    webrtcLocal["videoTarget"] = CqSummaryJson(Summarize(ValuesFrom(localVideoTarget, u.localVideoTargetStart)));
    webrtcLocal["availableOutgoingBitrate"] =
        CqSummaryJson(Summarize(ValuesFrom(localAvailableOutgoing, u.localAvailableOutgoingStart)));
    webrtcLocal["availableIncomingBitrate"] = CqSummaryJson(Summarize(u.localIncomingSeries));
    webrtcLocal["roundTripTime"] = CqSummaryJson(Summarize(ValuesFrom(localWebrtcRoundTrip, u.localRoundTripStart)));
    // The local bitrates have no start position, so these two summaries span everything collected
    // since the last meeting end.
    webrtcLocal["uploadBitrate"] = CqSummaryJson(Summarize(localUploadBitrate));
    webrtcLocal["downloadBitrate"] = CqSummaryJson(Summarize(localDownloadBitrate));
    Json::Value webrtcRemote(Json::objectValue);
    webrtcRemote["availableIncomingBitrate"] = CqSummaryJson(Summarize(u.availableIncoming));
    webrtcRemote["availableOutgoingBitrate"] = CqSummaryJson(Summarize(u.availableOutgoing));
    webrtcRemote["videoFramesDropped"] = CqSummaryJson(Summarize(u.videoFramesDropped));
    webrtcRemote["audioJitter"] = CqSummaryJson(Summarize(u.audioJitter));
    webrtcRemote["roundTripTime"] = CqSummaryJson(Summarize(u.roundTrip));
    webrtcRemote["uploadBitrate"] = CqSummaryJson(Summarize(u.uploadBitrate));
    webrtcRemote["downloadBitrate"] = CqSummaryJson(Summarize(u.downloadBitrate));

    Json::Value transport(Json::objectValue);
    transport["MediaTransportType"] = u.mediaTransportType;
    // The flags are present in every report, but the matching transport names only when the flag
    // is set.
    transport["MediaSwitchedToNewTransport"] = u.switchedToNew;
    if (u.switchedToNew) transport["MediaSwitchedToTransport"] = u.switchedToText;
    transport["MediaSwitchedFromOldTransport"] = u.switchedFromOld;
    if (u.switchedFromOld) transport["MediaSwitchedFromTransport"] = u.switchedFromText;

    Json::Value root(Json::objectValue);
    root["Ver"] = 4;
    root["Local"] = local;
    root["Remote"] = remote;
    root["WebRTC"]["Local"] = webrtcLocal;
    root["WebRTC"]["Remote"] = webrtcRemote;
    root["MediaTransport"] = transport;
    if (!meetingName.empty()) root["MeetingName"] = meetingName;
    // DA is the wait before a placed call connects and DB the time after it, in whole seconds.
    // Start 1000, connect 6000 and now 66000 give DA 5 and DB 60. A placed call that never
    // connects has DA up to now and DB 0; an incoming call has DA 0 and DB counted from its start.
    unsigned da = 0, db = 0;
    if (u.placedLocally) {
        if (u.startTick != 0) da = (u.connectTick ? u.connectTick - u.startTick : now - u.startTick) / 1000;
        db = u.connectTick ? (now - u.connectTick) / 1000 : 0;
    } else {
        db = u.startTick ? (now - u.startTick) / 1000 : 0;
    }
    root["DA"] = da;
    root["DB"] = db;
    root["C"] = u.placedLocally;
    root["CT"] = u.connectionType;
    // Depends on connectTick alone, so zero stands for a call that never connected.
    root["PU"] = u.connectTick != 0;
    root["R"] = static_cast<int>(u.connectResult);
    if (auto found = callUUIDs.find(uid); found != callUUIDs.end()) {
        root["UUID"] = found->second;
        // A switched call goes on, so its UUID stays in the map for the next part and is listed as
        // ended only with the last one.
        if (!u.switchedToNew) {
            {
                // TakeEndedCallUUIDs uses the same lock, so the list can be collected while calls
                // are still ending.
                std::lock_guard g(mutex_);
                endedCallUUIDs_.emplace_back(uid, found->second);
                // Kept for the survey only; a run without survey decisions keeps the newest.
                if (endedCallUUIDs_.size() > kMaxEndedCallUUIDs)
                    endedCallUUIDs_.erase(endedCallUUIDs_.begin(),
                                          endedCallUUIDs_.end() - static_cast<std::ptrdiff_t>(kMaxEndedCallUUIDs));
            }
            // Erasing invalidates the iterator, so the UUID has to be in the report and in the
            // ended list by now.
            callUUIDs.erase(found);
        }
    }
    // The custom UUID is used up by the final report of the call. After a transport switch it
    // stays, so that the next part carries it as well.
    if (auto custom = customCallUUIDs.find(uid.account_name()); custom != customCallUUIDs.end()) {
        root["CustomUUID"] = custom->second.first;
        if (!u.switchedToNew) customCallUUIDs.erase(custom);
    }

    // The log line takes its averages from the finished JSON, so it shows the same figures as the
    // report.
    const double lossAvg = remote["audioLoss"]["avg"].asDouble();
    const auto lh = LossHistogram(u.audioLoss);
    const auto jh = JitterBufferHistogram(u.jitterBuffer);
    // The placeholders are numbered and don't appear in numeric order: %20% stands in the middle
    // of the text but belongs to the last argument. A new value must be added at the place its
    // number demands.
    zumiLog((ZumiFormat("Call Quality Analysis With %1%: Call Duration:%2%s, Connection Method:%3%, Audio Upload:%4%kbps, "
                        "Audio Download:%5%kbps, Audio Delay:%6%ms, Audio Packet Loss Percentage:%7%, Audio "
                        "Jitter:%20%ms, Audio Loss Histogram:%12%,%13%,%14%,%15%, Audio Jitter Buffer "
                        "Histogram:%16%,%17%,%18%,%19%, Video Upload:%8%kbps, Video Download:%9%kbps, Video "
                        "Delay:%10%ms, Video FPS; %11%") %
             uid.user_with_resource() % db % (u.connectionType.empty() ? std::string("Unknown") : u.connectionType) %
             local["AUp"]["avg"].asInt() % remote["AUp"]["avg"].asInt() % remote["AD"]["avg"].asInt() % lossAvg %
             local["VUp"]["avg"].asInt() % remote["VUp"]["avg"].asInt() % remote["VD"]["avg"].asInt() %
             remote["VFPS"]["avg"].asInt() % lh[0] % lh[1] % lh[2] % lh[3] % jh[0] % jh[1] % jh[2] % jh[3] %
             remote["audioJitterBuffer"]["avg"].asDouble())
                .str(),
            2);
    // The user record still exists here, which LogCallEndedToFile needs for the start time and the
    // peer's samples.
    if (ZumiRuntimeSettings::Instance().logCallMetricsToFile)
        LogCallEndedToFile(oUp, oDown, aUp, vUp, vFps, uid, local, remote);
    VavaSendAsyncAnalytics(std::move(root), kQueueCqCallInfo);
}

// Prepares a proxy address for the report by removing the sign-in part and adding the port. The
// host text "name:word@px" with port 80 becomes "px:80".
std::string CallQuality::ProxyReportText(const std::string& proxyHost, int port) {
    if (proxyHost.empty()) return {};
    std::string host = proxyHost;
    const size_t scheme = host.find("://");
    // Skips the scheme so that it survives the erase below.
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    // Searching from the end finds the last @, so a password that contains one is removed
    // completely.
    const size_t at = host.rfind('@');
    // An @ in front of the scheme separator would make the erase length wrap around, so it is left
    // alone.
    if (at != std::string::npos && at >= from) host.erase(from, at + 1 - from);
    // Port 0 counts as not set. The port is added before the text is cut, so a long host name can
    // push it out.
    if (port) host += ":" + std::to_string(port);
    // The report is JSON for the server: a host name in other letters ends at a whole one.
    Utf8CutAtCharacter(host, 32);
    return host;
}

// Makes an account name usable as part of a single file name by writing risky characters as % and
// two hex digits: a/b becomes a%2Fb. The percent sign is escaped too, so a name that already
// contains %2F cannot collide with that result.
std::string CallQuality::CallLogFileName(const std::string& accountName, const std::string& isoTime) {
    std::string safe;
    for (size_t i = 0; i < accountName.size(); ++i) {
        const char c = accountName[i];
        // Only a dot followed by another dot is escaped, so ordinary names keep theirs. Two dots
        // become %2E. and three become %2E%2E. with the last one left as it is.
        const bool dots = c == '.' && i + 1 < accountName.size() && accountName[i + 1] == '.';
        if (c == '/' || c == '\\' || c == ':' || c == '\0' || c == '%' || dots) {
            // Room for the percent sign, two digits and the terminator.
            char hex[4];
            // Without the unsigned cast a negative char would widen to a large value and print
            // more than two digits.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            safe += hex;
        } else {
            safe += c;
        }
    }
    return "zumiCall-" + safe + "-" + isoTime + ".txt";
}

// Writes a readable text file for one ended call. It returns quietly when the user, the folder or
// the file is not available, and the report is sent regardless.
void CallQuality::LogCallEndedToFile(const std::vector<float>& oUp, const std::vector<float>& oDown,
                                     const std::vector<float>& aUp, const std::vector<float>& vUp,
                                     const std::vector<int>& vFps, const UID& uid, const Json::Value& local,
                                     const Json::Value& remote) {
    auto it = users.find(uid);
    if (it == users.end()) return;
    const CallQualityUser& u = it->second;
    // callLogFolder takes precedence, and the general log folder is used when it is empty.
    const std::string folder = callLogFolder.empty() ? ZumiLogFolder() : callLogFolder;
    if (folder.empty()) return;
    const std::string path = folder + "/" + CallLogFileName(uid.account_name(), CqLocalIsoBasic());
    // O_NOFOLLOW refuses a symbolic link in place of the file, mode 0600 limits a new file to its
    // owner, and O_CLOEXEC keeps the descriptor from programs started later. An existing file of
    // the same name is emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still open and has to be closed by hand.
    FILE* f = fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return;
    }
    // Turns a summary from the JSON back into a StatsSummary to reuse its text form. The keys here
    // must match those that ToJson writes.
    auto text = [](const Json::Value& s) {
        StatsSummary v;
        v.min = s["min"].asFloat(), v.max = s["max"].asFloat(), v.mean = s["avg"].asFloat();
        v.median = s["mdn"].asFloat(), v.stdDev = s["std"].asFloat(), v.count = s["n"].asUInt();
        return v.ToText();
    };
    // Numbers the names from zero, each followed by a comma and a space, as in "[0] A, [1] B, ".
    auto devices = [](const std::set<std::string>& names) {
        std::string out;
        int i = 0;
        for (const std::string& name : names) out += (ZumiFormat("[%1%] %2%, ") % i++ % name).str();
        return out;
    };
    const char* dashes = "-----------------------------------------------------------------\n";
    const UID self = UID::myself();
    char host[256] = "-unknown-";
    // The buffer may have been altered by a failed call, so the placeholder is written again.
    if (gethostname(host, sizeof host) != 0) std::snprintf(host, sizeof host, "-unknown-");
    char arch[256] = "UNKNOWN";
    GetCpuArchitecture(arch);
    std::fprintf(f, "Start time: %s\n", u.startTime.c_str());
    // The duration runs from the start of the record, not from the moment of connecting, so it
    // includes the ringing of a placed call.
    std::fprintf(f, "Duration: %.2f seconds\n", static_cast<double>(CqNow() - u.startTick) / 1000.0);
    std::fprintf(f, "Type of connection: %s\n", u.connectionType.c_str());
    std::fprintf(f, "\n%sLocal user: %s\n%s", dashes, self.IsNull() ? "" : self.account_name().c_str(), dashes);
    std::fprintf(f, "\nComputer name: %s\nOS: %s\nMemory (MB): %d\nCPU type: %s\nCPU num: %d\n\n", host,
                 GetOsName().c_str(), GetTotalMemory(), arch, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    std::fprintf(f, "Devices used in the call\nCamera(s): %s\nMicrophone(s): %s\nSpeaker(s): %s\n",
                 devices(usedCameras).c_str(), devices(usedMicrophones).c_str(), devices(usedSpeakers).c_str());
    std::fprintf(f, "Measured upload (kbps): %.0f\nMeasured download (kbps): %.0f\n\n", 0.0, 0.0);
    std::fprintf(f, "Total (all calls) upload bandwidth stats^ (kbps): %s\n", text(local["OUp"]).c_str());
    std::fprintf(f, "Audio upload bandwidth stats^ (kbps): %s\n", text(local["AUp"]).c_str());
    std::fprintf(f, "Video upload bandwidth stats^ (kbps): %s\n", text(local["VUp"]).c_str());
    std::fprintf(f, "Total (all calls) download bandwidth stats^ (kbps): %s\n", text(local["ODwn"]).c_str());
    std::fprintf(f, "CPU stats^ (%%): %s\n", text(local["CPU"]).c_str());
    std::fprintf(f, "Video resolutions used in the call: ");
    int index = 0;
    for (const auto& [w, h] : localResolutions) std::fprintf(f, "[%d] %d x %d ", index++, w, h);
    std::fprintf(f, "\n\n%sRemote user: %s\n%s\n", dashes, uid.account_name().c_str(), dashes);
    std::fprintf(f, "Measured upload (kbps): %d\nMeasured download (kbps): %d\nUDP port: %d\n", u.upBandwidth,
                 u.downBandwidth, u.port);
    std::fprintf(f, "Audio upload bandwidth stats^ (kbps): %s\n", text(remote["AUp"]).c_str());
    std::fprintf(f, "Video upload bandwidth stats^ (kbps): %s\n", text(remote["VUp"]).c_str());
    std::fprintf(f, "CPU stats^ (%%): %s\n", text(remote["CPU"]).c_str());
    std::fprintf(f, "Audio delay stats^ (msec): %s\n", text(remote["AD"]).c_str());
    std::fprintf(f, "Video delay stats^ (msec): %s\n", text(remote["VD"]).c_str());
    // The numbers in this legend are the column headings of the table below. Adding or moving a
    // column means changing the legend, the heading line and the row format together.
    std::fputs("************************************************************\n"
               "* stats^: min, max, mean, median, std, num                 *\n"
               "*                                                          *\n"
               "* Local user(2-5), Remote user(6-8):                       *\n"
               "* 1: Time since start of call (msec)                       *\n"
               "* 2: Overall download bandwidth (kbps)                     *\n"
               "* 3: Overall upload bandwidth (kbps)                       *\n"
               "* 4: Audio upload bandwidth (kbps)                         *\n"
               "* 5: Video upload bandwidth (kbps)                         *\n"
               "* 6: Audio upload bandwidth (kbps)                         *\n"
               "* 7: Video upload bandwidth (kbps)                         *\n"
               "* 8: Video delay (msec)                                    *\n"
               "************************************************************\n\n",
               f);
    std::fprintf(f, "    n | %8d | %8d | %8d | %8d | %8d | %8d | %8d | %8d |\n", 1, 2, 3, 4, 5, 6, 7, 8);
    std::fputs("-----------------------------------------------------------------------------------------------\n", f);
    // The five series passed in were cut to the same length by cmd_CallEnded, so one size can
    // stand for all of them.
    const size_t len = oUp.size();
    ZUMI_ASSERT_MSG((oDown.size() == len) && (aUp.size() == len) && (vUp.size() == len) && (vFps.size() == len),
                    "(down.size() == len) && (upAudio.size() == len) && (upVideo.size() == len) && (videoFPS.size() == len)");
    // Besides the asserted lengths, the loop checks the series it indexes, so a short one ends the
    // table early. videoUpload and videoDelay need no test of their own, because
    // AddUserPerformance fills them together with audioUpload.
    for (size_t i = 0; i < len && i < oDown.size() && i < aUp.size() && i < vUp.size() && i < u.sampleTicks.size() &&
                       i < u.audioUpload.size();
         ++i)
        std::fprintf(f, "%5d   %8d   %8.0f   %8.0f   %8.0f   %8.0f   %8.0f   %8.0f   %8d\n", static_cast<int>(i),
                     static_cast<int>(u.sampleTicks[i] - u.connectTick), oDown[i], oUp[i], aUp[i], vUp[i],
                     u.audioUpload[i], u.videoUpload[i], u.videoDelay[i]);
    // Flushes the buffered text and closes the descriptor opened above.
    std::fclose(f);
}

void CallQuality::SendSystemInfo() { LogSystemInfo(true); }

// Describes the machine, its devices and the audio setup. OnMeetingEnded sends this too, so one
// session can produce several of these reports.
void CallQuality::LogSystemInfo(bool notificationsAllowed) {
    // The buffers start out as "UNKNOWN", which is what gets reported if a query writes nothing.
    char arch[256] = "UNKNOWN", manufacturer[256] = "UNKNOWN", model[256] = "UNKNOWN";
    const std::string os = GetOsName();
    GetCpuArchitecture(arch);
    GetComputerManufacturer(manufacturer);
    GetComputerModel(model);
    Json::Value r(Json::objectValue);
    r["Ver"] = 4;
    r["OS"] = os.empty() ? std::string("UNKNOWN") : os;
    r["Memory"] = GetTotalMemory();
    r["AudioStartupT"] = audioStartupTime;
    // Gives -1 unless the parameters arrived after the login tick. Login at 1000 and parameters at
    // 1800 give 800 ms.
    r["PostLoginParamsT"] = loginTime < postLoginParamsTime ? static_cast<int>(postLoginParamsTime - loginTime) : -1;
    r["CPU"]["Num"] = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    r["CPU"]["Type"] = std::string(arch);
    r["CPU"]["Bits"] = 0;
    r["Manufacturer"] = std::string(manufacturer);
    r["Model"] = std::string(model);
    // These are the devices present on the machine, not the ones used in calls.
    r["Cameras"] = NameListJson(presentCameras);
    r["Speakers"] = NameListJson(presentSpeakers);
    r["Microphones"] = NameListJson(presentMicrophones);
    r["AudioDeviceLayer"] = audioDeviceLayer;
    Json::Value boost(Json::objectValue);
    boost["DeviceName"] = micBoost.device;
    boost["Vista7"] = micBoost.vista7;
    boost["Success"] = micBoost.success;
    boost["Set"] = micBoost.set;
    boost["Min"] = micBoost.min;
    boost["Max"] = micBoost.max;
    boost["Step"] = micBoost.step;
    boost["Level"] = micBoost.level;
    boost["Before"] = micBoost.before;
    boost["After"] = micBoost.after;
    r["MicBoost"] = boost;
    r["IP"] = CqLocalIpText();
    r["LocalPort"] = 0;
    r["MeasuredUpload"] = 0;
    r["MeasuredDownload"] = 0;
    r["notificationsAllowed"] = notificationsAllowed;
    VavaSendAsyncAnalytics(std::move(r), kQueueCqSysInfo);
}

// Drops the calls of the account without sending any report. Clearing the UUID maps keeps the next
// account from inheriting them; device names, server time and the local sample series stay as they
// are.
void CallQuality::ResetSession() {
    activeCalls.clear();
    maxActiveCalls = 0;
    callConnected = false;
    users.clear();
    connections.clear();
    callUUIDs.clear();
    customCallUUIDs.clear();
    {
        std::lock_guard g(mutex_);
        endedCallUUIDs_.clear();
    }
    zumiLog("CallQuality: the signed-out account's calls are forgotten", 2);
}

// Closes a meeting in a fixed order: send the reports, offer the survey, then clear. The reports
// and the survey read members that the last part resets, so the clearing has to stay at the end.
void CallQuality::OnMeetingEnded() {
    LogSystemInfo(true);
    CallQualityStabilitySummary summary;
    // The summary is taken before the measurement is stopped. With no callable installed it keeps
    // its defaults.
    if (auto summarize = CallQualityStability().summarize) summary = summarize();
    if (auto stop = CallQualityStability().stop) stop();
    if (summary.hasResult) {
        Json::Value data(Json::objectValue);
        data["errorMessage"] = summary.errorMessage;
        data["excellentSeconds"] = summary.excellentSeconds;
        data["goodSeconds"] = summary.goodSeconds;
        data["fairSeconds"] = summary.fairSeconds;
        data["poorSeconds"] = summary.poorSeconds;
        data["badSeconds"] = summary.badSeconds;
        data["startTime"] = summary.startTime;
        data["senderIceCandidate"] = summary.senderIceCandidate;
        data["receiverIceCandidate"] = summary.receiverIceCandidate;
        data["summarization"] = summary.summarization;
        Json::Value uuids(Json::arrayValue);
        {
            // The list is only read here. It stays for TakeEndedCallUUIDs and is emptied there or
            // in ResetSession.
            std::lock_guard g(mutex_);
            for (const auto& [peer, uuid] : endedCallUUIDs_) {
                Json::Value entry(Json::objectValue);
                entry["username"] = peer.account_name();
                entry["resource"] = CqResource(peer);
                entry["server"] = peer.server();
                entry["UUID"] = uuid;
                uuids.append(entry);
            }
        }
        data["UUIDs"] = uuids;
        VavaSendEvent(std::move(data), kEventNetworkStability);
    }
    // The name is set only by SetJitsiMeetingName, so meetings without a bridge send no such
    // statistics.
    if (!bridgeMeetingName.empty()) {
        Json::Value r(Json::objectValue);
        r["sampleCount"] = static_cast<Json::UInt>(bridgeUp.size());
        r["upload"] = CqSummaryJson(SummarizeNonZero(bridgeUp));
        r["download"] = CqSummaryJson(SummarizeNonZero(bridgeDown));
        r["audioUpload"] = CqSummaryJson(SummarizeNonZero(bridgeAudioUp));
        r["audioDownload"] = CqSummaryJson(SummarizeNonZero(bridgeAudioDown));
        r["videoUpload"] = CqSummaryJson(SummarizeNonZero(bridgeVideoUp));
        r["videoDownload"] = CqSummaryJson(SummarizeNonZero(bridgeVideoDown));
        VavaSendAsyncAnalytics(std::move(r), kQueueCqJvbStats);
    }
    // Needs a peer that connected or a meeting that was running, and the survey's own decision.
    // The flag must be read before it is reset below.
    if (callConnected && ShouldShowCallSurvey()) {
        if (auto open = CallQualityUi().createCallSurveyWindow)
            open(static_cast<bool>(ZumiRuntimeSettings::Instance().internalCallSurvey), summary.summarization);
    }
    maxActiveCalls = 0;
    // The float and int series need separate loops, since a braced list of pointers can be deduced
    // only when they all have one type. A new series has to be added to the matching list, or its
    // values carry over into the next meeting.
    for (auto* v : {&localUp, &localDown, &localAudioUp, &localVideoUp, &bridgeUp, &bridgeDown, &bridgeAudioUp,
                    &bridgeAudioDown, &bridgeVideoUp, &bridgeVideoDown})
        v->clear();
    for (auto* v : {&localCpu, &localRoundTrip, &localSentFps, &localCapturedFps, &localAudioPlayout, &localScores,
                    &localWebrtcRoundTrip, &localVideoTarget, &localAvailableOutgoing, &localUploadBitrate,
                    &localDownloadBitrate})
        v->clear();
    localResolutions.clear();
    // The devices still selected go into the next meeting as already used; clearing the sets would
    // lose them until the next device change.
    usedCameras = {currentCamera};
    usedMicrophones = {currentMicrophone};
    usedSpeakers = {currentSpeaker};
    usedAudioCodecs = {currentAudioCodec};
    meetingName.clear();
    bridgeMeetingName.clear();
    SetZodeZUMeetingName({});
    auxCameras = 0;
    callConnected = false;
    // Calls still active at this point are forgotten without a call report, because only
    // cmd_CallEnded sends one.
    activeCalls.clear();
    users.clear();
    connections.clear();
}

// ---- Observers ----

void CallQuality::OnMeshCallState(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
    using T = ZumiMeshCallTypes;
    // The tick is taken when the change is observed, so time spent waiting in the queue doesn't
    // distort the connection times.
    const uint32_t tick = CqNow();
    switch (change.state) {
        case T::CALL_STATE_CONNECTING:
            // Connecting again from any other state keeps the attempt that is already running and
            // its start tick.
            if (change.previousState == T::CALL_STATE_STARTING || change.previousState == T::CALL_STATE_ENDED)
                PostToService([uid, tick](CallQuality& q) { q.OnConnectionAttemptStarted(uid, tick); });
            PostToService([uid](CallQuality& q) { q.OnCallConnecting(uid); });
            break;
        case T::CALL_STATE_ESTABLISHED:
            // Both steps share one command so that nothing runs between them. OnCallEstablished
            // comes second, and the start of its record may set connectTick again if the mesh
            // reports the call as accepted.
            PostToService([uid](CallQuality& q) {
                q.SetConnectResult(uid, CallQualityUser::kConnected);
                q.OnCallEstablished(uid);
            });
            break;
        case T::CALL_STATE_ENDED: {
            CallEndCause_t cause = T::END_CAUSE_NONE;
            // The end cause is used only while the mesh still knows the peer; otherwise the record
            // says that there was none.
            if (auto mesh = ZumiService<ZumiMesh>::Instance())
                if (mesh->GetUser(uid)) cause = change.endCause;
            // The order matters: the result must be stored before cmd_CallEnded erases the user,
            // and the connection record must go out before the call report removes the shared
            // UUID.
            PostToService([uid, cause, tick](CallQuality& q) {
                if (cause == T::END_CAUSE_REMOTE_REJECTED) q.SetConnectResult(uid, CallQualityUser::kRejected);
                if (cause == T::END_CAUSE_REMOTE_MISSED) q.SetConnectResult(uid, CallQualityUser::kMissed);
                q.OnConnectionAttemptEnded(uid, cause, tick);
                q.cmd_CallEnded(uid);
            });
            break;
        }
        default: break;
    }
}

void CallQuality::OnMeetingState(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change) {
    if (change.newState == ZumiMeetingTypes::MEETING_RUNNING) {
        // Arms the end notice again, so that the next end of a meeting is told once more.
        meetingEndTold_ = false;
        // For a peer with no earlier mesh call this also creates the user. Both methods ignore the
        // local user.
        PostToService([uid](CallQuality& q) {
            q.OnCallEstablished(uid);
            q.OnMeetingRunning(uid);
        });
    } else if (change.newState == ZumiMeetingTypes::MEETING_ENDED) {
        PostToService([uid](CallQuality& q) { q.cmd_CallEnded(uid); });
        // The meeting is over once the local user has left it and nobody else is in it. A
        // hang-up ends every entry in one pass, the local user's before or after the others',
        // and an entry is taken off the list only after its end is told: whichever end comes
        // last tells it, once.
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (meeting && (uid.is_myself() || !meeting->IsInMeeting())) {
            bool others = false;
            // The peer that is just leaving is still on the list and has to be skipped, or its own
            // entry would hold back the end notice.
            for (const auto& user : meeting->GetMeetingUsers())
                if (user && !user->GetUid().is_myself() && user->GetUid() != uid) others = true;
            // exchange returns the former value, so only the first of several callers posts the
            // notice. It is posted after cmd_CallEnded above, as OnMeetingEnded clears the users
            // that the call report needs.
            if (!others && !meetingEndTold_.exchange(true)) PostToService([](CallQuality& q) { q.OnMeetingEnded(); });
        }
    }
}

// Starts the service and connects it to its sources. Mesh and meeting are looked up once, so they
// must be running by now for their observers to be installed.
void StartCallQuality() {
    ZumiService<CallQuality>::StartService();
    auto service = ZumiService<CallQuality>::Instance();
    if (!service) return;
    // The observers hold weak pointers, so they don't keep the service alive and do nothing once
    // it is gone.
    std::weak_ptr<CallQuality> weak = service;
    if (auto mesh = ZumiService<ZumiMesh>::Instance())
        mesh->AddCallStateObserver({}, [weak](const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
            if (auto self = weak.lock()) self->OnMeshCallState(uid, change);
        });
    if (auto meeting = ZumiService<ZumiMeeting>::Instance())
        meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                if (auto self = weak.lock()) self->OnMeetingState(uid, change);
            }));
    // The handler only fills a command and queues it, and Queue takes over the allocated object.
    ServerParameters::RegisterTarget("CallQuality.ServerTimeReceived", [](const Json::Value& v) {
        auto* command = new CallQualityCommands::ServerTimeReceived;
        command->timestamp = static_cast<int64_t>(v["serverTime"].asUInt64());
        // The count is narrowed to 32 bits to match CqNow, which GetServerTime compares it with.
        command->tick = static_cast<uint32_t>(v["tick"].asUInt64());
        CallQuality::Queue(command);
    });
    ServerParameters::RegisterTarget("CallQuality.GotPostLoginParamsTime", [](const Json::Value& v) {
        auto* command = new CallQualityCommands::GotPostLoginParamsTime;
        command->tick = static_cast<uint32_t>(v["tick"].asUInt64());
        CallQuality::Queue(command);
    });
    ZodeZURegisterSenders();
}

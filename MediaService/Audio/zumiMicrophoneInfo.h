#pragma once
// What meeting peers learn about the local microphones: the auxiliary microphone feeds a
// recipient may switch to (a feed may be shared with moderators only) and the active feed,
// as a MicrophoneState inside a MediaMessage.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioTiming.h"
#include "Network/ZumiNetUID.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiMediaMessage.pb.h"

// The parts of one microphone feed's settings read here. sharing: 0 not shared, 1 shared
// with moderators only, any other value with everybody.
struct ZumiMicFeedSharing {
    std::optional<std::string> deviceId;
    std::optional<std::string> label;
    std::optional<int> sharing;
};
using ZumiMicFeedSharingMap = std::map<uint8_t, ZumiMicFeedSharing>;

constexpr int kZumiMeetingRoleModerator = 3;

// The feeds offered to a recipient of that role: never the main microphone (feed 0), never
// a feed without a plugged-in device (ids compared exactly), never an unshared one.
zumi::media::proto::MicrophoneState ZumiBuildMicrophoneState(uint8_t activeFeed, int recipientRole,
                                                             const std::set<std::string>& currentDeviceIds,
                                                             const ZumiMicFeedSharingMap& feeds);
// The state as the log shows it: "devices: 1:Desk mic activeFeedId: [1] 0".
std::string ZumiMicrophoneStateText(const zumi::media::proto::MicrophoneState& state);

class ZumiMicrophoneInfoSender {
public:
    struct Participant {
        ZumiNetUID uid = 0;
        int role = 0;
    };
    struct Environment {
        // The sender of the moment; none outside the network manager's life.
        std::function<std::shared_ptr<ZumiProtoBufTransportInterface>()> transport;
        // The global sequential queue: every send runs there, in the order posted.
        std::function<void(std::function<void()>)> post;
        // The signed-in user, who may sign in after the service started.
        std::function<ZumiNetUID()> ownUid;
        std::function<std::vector<Participant>()> participants;
        std::function<std::optional<int>(ZumiNetUID)> participantRole;
        std::function<std::set<std::string>()> currentMicrophoneIds;
        std::function<ZumiMicFeedSharingMap()> feeds;
        std::function<uint8_t()> activeFeed;
        std::function<std::string(ZumiNetUID)> uidText;
    };

    explicit ZumiMicrophoneInfoSender(Environment environment) : env_(std::move(environment)) {}
    // To every participant: one message for the moderators, one for the others.
    void SendMicrophoneDeviceInfo();
    // To one participant (not to oneself, nor to somebody outside the meeting).
    void SendMicrophoneDeviceInfo(ZumiNetUID uid);

private:
    ZumiNetUID Own() const { return env_.ownUid ? env_.ownUid() : 0; }
    void SendToAll();
    void SendToOne(ZumiNetUID uid);
    void Send(const std::vector<ZumiNetUID>& recipients, const zumi::media::proto::MicrophoneState& state);

    Environment env_;
    ZumiLifeAnchor<ZumiMicrophoneInfoSender> anchor_{this};
};

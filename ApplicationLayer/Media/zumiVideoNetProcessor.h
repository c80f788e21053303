#pragma once
// What peers send about video becomes calls on the local services: video control packs
// (channel 22), camera packs (51), their acknowledgements (150, 179), pan-tilt-zoom
// messages (envelope type 4) and media messages (envelope type 5).
//
// Everything here comes from the network, so it is checked before anything acts on it:
// only meeting participants are heard (for the local cameras the local user too), a feed id
// above 15 is refused rather than cut to a byte, a microphone or camera can be switched only
// when it is offered to the asker, and a peer's numbers must be finite, with regions clamped
// to the picture.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Network/ZumiNetProcessor.h"
#include "Network/ZumiProtoBufTransport.h"
#include "UIAbstraction/IUIQueryInterface.h"

class ZumiMediaUser;

// Camera feeds: 0 the main camera, 1 to 15 auxiliary ones.
constexpr uint32_t kZumiMaxCameraFeedId = 15;

// The meeting role of a participant of the current meeting (reached over the bridge or over
// an accepted call); empty for anybody else.
std::optional<int> ZumiMeetingRoleOf(const UID& uid);

// Pan, tilt and zoom of the local cameras. The values handed over are finite; a region lies
// within the picture.
class ZumiCameraControlTarget {
public:
    virtual ~ZumiCameraControlTarget() = default;
    virtual void StepCamera(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt) = 0;
    virtual void StepZoom(uint8_t feedId, float zoom) = 0;
    virtual void ResetCameraPosition(uint8_t feedId) = 0;
    virtual void SetCameraVelocity(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt,
                                   std::optional<float> zoom) = 0;
    virtual void StartCameraTracker(uint8_t feedId, const tagRectF& region) = 0;
    virtual void StopCameraTracker(uint8_t feedId) = 0;
    // On the feed's camera control: relative and absolute positions, and a continuous
    // movement by axis (1 zoom, 2 pan, 4 tilt).
    virtual void AddCameraPosition(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt) = 0;
    virtual void SetCameraPosition(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt,
                                   std::optional<float> zoom) = 0;
    virtual void MoveCameraContinuous(uint8_t feedId, const std::map<int, float>& axisSpeeds) = 0;
};

// The local cameras as the feed service moves them; null while the service is not running.
std::shared_ptr<ZumiCameraControlTarget> ZumiFeedCameraControlTarget();

// What the processors reach; the defaults are the running services, tests record instead.
// A missing entry means that part is not there and the message changes nothing.
struct ZumiVideoNetTargets {
    std::function<UID()> localUser;
    std::function<bool(const UID&)> isParticipant;
    std::function<std::optional<int>(const UID&)> participantRole;
    // The setting that keeps other users off the local cameras.
    std::function<bool()> remoteCameraControlDisabled;
    // The local cameras; null while nothing can pan, tilt or zoom them.
    std::function<std::shared_ptr<ZumiCameraControlTarget>()> cameras;

    std::function<std::shared_ptr<ZumiMediaUser>(const UID&)> findMediaUser;
    std::function<std::shared_ptr<ZumiMediaUser>(const UID&)> getOrCreateMediaUser;
    // The reliable sender's acknowledgement of a capability pack.
    std::function<void(const UID&, uint16_t)> capabilitiesAcknowledged;
    // -1 when the user has no window for the feed.
    std::function<int(const UID&, uint8_t)> findVideoWindow;

    std::function<void(int window, bool muted)> videoMuteShown;
    std::function<void(const UID&, int window, bool muted)> audioMuteShown;
    std::function<void(int window, bool ptz, const UID&)> ptzCameraShown;
    std::function<void(const UID&, uint8_t, const tagRectF&)> trackerRegionShown;

    std::function<void(const UID&, const std::map<uint8_t, std::string>&)> remoteCameraList;
    std::function<void(uint8_t, bool, const UID&)> remoteCameraSelect;

    std::function<void(const UID&, const MicState&)> remoteMicState;
    // The local microphone feeds offered to the user (never the main microphone).
    std::function<std::set<uint8_t>(const UID&)> offeredMicFeeds;
    std::function<void(uint8_t)> switchActiveMicFeed;

    static ZumiVideoNetTargets Defaults();
};

// The microphone side lives in the audio service, which registers these for the defaults;
// until it does, a microphone state is only shown on the sender's window and a switch
// request changes nothing.
struct ZumiVideoNetMicrophoneHooks {
    std::function<void(const UID&, const MicState&)> remoteMicState;
    std::function<std::set<uint8_t>(const UID&)> offeredMicFeeds;
    std::function<void(uint8_t)> switchActiveMicFeed;
};
void ZumiSetVideoNetMicrophoneHooks(ZumiVideoNetMicrophoneHooks hooks);

// The pack processors: each on its own queue, all reaching the same targets.
class ZumiVideoPackProcessor : public ZumiNetProcessor {
public:
    explicit ZumiVideoPackProcessor(std::shared_ptr<const ZumiVideoNetTargets> targets)
        : ZumiNetProcessor(true), targets_(std::move(targets)) {}

protected:
    std::shared_ptr<const ZumiVideoNetTargets> targets_;
};

// Channel 22: video control packs go to the sender's media user.
class ZumiVideoNetProcessor : public ZumiVideoPackProcessor {
public:
    using ZumiVideoPackProcessor::ZumiVideoPackProcessor;
    ~ZumiVideoNetProcessor() override;
    ZumiNetInstrReader* Process(ZumiMessage* message) override;
};

// Channel 51: capability announcements and the commands for the local cameras.
class ZumiCameraNetProcessor : public ZumiVideoPackProcessor {
public:
    using ZumiVideoPackProcessor::ZumiVideoPackProcessor;
    ~ZumiCameraNetProcessor() override;
    ZumiNetInstrReader* Process(ZumiMessage* message) override;
};

// Channels 150 and 179: acknowledgements of what the local user sent.
class ZumiMediaNetAckProcessor : public ZumiVideoPackProcessor {
public:
    using ZumiVideoPackProcessor::ZumiVideoPackProcessor;
    ~ZumiMediaNetAckProcessor() override;
    ZumiNetInstrReader* Process(ZumiMessage* message) override;
};

// The envelope processors: the serialised message from its sender.
class ZumiVideoProtobufProcessor : public ZumiProtobufProcessorInterface {
public:
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override;
    virtual void ProcessBytes(const UID& sender, const std::string& bytes) = 0;

protected:
    explicit ZumiVideoProtobufProcessor(std::shared_ptr<const ZumiVideoNetTargets> targets)
        : targets_(std::move(targets)) {}
    std::shared_ptr<const ZumiVideoNetTargets> targets_;
};

namespace zmt::camera::ptz {
namespace proto {
class PTZCameraControlMessage;
}
// One command on the local cameras, as the envelope processor applies a permitted peer's;
// the own user's commands take this road too (the transport does not deliver to itself).
void ApplyPTZMessage(ZumiCameraControlTarget& cameras, const proto::PTZCameraControlMessage& message);

// Envelope type 4: pan-tilt-zoom commands for the local cameras.
class CPTZMessageProcessor : public ZumiVideoProtobufProcessor {
public:
    explicit CPTZMessageProcessor(std::shared_ptr<const ZumiVideoNetTargets> targets)
        : ZumiVideoProtobufProcessor(std::move(targets)) {}
    void ProcessBytes(const UID& sender, const std::string& bytes) override;
};
}  // namespace zmt::camera::ptz

// Envelope type 5: mute states, camera capabilities and lists, microphone states and the
// requests that switch a camera or microphone.
class CZumiMediaMessageProcessor : public ZumiVideoProtobufProcessor {
public:
    explicit CZumiMediaMessageProcessor(std::shared_ptr<const ZumiVideoNetTargets> targets)
        : ZumiVideoProtobufProcessor(std::move(targets)) {}
    void ProcessBytes(const UID& sender, const std::string& bytes) override;
};

// The five processors, registered with the network manager while this lives.
class ZumiVideoNetProcessors {
public:
    explicit ZumiVideoNetProcessors(ZumiVideoNetTargets targets = ZumiVideoNetTargets::Defaults());
    ~ZumiVideoNetProcessors();
    ZumiVideoNetProcessors(const ZumiVideoNetProcessors&) = delete;
    ZumiVideoNetProcessors& operator=(const ZumiVideoNetProcessors&) = delete;

private:
    std::shared_ptr<const ZumiVideoNetTargets> targets_;
    std::unique_ptr<ZumiVideoNetProcessor> video_;
    std::unique_ptr<ZumiCameraNetProcessor> camera_;
    std::unique_ptr<ZumiMediaNetAckProcessor> ack_;
    std::unique_ptr<zmt::camera::ptz::CPTZMessageProcessor> ptz_;
    std::unique_ptr<CZumiMediaMessageProcessor> media_;
};

/*
 * Runs the sending side of a local video source: frames enter the feed's pipe and leave through
 * one send pipe and sender per channel. Channels are set up by CreateChannel or AddChannel, Start
 * and Stop initialize and uninitialize their pipes, and MoveRecipientToChannel decides which
 * sender serves a user. The camera feed adds a sink in the camera service, present while it is
 * started and unmuted, an optional background filter in the pipe, and capability notices to users
 * who join. Those notices take their sender, packet counter and queue from one route shared by the
 * whole process, which has to be set before anything goes out.
 */
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"

#include <cmath>
#include <gloox/jid.h>
#include <opencv2/core.hpp>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"
#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiVideoSendFeed::ZumiVideoSendFeed(int feedId, FeedType_t kind) : feedId_(feedId), kind_(kind) {
    // Starting rate for channels made later. It is stored as the lookup gives it; the clamp to
    // 1..60 happens in SetTargetFPS, when the rate is applied to a channel.
    defaultFPS_ = double(GetVideoDeviceFPS(uint8_t(feedId)));
}

ZumiVideoSendFeed::~ZumiVideoSendFeed() = default;

// Puts a ready-made sender on a number the caller picks, replacing the entry that was there.
// Unlike CreateChannel it neither attaches a rate control nor initializes the pipe.
void ZumiVideoSendFeed::AddChannel(int channel, std::shared_ptr<ZumiVideoSender> sender) {
    auto entry = std::make_shared<ZumiVideoSendChannel>();
    entry->sender = sender;
    entry->sendPipe = std::make_shared<ZumiVideoSendPipe>(std::move(sender));
    // The replaced pipe is cut off from the feed first: whoever still holds the old entry would
    // otherwise keep a pipe that goes on taking this feed's frames.
    if (auto old = channels_.find(channel); old != channels_.end()) old->second->sendPipe->SetSource(nullptr);
    entry->sendPipe->SetSource(pipe_);
    channels_[channel] = entry;
}

int ZumiVideoSendFeed::CreateChannel(int type, const std::shared_ptr<ZumiVideoSenderFactory>& factory,
                                     const std::string& name) {
    // The map is ordered, so its last key is the highest: channels 0, 1 and 4 give 5. Gaps are not
    // refilled.
    const int id = channels_.empty() ? 0 : channels_.rbegin()->first + 1;
    auto entry = std::make_shared<ZumiVideoSendChannel>();
    entry->sendPipe = std::make_shared<ZumiVideoSendPipe>();
    if (factory) {
        entry->sender = factory->Create();
        entry->sendPipe->SetSender(entry->sender);
    }
    entry->name = name;
    entry->type = type;
    // The entry must be in the map before ApplyTargetFPS, because SetTargetFPS looks the channel
    // up there and does nothing for a number it cannot find. The source comes after that, so the
    // rate control is already in the pipe when frames can arrive.
    channels_[id] = entry;
    ApplyTargetFPS(id);
    entry->sendPipe->SetSource(pipe_);
    // On a running feed Start has already passed over the channels, so a new one is initialized
    // here. A pipe that returns 0 stays marked as uninitialized: Stop skips it and the next Start
    // after a Stop tries again.
    if (started_ && !entry->initialized) entry->initialized = entry->sendPipe->Initialize();
    return id;
}

std::vector<int> ZumiVideoSendFeed::ChannelsNamed(const std::string& name) const {
    std::vector<int> ids;
    for (const auto& [id, entry] : channels_)
        if (entry->name == name) ids.push_back(id);
    return ids;
}

bool ZumiVideoSendFeed::HasRecipient(const UID& user) {
    for (auto& [id, entry] : channels_)
        if (entry->sender && entry->sender->HasRecipient(user)) return true;
    return false;
}

// Null for an unknown number.
std::shared_ptr<ZumiVideoSendChannel> ZumiVideoSendFeed::Channel(int channel) {
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second;
}

void ZumiVideoSendFeed::Start() {
    if (started_) return;
    started_ = true;
    for (auto& [number, channel] : channels_)
        if (!channel->initialized) channel->initialized = channel->sendPipe->Initialize();
}

void ZumiVideoSendFeed::Stop() {
    if (!started_) return;
    started_ = false;
    for (auto& [number, channel] : channels_)
        if (channel->initialized) {
            channel->sendPipe->Uninitialize();
            // Cleared so that the next Start initializes the pipe again.
            channel->initialized = 0;
        }
}

// Repeating the current state sends nothing. The recipients of each channel hear of a change once,
// from their own channel's sender.
void ZumiVideoSendFeed::SetMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    for (auto& [number, channel] : channels_)
        if (auto* send = dynamic_cast<ZumiVideoSend*>(channel->sender.get()))
            send->SendVideoFeedStatePacketImpl(send->GetRecipients(), muted_);
}

void ZumiVideoSendFeed::ApplyTargetFPS(int channel) { SetTargetFPS(channel, defaultFPS_); }

// Takes the user off the other channels, then adds him to the target. With a user on channel 1 and
// target 3, the loop removes him from 1, finds him nowhere else, and the code below adds him to 3.
// A user with id 0 is ignored.
void ZumiVideoSendFeed::MoveRecipientToChannel(const UID& user, int target) {
    if (user.id() == 0) return;
    for (auto& [number, channel] : channels_) {
        if (!channel->sender || !channel->sender->HasRecipient(user)) continue;
        // Already on the target: he stays there, with no second add and no repeated mute message.
        if (number == target) return;
        channel->sender->RemoveRecipient(user);
    }
    // The lookup follows the removals, so a target that does not exist leaves the user on no
    // channel.
    auto it = channels_.find(target);
    if (it == channels_.end()) {
        ZUMI_ASSERT(false && "Trying to move a user to a channel that does not exist");
        return;
    }
    if (auto* send = dynamic_cast<ZumiVideoSend*>(it->second->sender.get())) {
        send->AddRecipient(user);
        // The newcomer has seen no earlier mute change, so he gets the current state. It goes to
        // him alone, and only if the sender's list holds him after AddRecipient.
        if (send->GetRecipients().count(user)) send->SendVideoFeedStatePacketImpl({user}, muted_);
    }
}

// The cast picks the WebRTC senders; a bridge sender or an empty channel gives null and is passed
// over.
void ZumiVideoSendFeed::OnWebRTCTransportRecreated(const UID& user) {
    for (auto& [number, channel] : channels_)
        if (auto* send = dynamic_cast<ZumiWebrtcVideoSend*>(channel->sender.get())) send->OnWebRTCTransportRecreated(user);
}

void ZumiVideoSendFeed::RemoveRecipient(const UID& user) {
    zumiLog((ZumiFormat("ZumiVideoSendFeed::RemoveRecipient: Removing user %s from video send pipe %d") %
             user.ToString() % feedId_)
                .str(),
            2);
    for (auto& [number, channel] : channels_)
        if (channel->sender) channel->sender->RemoveRecipient(user);
}

// Null until SetTargetFPS has run for that channel, which CreateChannel sees to for its own.
std::shared_ptr<ZumiVideoFilterFPSControl> ZumiVideoSendFeed::FPSControl(int channel) {
    auto it = fpsControls_.find(channel);
    return it == fpsControls_.end() ? nullptr : it->second;
}

void ZumiVideoSendFeed::SetTargetFPS(int channel, double fps) {
    // NaN and both infinities become the lowest rate, so infinity gives 1, not 60. Finite values
    // go to the nearer limit: 0 gives 1, 120 gives 60, and 29.97 passes unchanged.
    double clamped = std::isfinite(fps) ? fps : kMinFPS;
    clamped = clamped < kMinFPS ? kMinFPS : clamped > kMaxFPS ? kMaxFPS : clamped;
    if (clamped != fps)
        zumiLog((ZumiFormat("ZumiVideoSendFeed::SetTargetFPS: %1% fps clamped to %2%") % fps % clamped).str(), 1);
    // Kept even when no channel exists yet, so that channels created afterwards start with this
    // rate.
    if (channel == -1 || channel == 0) defaultFPS_ = clamped;
    auto apply = [&](int number, ZumiVideoSendChannel& entry) {
        auto& control = fpsControls_[number];
        // One control per channel number, made on first use and kept, so a later rate change
        // adjusts the same object.
        if (!control) control = std::make_shared<ZumiVideoFilterFPSControl>();
        // Under the pipe's lock: the pipe's thread may be running the control on a frame.
        std::lock_guard<std::recursive_mutex> g(entry.sendPipe->lock);
        control->SetTargetFPS(clamped);
        entry.sendPipe->AddFilter(control);
    };
    if (channel == -1) {
        for (auto& [number, entry] : channels_) apply(number, *entry);
        return;
    }
    if (auto it = channels_.find(channel); it != channels_.end()) apply(channel, *it->second);
}

namespace {

// The lock and the route are function statics, built on first use, so they are ready whichever
// code asks for them first. CapsRoute may only be touched while this lock is held.
std::mutex& CapsRouteLock() {
    static std::mutex lock;
    return lock;
}

ZumiCameraSendFeed::CapabilitiesRoute& CapsRoute() {
    static ZumiCameraSendFeed::CapabilitiesRoute route;
    return route;
}

}  // namespace

void ZumiCameraSendFeed::SetCapabilitiesRoute(CapabilitiesRoute route) {
    std::lock_guard<std::mutex> g(CapsRouteLock());
    CapsRoute() = std::move(route);
}

// Membership is checked before the base class moves the user, since afterwards he would look known
// in any case.
void ZumiCameraSendFeed::MoveRecipientToChannel(const UID& user, int channel) {
    bool known = false;
    for (auto& [number, entry] : channels_) known |= entry->sender && entry->sender->HasRecipient(user);
    // A user who only changes channels has been told already.
    if (!known && user.id() != 0) SendVideoCapabilities(user);
    ZumiVideoSendFeed::MoveRecipientToChannel(user, channel);
}

void ZumiCameraSendFeed::CapabilitiesAcknowledged(const UID& user, uint16_t seq) {
    std::shared_ptr<ZumiMediaReliablePacketSender> sender;
    {
        // The lock covers only the copying of the pointer. OnAck runs outside it, so it cannot
        // block other users of the route, and the copied pointer keeps the sender alive if the
        // route is replaced meanwhile.
        std::lock_guard<std::mutex> g(CapsRouteLock());
        sender = CapsRoute().sender;
    }
    if (sender) sender->OnAck(user, seq);
}

void ZumiCameraSendFeed::ForgetCapabilitiesRecipient(const UID& user) {
    std::shared_ptr<ZumiMediaReliablePacketSender> sender;
    {
        std::lock_guard<std::mutex> g(CapsRouteLock());
        sender = CapsRoute().sender;
    }
    if (sender) sender->RemoveUser(user);
}

void ZumiCameraSendFeed::UpdateVideoCapabilities() {
    // A set, so a user found on more than one channel is told once.
    ZumiUIDSet users;
    for (auto& [number, entry] : channels_)
        if (entry->sender)
            for (const UID& u : entry->sender->GetRecipients()) users.insert(u);
    users.erase(UID::myself());
    p_SendVideoCapabilities(users, p_Capabilities());
}

void ZumiCameraSendFeed::SendVideoCapabilities(const UID& user) {
    zumiLog((ZumiFormat("[ZumiCameraSendFeed] send video capabilities %1%") % user.ToString()).str(), 2);
    p_SendVideoCapabilities({user}, p_Capabilities());
}

// Returns 0 when the camera service is gone, the same as for a camera without these controls.
uint32_t ZumiCameraSendFeed::p_Capabilities() const {
    // Pan, tilt and zoom, when the feed's camera has them and other users may steer it.
    auto feeds = feeds_.lock();
    return feeds && feeds->IsPTZAvailable(uint8_t(feedId_), false) ? uint32_t(ZumiPackCameraNotifyCaps::CAP_PTZ) : 0u;
}

// Splits the users into those who get a media message and those who get a packet, on the route's
// queue. With no users the posted job runs and sends nothing.
void ZumiCameraSendFeed::p_SendVideoCapabilities(const ZumiUIDSet& users, uint32_t capabilities) {
    CapabilitiesRoute route;
    {
        std::lock_guard<std::mutex> g(CapsRouteLock());
        route = CapsRoute();
    }
    if (!route.sender || !route.counter || !route.post) return;
    const uint8_t feedId = uint8_t(feedId_);
    // Everything is captured by value and `this` is not, so the job may run after the feed is
    // destroyed. The capability word is the one computed at the time of the call.
    route.post([route, users, capabilities, feedId] {
        // Clients that take media messages, and the others.
        ZumiUIDSet protobuf, legacy;
        for (const UID& user : users)
            ((route.equipmentFlags && (route.equipmentFlags(user) & kZumiCapabilityProtobuf)) ? protobuf : legacy)
                .insert(user);
        if (!protobuf.empty() && route.inConference && route.inConference()) {
            zumiLog("Video capabilities stored in Jitsi MUC presence", 2);
            // In a conference only the local user, if he was among the targets, is left for the
            // message. From {myself, A, B} only myself remains; A and B read the presence.
            const bool self = protobuf.count(UID::myself()) != 0;
            protobuf.clear();
            if (self) protobuf.insert(UID::myself());
        }
        if (!protobuf.empty() && route.sendMessage) {
            zumiLog("Sending video capabilities via protobuf", 2);
            route.sendMessage(feedId, capabilities, std::vector<UID>(protobuf.begin(), protobuf.end()));
        }
        // The pack means nothing to a client that is not one of ours (a browser's conference
        // library, say): it never acknowledges one, and the pack would go out again every half
        // second until the sender gives up. Such a participant reads the capabilities from the
        // conference presence.
        ZumiUIDSet readers;
        for (const UID& user : legacy) {
            const auto jid = user.jid();
            if (EquipmentResource::IsKnown(jid ? jid->resource() : std::string()))
                readers.insert(user);
            else
                zumiLog("[ZumiCameraSendFeed] no capability pack for " + user.ToString() + ", not a client of ours", 2);
        }
        // Checked before the packet is made, so no sequence number is used up when nobody is to
        // receive it.
        if (readers.empty()) return;
        auto* packet = new ZumiMediaReliablePacketSender::CameraCapsPacket();
        packet->pack.feedId = feedId;
        packet->pack.capabilities = capabilities;
        // One number serves all readers of this packet; CapabilitiesAcknowledged takes such a
        // number together with the user who answered.
        packet->PackSeq = ZumiMediaReliablePacketSender::NextPackSeq(*route.counter);
        zumiLog("Sending video capabilities via legacy", 2);
        route.sender->SendPacket(packet, readers);
    });
}

// Feed 0 is the main camera, every other id an aux camera.
ZumiCameraSendFeed::ZumiCameraSendFeed(int feedId)
    : ZumiVideoSendFeed(feedId, feedId == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera),
      feeds_(ZumiVideoFeedService::Instance()) {}

ZumiCameraSendFeed::~ZumiCameraSendFeed() {
    std::lock_guard<std::recursive_mutex> g(*lock_);
    if (*initialized_) zumiLog("ZumiCameraSendFeed destroyed without being uninitialized.", 2);
    // The service was given a bare pointer to the pipe, so it must be withdrawn here, while the
    // base class still holds the pipe.
    Register(false);
}

// Adds the feed's pipe to the camera service or takes it out. Removal goes to the service
// remembered in feeds_, the one last joined, and is skipped if that one no longer lives.
void ZumiCameraSendFeed::Register(bool on) {
    if (on) {
        // Starting runs while the services do: the running camera service is the one to join.
        auto feeds = ZumiVideoFeedService::Instance();
        if (!feeds) return;
        feeds_ = feeds;
        feeds->AddSink(uint8_t(feedId_), pipe_.get());
    } else if (auto feeds = feeds_.lock()) {
        feeds->RemoveSink(uint8_t(feedId_), pipe_.get());
    }
}

void ZumiCameraSendFeed::Start() {
    // The channels' pipes are initialized first, so they are ready before the camera's frames come
    // in.
    ZumiVideoSendFeed::Start();
    if (!muted_) Register(true);
}

void ZumiCameraSendFeed::Stop() {
    ZumiVideoSendFeed::Stop();
    Register(false);
}

void ZumiCameraSendFeed::SetMuted(bool muted) {
    // The base class makes the same check but returns nothing, so without this one a repeated call
    // would go on to register or unregister again.
    if (muted == muted_) return;
    ZumiVideoSendFeed::SetMuted(muted);
    // A muted feed takes no frames while the camera runs on for its other consumers.
    if (started_) Register(!muted);
}

// Callers hold lock_. The filter enters the pipe only when it is created, so repeated effects
// share one instance.
std::shared_ptr<ZumiVirtualBackgroundFilter> ZumiCameraSendFeed::p_EnsureBackgroundFilter() {
    if (!backgroundFilter_) {
        backgroundFilter_ = std::make_shared<ZumiVirtualBackgroundFilter>();
        pipe_->AddFilter(backgroundFilter_);
    }
    return backgroundFilter_;
}

void ZumiCameraSendFeed::SetBackgroundBlur(float blur) {
    std::lock_guard<std::recursive_mutex> g(*lock_);
    // Level 0 with no filter creates none; with one in place, the 0 is passed on to it.
    if (blur > 0) p_EnsureBackgroundFilter();
    if (backgroundFilter_) backgroundFilter_->SetBlur(blur);
}

void ZumiCameraSendFeed::SetBackgroundImage(const std::string& path) {
    // Read before the lock: a large picture takes a while to decode.
    cv::Mat picture;
    if (!path.empty() && !ZumiVirtualBackgroundFilter::ReadPicture(path, picture))
        zumiLog("ZumiCameraSendFeed::SetBackgroundImage: no usable picture at " + path + "; background kept", 1);
    std::lock_guard<std::recursive_mutex> g(*lock_);
    // A file that could not be read changes nothing. An empty path goes on with an empty picture,
    // which takes the place of the filter's current background.
    if (!path.empty() && picture.empty()) return;
    if (!path.empty()) p_EnsureBackgroundFilter();
    if (backgroundFilter_) backgroundFilter_->SetBackground(picture);
}

std::shared_ptr<ZumiVirtualBackgroundFilter> ZumiCameraSendFeed::BackgroundFilter() {
    std::lock_guard<std::recursive_mutex> g(*lock_);
    return backgroundFilter_;
}

#include "ApplicationLayer/AppShare/RemoteControlNetworkModel.h"

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace zmt::appshare::remote {

namespace {

constexpr int kRemoteControlType = 2;
constexpr uint16_t kTakesProtobuf = 0x0800;
// Packs of remote control are sent reliably.
constexpr int kRemoteSendClass = 1;

}  // namespace

NetworkModel::Links NetworkModel::DefaultLinks() {
    Links links;
    links.capable = [](const UID& uid) { return (GetEquipmentRecord(uid).flags & kTakesProtobuf) != 0; };
    links.sendProtobuf = [](const std::vector<UID>& to, const remotecontrol::proto::RemoteControlMessage& m,
                            bool direct) {
        auto transport = ZumiNetworkManager::GetProtobufTransport();
        if (!transport) return;
        std::vector<ZumiNetUID> ids;
        for (const UID& u : to) ids.push_back(u.id());
        transport->SendMessage(kRemoteControlType, m, ids, direct);
    };
    links.sendPack = [](const UID& to, const std::shared_ptr<PackBuffer>& pack) { ZumiNetworkManager::SendToUser(to, pack); };
    links.now = [] { return Clock::now(); };
    links.sendEvent = [](const std::string& name, const Json::Value& extra) { VavaSendEvent(extra, name); };
    return links;
}

NetworkModel::NetworkModel(NetworkModelOwner& owner, Links links) : owner_(owner), links_(std::move(links)) {
    Links defaults = DefaultLinks();
    if (!links_.capable) links_.capable = defaults.capable;
    if (!links_.sendProtobuf) links_.sendProtobuf = defaults.sendProtobuf;
    if (!links_.sendPack) links_.sendPack = defaults.sendPack;
    if (!links_.now) links_.now = defaults.now;
    if (!links_.sendEvent) links_.sendEvent = defaults.sendEvent;
    if (links_.resendThread)
        resend_ = std::thread([this] {
            std::unique_lock<std::mutex> g(threadLock_);
            while (!wake_.wait_for(g, kResendInterval, [this] { return stop_; })) {
                g.unlock();
                Tick();
                g.lock();
            }
        });
}

NetworkModel::~NetworkModel() {
    {
        std::lock_guard<std::mutex> g(threadLock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (resend_.joinable()) resend_.join();
}

bool NetworkModel::IsSharer() { return owner_.FeedOwner() == owner_.Self(); }

void NetworkModel::AddUser(const UID& uid) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    peers_.insert(uid);
    nextSequence_.emplace(uid, 0);
    receive_.emplace(uid, Receive{});
    if (IsSharer())
        SendState(uid);
    else if (uid == owner_.FeedOwner())
        RequestState(true);
}

bool NetworkModel::RemoveUser(const UID& uid) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const bool was = peers_.erase(uid) != 0;
    nextSequence_.erase(uid);
    receive_.erase(uid);
    if (was && IsSharer() && owner_.Controller() == uid) {
        owner_.ClearController();
        BroadcastState();
        owner_.OnStateChanged(owner_.AllowRemoteControl(), owner_.Controller());
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        it->second.recipients.erase(uid);
        it = it->second.recipients.empty() ? pending_.erase(it) : std::next(it);
    }
    return was;
}

std::set<UID> NetworkModel::Users() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return peers_;
}

bool NetworkModel::NextSequence(const UID& uid, uint32_t& out) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!peers_.count(uid)) return false;
    out = nextSequence_[uid]++;
    return true;
}

void NetworkModel::FillFeedHeader(AppSharePack::RemoteBatch& data) {
    data.feedIndex = owner_.FeedIndex();
    data.ownerInsignia = InsigniaOf(owner_.FeedOwner());
}

std::shared_ptr<PackBuffer> NetworkModel::Pack(AppSharePack::RemoteBatch& data, uint32_t sequence) {
    data.sequence = sequence;
    AppSharePack::RemoteData pack(data);
    auto buffer = MakePackBuffer();
    buffer->SetSendClass(kRemoteSendClass);
    ZumiPackData::WriteTo(pack, buffer);
    return buffer;
}

void NetworkModel::Keep(uint32_t messageId, Pending entry) {
    if (entry.recipients.empty() || pending_.count(messageId)) return;
    if (pending_.size() >= kMaxPending) {
        zumiLog((ZumiFormat("NetworkModel: %1% packs wait for acknowledgement, message %2% is not sent again") %
                 pending_.size() % pending_.begin()->first)
                    .str(),
                1);
        pending_.erase(pending_.begin());
    }
    pending_.emplace(messageId, std::move(entry));
}

void NetworkModel::SendData(AppSharePack::RemoteBatch data, const UID& to, bool direct) {
    if (links_.capable(to)) {
        auto messages = ToProtobuf(data.events);
        if (!data.events.empty() && std::holds_alternative<action_t>(data.events.front()))
            zumiLog((ZumiFormat("NetworkModel::SendData action_t %1% %2%") % to.ToString() % direct).str(), 2);
        const uint64_t owner = UID::FromInsignia32(data.ownerInsignia).id();
        for (auto& m : messages) {
            uint32_t sequence = 0;
            if (!NextSequence(to, sequence)) return;
            m.set_feed_owner(owner);
            m.set_feed_id(data.feedIndex);
            m.set_sequence(sequence);
            links_.sendProtobuf({to}, m, direct);
        }
        return;
    }
    std::shared_ptr<PackBuffer> buffer;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        data.messageId = nextMessageId_++;
        uint32_t sequence = 0;
        if (!NextSequence(to, sequence)) return;
        buffer = Pack(data, sequence);
        Keep(data.messageId, Pending{data, {{to, sequence}}, links_.now()});
    }
    links_.sendPack(to, buffer);
}

void NetworkModel::BroadcastData(AppSharePack::RemoteBatch data) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<UID> capable, other;
    for (const UID& p : peers_) (links_.capable(p) ? capable : other).push_back(p);
    if (!capable.empty()) {
        const uint64_t owner = UID::FromInsignia32(data.ownerInsignia).id();
        // One message per peer, numbered in that peer's own count.
        for (auto& m : ToProtobuf(data.events)) {
            m.set_feed_owner(owner);
            m.set_feed_id(data.feedIndex);
            for (const UID& p : capable) {
                uint32_t sequence = 0;
                if (!NextSequence(p, sequence)) continue;
                m.set_sequence(sequence);
                links_.sendProtobuf({p}, m, true);
            }
        }
    }
    if (other.empty()) return;
    data.messageId = nextMessageId_++;
    Pending entry{data, {}, links_.now()};
    for (const UID& p : other) {
        uint32_t sequence = 0;
        if (!NextSequence(p, sequence)) continue;
        entry.recipients[p] = sequence;
        links_.sendPack(p, Pack(data, sequence));
    }
    Keep(data.messageId, std::move(entry));
}

void NetworkModel::SendState(const UID& to) {
    AppSharePack::RemoteBatch data;
    FillFeedHeader(data);
    data.events.push_back(remoteStateEvent_t{owner_.AllowRemoteControl(), owner_.Controller()});
    SendData(std::move(data), to, true);
}

void NetworkModel::BroadcastState() {
    AppSharePack::RemoteBatch data;
    FillFeedHeader(data);
    data.events.push_back(remoteStateEvent_t{owner_.AllowRemoteControl(), owner_.Controller()});
    BroadcastData(std::move(data));
}

void NetworkModel::RequestState(bool direct) {
    if (!owner_.AllowRemoteControl() || IsSharer() || !owner_.Controller().IsNull()) return;
    AppSharePack::RemoteBatch data;
    FillFeedHeader(data);
    data.events.push_back(action_t{3});
    SendData(std::move(data), owner_.FeedOwner(), direct);
}

// The service's analytics learn who was asked for control, and when it was given back.
void NetworkModel::p_SendControlEvent(const char* name) {
    Json::Value extra(Json::objectValue);
    const UID sharer = owner_.FeedOwner();
    extra["remote"] = sharer.jid() ? sharer.user_with_resource() : std::string();
    links_.sendEvent(name, extra);
}

void NetworkModel::RequestRemoteControl() {
    zumiLog((ZumiFormat("NetworkModel Send RequestRemoteControl bAllowRemoteControl:%1% currentRemoter:%2%") %
             owner_.AllowRemoteControl() % owner_.Controller().ToString())
                .str(),
            2);
    if (!owner_.AllowRemoteControl() || IsSharer() || !owner_.Controller().IsNull()) return;
    p_SendControlEvent(zumi::constants::kEventRequestRemoteControl);
    AppSharePack::RemoteBatch data;
    FillFeedHeader(data);
    data.events.push_back(action_t{0});
    SendData(std::move(data), owner_.FeedOwner(), true);
}

void NetworkModel::StopRemoteControl() {
    p_SendControlEvent(zumi::constants::kEventStopRemoteControl);
    AppSharePack::RemoteBatch data;
    FillFeedHeader(data);
    data.events.push_back(action_t{2});
    SendData(std::move(data), owner_.FeedOwner(), true);
}

void NetworkModel::ProcessRemoteData(const AppSharePack::RemoteBatch& data, const UID& sender, bool complete) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = receive_.find(sender);
    if (it == receive_.end() || !peers_.count(sender)) return;
    Receive& r = it->second;
    if (r.expected == 0) r.expected = data.sequence;
    if (data.sequence - r.expected > kMaxAhead && data.sequence >= r.expected) {
        zumiLog((ZumiFormat("NetworkModel: a pack %1% ahead of the expected one from %2% is dropped") %
                 (data.sequence - r.expected) % sender.ToString())
                    .str(),
                1);
        return;
    }
    if (data.sequence >= r.expected) {
        AppSharePack::RemoteBatch kept = data;
        if (!complete) kept.events.clear();  // its place in the order, none of its events
        r.buffer.emplace(data.sequence, std::move(kept));
    }
    AppSharePack::RemoteDataAck ack;
    ack.feedIndex = data.feedIndex;
    ack.ownerInsignia = data.ownerInsignia;
    ack.messageId = data.messageId;
    auto buffer = MakePackBuffer();
    buffer->SetSendClass(kRemoteSendClass);
    ZumiPackData::WriteTo(ack, buffer);
    links_.sendPack(sender, buffer);
    // Delivered in order; the owner may call back into this model meanwhile.
    for (;;) {
        auto again = receive_.find(sender);
        if (again == receive_.end() || again->second.buffer.empty()) break;
        Receive& rr = again->second;
        auto first = rr.buffer.begin();
        if (first->first != rr.expected) break;
        ++rr.expected;
        const AppSharePack::RemoteBatch batch = std::move(first->second);
        rr.buffer.erase(first);
        for (const Event& e : batch.events) owner_.ProcessEvent(e, sender);
    }
}

void NetworkModel::AcknowledgeData(uint32_t messageId, const UID& sender) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = pending_.find(messageId);
    if (it == pending_.end()) return;
    it->second.recipients.erase(sender);
    if (it->second.recipients.empty()) pending_.erase(it);
}

void NetworkModel::ProcessProtobufMessage(const remotecontrol::proto::RemoteControlMessage& message, const UID& sender) {
    // Feed ids are one byte; a larger one names no feed of ours.
    if (message.feed_id() > 255) return;
    Event event;
    if (!FromProtobuf(message, event)) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    owner_.ProcessEvent(event, sender);
}

void NetworkModel::Tick() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto now = links_.now();
    size_t sent = 0;
    for (auto it = pending_.begin(); it != pending_.end() && sent < kMaxResendsPerTick;) {
        if (now - it->second.first >= kResendLimit) {
            zumiLog((ZumiFormat("NetworkModel: message %1% was not acknowledged within 10 s and is not sent again") %
                     it->first)
                        .str(),
                    1);
            it = pending_.erase(it);
            continue;
        }
        for (const auto& [peer, sequence] : it->second.recipients) links_.sendPack(peer, Pack(it->second.data, sequence));
        ++sent;
        ++it;
    }
}

size_t NetworkModel::PendingCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return pending_.size();
}

}  // namespace zmt::appshare::remote

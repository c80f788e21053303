#pragma once
// The network side of one share's remote control: the peers taking part, what is sent to
// each (a protobuf message to peers that speak it, else an acknowledged, resent, ordered
// pack), and what they send, acknowledged, put in order and handed to the owner.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <json/value.h>

#include "ApplicationLayer/AppShare/AppSharePacks.h"

class PackBuffer;

namespace zmt::appshare::remote {

// What a share's remote-control model tells its network side, and takes from it.
class NetworkModelOwner {
public:
    virtual ~NetworkModelOwner() = default;
    // The local user.
    virtual UID Self() { return UID::myself(); }
    // The sharer and the feed's index.
    virtual UID FeedOwner() = 0;
    virtual uint8_t FeedIndex() = 0;
    virtual bool AllowRemoteControl() = 0;
    virtual UID Controller() = 0;
    // The controller left: the model forgets him (the state is then broadcast and announced).
    virtual void ClearController() = 0;
    virtual void OnStateChanged(bool allowed, const UID& controller) = 0;
    // A received event, in the order its sender sent it.
    virtual void ProcessEvent(const Event& event, const UID& sender) = 0;
};

class NetworkModel {
public:
    using Clock = std::chrono::steady_clock;
    // The process's own unless a test gives its own.
    struct Links {
        // The peer understands protobuf messages (its equipment flag 0x800).
        std::function<bool(const UID&)> capable;
        std::function<void(const std::vector<UID>&, const remotecontrol::proto::RemoteControlMessage&, bool direct)>
            sendProtobuf;
        // Over the peer's connection; nothing without one.
        std::function<void(const UID&, const std::shared_ptr<PackBuffer>&)> sendPack;
        std::function<Clock::time_point()> now;
        // The analytics event of a request for control or of its end.
        std::function<void(const std::string& name, const Json::Value& extra)> sendEvent;
        // Off in tests that drive Tick themselves.
        bool resendThread = true;
    };
    static Links DefaultLinks();

    static constexpr auto kResendInterval = std::chrono::milliseconds(200);
    // A peer that acknowledges nothing for this long is not sent the pack again.
    static constexpr auto kResendLimit = std::chrono::seconds(10);
    static constexpr size_t kMaxResendsPerTick = 21;
    static constexpr size_t kMaxPending = 256;
    // A received sequence further ahead than this is not kept (nor acknowledged).
    static constexpr uint32_t kMaxAhead = 256;

    NetworkModel(NetworkModelOwner& owner, Links links = DefaultLinks());
    ~NetworkModel();
    NetworkModel(const NetworkModel&) = delete;
    NetworkModel& operator=(const NetworkModel&) = delete;

    void AddUser(const UID& uid);
    bool RemoveUser(const UID& uid);
    std::set<UID> Users();
    bool NextSequence(const UID& uid, uint32_t& out);
    void FillFeedHeader(AppSharePack::RemoteBatch& data);

    void SendData(AppSharePack::RemoteBatch data, const UID& to, bool direct);
    void BroadcastData(AppSharePack::RemoteBatch data);
    void SendState(const UID& to);
    void BroadcastState();
    void RequestState(bool direct);
    void RequestRemoteControl();
    void StopRemoteControl();

    // complete false: the pack could not be read whole; it is acknowledged, its place in the
    // order kept, and none of its events delivered.
    void ProcessRemoteData(const AppSharePack::RemoteBatch& data, const UID& sender, bool complete = true);
    void AcknowledgeData(uint32_t messageId, const UID& sender);
    void ProcessProtobufMessage(const remotecontrol::proto::RemoteControlMessage& message, const UID& sender);

    // One turn of the resend machinery (the resend thread's every 200 ms).
    void Tick();
    size_t PendingCount();

private:
    struct Receive {
        uint32_t expected = 0;  // 0: not known yet
        std::map<uint32_t, AppSharePack::RemoteBatch> buffer;
    };
    struct Pending {
        AppSharePack::RemoteBatch data;
        std::map<UID, uint32_t> recipients;
        Clock::time_point first;
    };
    std::shared_ptr<PackBuffer> Pack(AppSharePack::RemoteBatch& data, uint32_t sequence);
    void Keep(uint32_t messageId, Pending entry);
    bool IsSharer();
    void p_SendControlEvent(const char* name);

    NetworkModelOwner& owner_;
    Links links_;
    std::recursive_mutex lock_;
    std::set<UID> peers_;
    std::map<UID, uint32_t> nextSequence_;
    uint32_t nextMessageId_ = 0;
    std::map<UID, Receive> receive_;
    std::map<uint32_t, Pending> pending_;

    std::mutex threadLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread resend_;
};

}  // namespace zmt::appshare::remote

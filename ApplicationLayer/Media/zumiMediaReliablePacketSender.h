#pragma once
// Packs that must reach every recipient (camera capability announcements): each is sent,
// kept, and sent again every half second to the recipients that have not acknowledged it,
// until all have, have gone, or cannot be reached; and at most kMaxResends times.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/UID/UID.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class ZumiMediaReliablePacketSender {
public:
    class Packet {
    public:
        virtual ~Packet() = default;
        virtual void BuildMessage() = 0;

        uint16_t PackSeq = 0;  // never 0
        uint32_t SentTime = 0;  // tick of the last (re)send, 0 before the first
        ZumiUIDSet recipients;
        std::shared_ptr<PackBuffer> message;
        int resends = 0;
    };

    class CameraCapsPacket : public Packet {
    public:
        void BuildMessage() override;
        ZumiPackCameraNotifyCaps pack;
    };

    static constexpr uint32_t kResendIntervalMs = 500;
    static constexpr int kCheckIntervalMs = 200;
    // A recipient that stays reachable yet never answers would otherwise keep a packet
    // alive, and resent, for the rest of the session.
    static constexpr int kMaxResends = 20;

    // What the sender reaches the world through; tests replace it.
    struct Seams {
        std::function<int(const UID&, const std::shared_ptr<PackBuffer>&)> sendToUser;
        std::function<uint32_t()> tick;
        std::function<UID()> localUser;
    };
    static Seams DefaultSeams();

    // With `periodic` the check runs on the sender's own queue every 200 ms.
    explicit ZumiMediaReliablePacketSender(Seams seams = DefaultSeams(), bool periodic = true);
    ~ZumiMediaReliablePacketSender();

    // Takes ownership of the packet.
    void SendPacket(Packet* packet, const ZumiUIDSet& recipients);
    void OnAck(const UID& user, uint16_t seq);
    void RemoveUser(const UID& user);
    // One pass of the periodic check.
    void CheckPending();

    size_t PendingCount();
    bool IsPending(uint16_t seq);

    // The next nonzero packet number from the 32-bit counter.
    static uint16_t NextPackSeq(std::atomic<uint32_t>& counter);

private:
    using Entry = std::pair<uint16_t, std::unique_ptr<Packet>>;
    std::vector<Entry>::iterator Find(uint16_t seq);
    void ScheduleCheck();

    std::atomic<bool> stopping_{false};
    std::vector<Entry> pending_;
    std::recursive_mutex lock_;
    Seams seams_;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

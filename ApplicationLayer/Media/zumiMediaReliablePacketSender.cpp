/*
 * Keeps unacknowledged packs in pending_, a vector sorted by sequence number, and works on it from
 * several sides. SendPacket sends once and files the pack, CheckPending resends or gives up, and
 * OnAck and RemoveUser strike recipients until none is left and the entry goes. All of them take
 * lock_ around the list. In periodic mode each check schedules the next on the sender's own queue;
 * otherwise the owner has to call CheckPending. Network, clock and local user are reached only
 * through seams_.
 */
#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"

#include <algorithm>
#include <chrono>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {
constexpr int kReliableSendClass = 4;
}

void ZumiMediaReliablePacketSender::CameraCapsPacket::BuildMessage() {
    // The number travels inside the pack because the receiver echoes it in its ack, and OnAck
    // finds the entry by it. PackSeq therefore has to be set before SendPacket builds the message.
    pack.sequence = PackSeq;
    message = MakePackBuffer();
    ZumiPackData::WriteTo(pack, message);
}

ZumiMediaReliablePacketSender::Seams ZumiMediaReliablePacketSender::DefaultSeams() {
    return {[](const UID& uid, const std::shared_ptr<PackBuffer>& pack) { return ZumiNetworkManager::SendToUser(uid, pack); },
            [] { return zplat::MonotonicMs32(); }, [] { return UID::myself(); }};
}

ZumiMediaReliablePacketSender::ZumiMediaReliablePacketSender(Seams seams, bool periodic) : seams_(std::move(seams)) {
    if (!periodic) return;
    queue_ = std::make_shared<zmt::dispatch::sequential_queue>("ZumiMediaReliablePacketSender");
    ScheduleCheck();
}

ZumiMediaReliablePacketSender::~ZumiMediaReliablePacketSender() {
    // The flag goes up first so that a check now running does not schedule another. Dropping
    // alive_ then expires the token held by checks still waiting.
    stopping_ = true;
    if (queue_) queue_->stop();
    alive_.reset();
    queue_.reset();
}

void ZumiMediaReliablePacketSender::ScheduleCheck() {
    if (stopping_ || !queue_) return;
    // The destructor stops the queue; a check already handed to the scheduler then finds
    // the sender's token gone and does nothing.
    std::weak_ptr<void> alive = alive_;
    // Each submission runs once. With a check every 200 ms and a resend due after 500 ms, a pack
    // goes out again at the first check past its time, about 600 ms after the last send.
    zmt::dispatch::mouth(*queue_, "VideoControlPacketSender")
        .after(std::chrono::milliseconds(kCheckIntervalMs))
        .submit([this, alive] {
            // The token is tested first because stopping_ is itself a member: with the sender
            // gone, reading it would touch freed memory.
            if (alive.expired() || stopping_) return;
            CheckPending();
            ScheduleCheck();
        });
}

// The cast keeps the low 16 bits, so a counter reaching 65536 gives 0; the loop then steps on to
// 65537, which gives 1.
uint16_t ZumiMediaReliablePacketSender::NextPackSeq(std::atomic<uint32_t>& counter) {
    uint16_t seq = 0;
    while (seq == 0) seq = uint16_t(++counter);
    return seq;
}

std::vector<ZumiMediaReliablePacketSender::Entry>::iterator ZumiMediaReliablePacketSender::Find(uint16_t seq) {
    auto it = std::lower_bound(pending_.begin(), pending_.end(), seq,
                               [](const Entry& e, uint16_t s) { return e.first < s; });
    return it != pending_.end() && it->first == seq ? it : pending_.end();
}

void ZumiMediaReliablePacketSender::SendPacket(Packet* raw, const ZumiUIDSet& recipients) {
    // Ownership is taken before anything else, so every early return frees the packet.
    std::unique_ptr<Packet> packet(raw);
    if (!packet) return;
    ZUMI_ASSERT(packet->SentTime == 0);
    ZUMI_ASSERT(packet->PackSeq != 0);
    packet->BuildMessage();
    packet->recipients = recipients;
    packet->message->SetSendClass(kReliableSendClass);
    // The result of this first send is not looked at; a recipient that cannot be reached is struck
    // at the first resend.
    for (const UID& user : packet->recipients) seams_.sendToUser(user, packet->message);
    packet->SentTime = seams_.tick();
    // The local user gets the first send but never acknowledges.
    packet->recipients.erase(seams_.localUser());
    if (packet->recipients.empty()) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    const uint16_t seq = packet->PackSeq;
    // The insert position keeps the vector sorted, which Find's binary search needs. A pack with a
    // number already waiting replaces the older one along with its open recipients.
    auto it = std::lower_bound(pending_.begin(), pending_.end(), seq,
                               [](const Entry& e, uint16_t s) { return e.first < s; });
    if (it != pending_.end() && it->first == seq)
        it->second = std::move(packet);
    else
        pending_.emplace(it, seq, std::move(packet));
}

void ZumiMediaReliablePacketSender::CheckPending() {
    const uint32_t now = seams_.tick();
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        Packet& packet = *it->second;
        packet.message->SetSendClass(kReliableSendClass);
        // The signed difference holds across the tick's wrap. Sent at 4294967200, a pack is due at
        // 404: at tick 100 the difference is -304 and it waits, at 404 it is 0 and it is resent.
        if (int32_t(now - (packet.SentTime + kResendIntervalMs)) < 0) {
            ++it;
            continue;
        }
        // A reachable recipient that stays silent thus gets 21 copies, the first send and 20
        // resends, and the pack is dropped when it next falls due.
        if (packet.resends >= kMaxResends) {
            zumiLog((ZumiFormat("ZumiMediaReliablePacketSender: packet %1% unacknowledged after %2% resends, dropped") %
                     packet.PackSeq % kMaxResends)
                        .str(),
                    1);
            it = pending_.erase(it);
            continue;
        }
        ++packet.resends;
        for (auto user = packet.recipients.begin(); user != packet.recipients.end();) {
            if (seams_.sendToUser(*user, packet.message) < 0)
                user = packet.recipients.erase(user);
            else
                ++user;
        }
        if (packet.recipients.empty()) {
            it = pending_.erase(it);
            continue;
        }
        packet.SentTime = seams_.tick();
        ++it;
    }
}

void ZumiMediaReliablePacketSender::OnAck(const UID& user, uint16_t seq) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = Find(seq);
    if (it == pending_.end()) return;
    // Only an ack that really strikes someone can remove the entry, so a repeated ack or one from
    // a stranger changes nothing.
    if (it->second->recipients.erase(user) && it->second->recipients.empty()) pending_.erase(it);
}

void ZumiMediaReliablePacketSender::RemoveUser(const UID& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second->recipients.erase(user) && it->second->recipients.empty())
            it = pending_.erase(it);
        else
            ++it;
    }
}

size_t ZumiMediaReliablePacketSender::PendingCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return pending_.size();
}

bool ZumiMediaReliablePacketSender::IsPending(uint16_t seq) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return Find(seq) != pending_.end();
}

#include "Network/ZumiLegacyDelivery.h"

#include "Network/ZumiPackFormat.h"

namespace {
// Unsigned 32-bit distances of the millisecond clock: a time "in the future" shows as a huge age.
bool InFuture(uint32_t now, uint32_t time) { return uint32_t(time - now) != 0 && uint32_t(time - now) < 0x80000000u; }
}  // namespace

ZumiLegacyChunkInfo ZumiLegacyReadChunk(const ZumiMessage& chunk) {
    ZumiLegacyChunkInfo info;
    if (!chunk.IsChunked() || chunk.Length() < kZumiChunkHeaderSize) return info;
    const uint8_t* header = chunk.Data();
    info.chunked = true;
    info.framing = (header[1] & 1) != 0;
    info.sequence = ZumiLoadU32(header + kZumiChunkSequenceOffset);
    info.index = uint16_t(ZumiLoadU32(header + kZumiChunkLengthWordOffset) & 0xFFF);
    info.reliable = (header[kZumiChunkFlagsOffset] & 1) != 0;
    info.last = (header[kZumiChunkFlagsOffset] & kZumiChunkLastFlag) != 0;
    return info;
}

ZumiLegacyDelivery::CutResult ZumiLegacyDelivery::Cut(const uint8_t* data, size_t remaining, size_t& length) {
    length = 0;
    if (remaining == 0) return CutResult::kEnd;
    if (data[0] == kZumiChunkMarker) {
        if (remaining < 12) return CutResult::kTooShort;
        // With the framing flag the second length field counts; without it the first, which
        // the writer keeps equal (a length of 0 there would leave every unframed chunk that
        // travels as a datagram, acknowledgements and the close included, unreadable).
        const uint32_t word = ZumiLoadU32(data + kZumiChunkLengthWordOffset);
        length = (data[1] & 1) ? word >> 22 : (word >> 12) & 0x3FF;
        // A marked chunk shorter than its own header has no flags byte to read.
        if (length != 0 && length < kZumiChunkHeaderSize) return CutResult::kSizeError;
    } else {
        length = remaining;
    }
    if (length == 0 || length > remaining || length > kZumiMessageMaxData) return CutResult::kSizeError;
    return CutResult::kOk;
}

void ZumiLegacyDelivery::p_DropPartial(std::map<uint32_t, Partial>::iterator it) {
    partialBytes_ -= it->second.bytes;
    partial_.erase(it);
}

void ZumiLegacyDelivery::p_DropOldestPartial() {
    auto oldest = partial_.end();
    for (auto it = partial_.begin(); it != partial_.end(); ++it)
        if (oldest == partial_.end() || it->second.order < oldest->second.order) oldest = it;
    if (oldest != partial_.end()) p_DropPartial(oldest);
}

std::unique_ptr<ZumiMessage> ZumiLegacyDelivery::Reassemble(std::unique_ptr<ZumiMessage> chunk, bool active,
                                                           uint32_t now) {
    if (!active || !chunk) return nullptr;
    const ZumiLegacyChunkInfo info = ZumiLegacyReadChunk(*chunk);
    if (!info.chunked || info.index > kMaxChunkIndex) return nullptr;
    auto it = partial_.find(info.sequence);
    if (it != partial_.end()) {
        auto& parts = it->second.parts;
        if (info.index < parts.size() && parts[info.index]) return nullptr;  // a duplicate
    } else {
        if (partial_.size() >= kMaxPartialMessages) p_DropOldestPartial();
        it = partial_.emplace(info.sequence, Partial{}).first;
        it->second.reliable = info.reliable;
        it->second.order = nextOrder_++;
        it->second.firstTime = now;
    }
    const size_t size = chunk->Length();
    // The oldest partial messages make room; when this one alone is too large it goes too.
    while (partialBytes_ + size > kMaxPartialBytes) {
        if (partial_.size() == 1) {
            p_DropPartial(it);
            return nullptr;
        }
        auto oldest = partial_.end();
        for (auto o = partial_.begin(); o != partial_.end(); ++o)
            if (o != it && (oldest == partial_.end() || o->second.order < oldest->second.order)) oldest = o;
        p_DropPartial(oldest);
    }
    Partial& partial = it->second;
    if (partial.parts.size() <= info.index) partial.parts.resize(size_t(info.index) + 1);
    partial.parts[info.index] = std::move(chunk);
    partial.bytes += size;
    partialBytes_ += size;

    const auto& lastSlot = partial.parts.back();
    if (!lastSlot || !ZumiLegacyReadChunk(*lastSlot).last) return nullptr;
    for (const auto& slot : partial.parts)
        if (!slot) return nullptr;
    std::unique_ptr<ZumiMessage> first = std::move(partial.parts[0]);
    for (size_t i = 1; i < partial.parts.size(); ++i) first->Chain(std::move(partial.parts[i]));
    const bool reliable = partial.reliable;
    p_DropPartial(it);
    if (reliable) {
        auto [seen, inserted] = seen_.try_emplace(info.sequence, Seen{false, now});
        seen->second.complete = true;
    } else {
        seen_.erase(info.sequence);
    }
    return first;
}

std::unique_ptr<ZumiMessage> ZumiLegacyDelivery::AcceptReliable(std::unique_ptr<ZumiMessage> chunk, bool active,
                                                               uint32_t now) {
    if (!chunk) return nullptr;
    const ZumiLegacyChunkInfo info = ZumiLegacyReadChunk(*chunk);
    auto [it, inserted] = seen_.try_emplace(info.sequence, Seen{false, now});
    if (inserted && seen_.size() > kMaxSeen) {
        // The lowest sequence numbers are the oldest; their partial messages go with them.
        auto lowest = seen_.begin();
        if (lowest == it) ++lowest;
        if (auto p = partial_.find(lowest->first); p != partial_.end()) p_DropPartial(p);
        seen_.erase(lowest);
    }
    if (it->second.complete) return nullptr;
    if (info.Whole()) {
        it->second.complete = true;
        return chunk;
    }
    return Reassemble(std::move(chunk), active, now);
}

bool ZumiLegacyDelivery::Acknowledge(uint32_t sequence, uint16_t index) {
    auto it = resend_.find(sequence);
    if (it == resend_.end()) return false;
    // Only indices of chunks that were sent count, so the set never outgrows the message.
    if (index < it->second.buffer->ChunkCount()) it->second.acked.insert(index);
    return true;
}

void ZumiLegacyDelivery::Store(uint32_t sequence, std::shared_ptr<PackBuffer> buffer, uint32_t now) {
    ZumiPackBufferResendInfo info;
    info.buffer = std::move(buffer);
    info.time = now;
    resend_[sequence] = std::move(info);
}

std::vector<ZumiLegacyDelivery::Resend> ZumiLegacyDelivery::DueResends(uint32_t now) {
    std::vector<Resend> due;
    for (auto it = resend_.begin(); it != resend_.end();) {
        ZumiPackBufferResendInfo& info = it->second;
        if (info.acked.size() >= info.buffer->ChunkCount()) {
            it = resend_.erase(it);
            continue;
        }
        if (uint32_t(now - info.time) <= kResendDueMs) {
            ++it;
            continue;
        }
        Resend resend{info.buffer, {}};
        for (size_t i = 0; i < info.buffer->ChunkCount(); ++i)
            if (!info.acked.count(uint16_t(i))) resend.indices.push_back(uint16_t(i));
        due.push_back(std::move(resend));
        info.time = now;
        if (++info.attempts >= kMaxResends)
            it = resend_.erase(it);
        else
            ++it;
    }
    return due;
}

void ZumiLegacyDelivery::Purge(uint32_t now) {
    std::vector<uint32_t> old;
    for (auto& [sequence, seen] : seen_) {
        if (InFuture(now, seen.time)) {
            seen.time = now;
            break;
        }
        if (uint32_t(now - seen.time) < kPurgeAgeMs) break;
        old.push_back(sequence);
    }
    for (uint32_t sequence : old) {
        if (auto p = partial_.find(sequence); p != partial_.end()) p_DropPartial(p);
        seen_.erase(sequence);
    }
    // Messages sent without acknowledgement have no seen entry; their parts age out alike.
    for (auto it = partial_.begin(); it != partial_.end();) {
        auto next = std::next(it);
        if (InFuture(now, it->second.firstTime))
            it->second.firstTime = now;
        else if (uint32_t(now - it->second.firstTime) >= kPurgeAgeMs)
            p_DropPartial(it);
        it = next;
    }
}

void ZumiLegacyDelivery::ClearPending() {
    partial_.clear();
    partialBytes_ = 0;
    seen_.clear();
}

void ZumiLegacyDelivery::ClearResends() { resend_.clear(); }

#include "datahub/MessageCutter.h"

#include <algorithm>

#include "datahub/PC303.h"

namespace {

bool DigitAt(const uint8_t* data, size_t at) { return data[at] >= '0' && data[at] <= '9'; }

bool RecordAt(const uint8_t* data, size_t size, size_t at) {
    static const char shape[] = "dd/dd/dd dd:dd:dd SN=";
    const size_t fixed = sizeof shape - 1;
    if (size - at < fixed + 1) return false;
    for (size_t i = 0; i < fixed; ++i) {
        const uint8_t c = data[at + i];
        if (shape[i] == 'd' ? !DigitAt(data, at + i) : (c | 0x20) != (shape[i] | 0x20)) return false;
    }
    return DigitAt(data, at + fixed);
}

// Where the first whole packet whose check matches begins at or after `from`; `size` when there
// is none.
size_t NextWholePacket(const uint8_t* data, size_t size, size_t from) {
    for (size_t at = from; at + kPC303MinPacket <= size; ++at) {
        if (data[at] != kPC303Sync1 || data[at + 1] != kPC303Sync2) continue;
        const size_t length = PC303PacketLength(data + at);
        if (length != 0 && size - at >= length && PC303PacketGood(data + at, length)) return at;
    }
    return size;
}

}  // namespace

void PC303PacketCutter::Feed(const uint8_t* data, size_t size,
                             const std::function<void(const std::vector<uint8_t>&)>& packet) {
    pending_.insert(pending_.end(), data, data + size);
    size_t at = 0;
    while (pending_.size() - at >= kPC303MinPacket) {
        const uint8_t* head = pending_.data() + at;
        if (head[0] != kPC303Sync1 || head[1] != kPC303Sync2) {
            ++at;
            continue;
        }
        const size_t length = PC303PacketLength(head);
        if (length == 0) {
            ++at;
            continue;
        }
        if (pending_.size() - at < length) {
            // The rest may come with the next read; but a frame that has a whole good packet
            // starting after its sync cannot be whole (a glitch announcing 255 bytes would hold
            // every packet behind it for seconds): it is dropped up to that packet.
            const size_t next = NextWholePacket(pending_.data(), pending_.size(), at + 2);
            if (next == pending_.size()) break;
            at = next;
            continue;
        }
        if (PC303PacketGood(head, length)) packet(std::vector<uint8_t>(head, head + length));
        at += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    if (pending_.size() > kDataHubCarryLimit) pending_.clear();
}

void Rad97LineCutter::Feed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& line) {
    for (size_t i = 0; i < size; ++i) {
        pending_.push_back(static_cast<char>(data[i]));
        const bool ended = pending_.size() >= 2 && pending_[pending_.size() - 2] == '\r' && pending_.back() == '\n';
        if (ended) {
            if (!skipping_) line(pending_.substr(0, pending_.size() - 2));
            pending_.clear();
            skipping_ = false;
            continue;
        }
        if (pending_.size() > kDataHubCarryLimit) {
            // Too long for a record: the rest up to its end is dropped too, keeping the last byte
            // in case it is the CR of the ending.
            const char last = pending_.back();
            pending_.assign(1, last);
            skipping_ = true;
        }
    }
}

bool HoldsPC303Packet(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= kPC303MinPacket) {
        const uint8_t* head = data + at;
        if (head[0] != kPC303Sync1 || head[1] != kPC303Sync2) {
            ++at;
            continue;
        }
        const size_t length = PC303PacketLength(head);
        if (length == 0) {
            ++at;
            continue;
        }
        if (size - at < length) return false;
        if (PC303PacketGood(head, length)) return true;
        at += length;
    }
    return false;
}

bool HoldsRad97Record(const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; ++at) {
        if (at > 0 && data[at - 1] != '\n') continue;
        if (RecordAt(data, size, at)) return true;
    }
    return false;
}

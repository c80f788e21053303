#pragma once
// The data path of the older connection kind, without its transports: cutting received
// datagrams into chunk messages, de-duplicating and reassembling them, and keeping what was
// sent reliably until every chunk is acknowledged. The caller guards the object with one lock
// and does all sending and delivering outside it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"

struct ZumiPackBufferResendInfo {
    std::shared_ptr<PackBuffer> buffer;
    std::set<uint16_t> acked;
    uint32_t time = 0;  // of the last send
    int attempts = 0;
};

// Fields of a chunk header as the legacy path reads them.
struct ZumiLegacyChunkInfo {
    bool chunked = false;  // false: a datagram kept whole, which has no header fields
    bool framing = false;
    uint32_t sequence = 0;
    uint16_t index = 0;
    bool reliable = false;
    bool last = false;
    bool Whole() const { return !chunked || (last && index == 0); }
};
ZumiLegacyChunkInfo ZumiLegacyReadChunk(const ZumiMessage& chunk);

class ZumiLegacyDelivery {
public:
    // Bounds on what a peer can make this side keep for it.
    static constexpr size_t kMaxPartialMessages = 64;
    static constexpr size_t kMaxPartialBytes = 4u << 20;
    // A 65535-byte pack needs no more chunks than this (517 payload bytes per chunk).
    static constexpr uint16_t kMaxChunkIndex = (kZumiPackMaxTotal - kZumiChunkHeaderSize + 516) / 517 - 1;
    static constexpr size_t kMaxSeen = 16384;
    static constexpr uint32_t kPurgeAgeMs = 300001;
    static constexpr uint32_t kResendDueMs = 2000;
    static constexpr int kMaxResends = 3;

    enum class CutResult { kOk, kEnd, kTooShort, kSizeError };
    // Cuts one chunk message from the front of data: its length, or why not. A chunk takes
    // its length from the header's second length field when the framing flag is set, else from
    // the first; a datagram without a chunk marker is kept whole. A length of 0, beyond the
    // remaining bytes or beyond what a message holds is a size error.
    static CutResult Cut(const uint8_t* data, size_t remaining, size_t& length);

    // A received chunk of a message in parts, or a whole unreliable one. Returns the message
    // when it became complete; null when it waits for more, was a duplicate, or the
    // connection is not active (then it is freed).
    std::unique_ptr<ZumiMessage> Reassemble(std::unique_ptr<ZumiMessage> chunk, bool active, uint32_t now);
    // A received reliable chunk: consults the seen table. Null when a duplicate or still partial.
    std::unique_ptr<ZumiMessage> AcceptReliable(std::unique_ptr<ZumiMessage> chunk, bool active, uint32_t now);

    // An acknowledgement; true when it named a message waiting for one.
    bool Acknowledge(uint32_t sequence, uint16_t index);
    void Store(uint32_t sequence, std::shared_ptr<PackBuffer> buffer, uint32_t now);
    struct Resend {
        std::shared_ptr<PackBuffer> buffer;
        std::vector<uint16_t> indices;
    };
    // What is due to go again: entries fully acknowledged go, the others are stamped with now
    // and counted; an entry goes after its last resend.
    std::vector<Resend> DueResends(uint32_t now);
    // Partly received messages older than five minutes go, with their seen entries.
    void Purge(uint32_t now);
    void ClearPending();
    void ClearResends();

    size_t ResendCount() const { return resend_.size(); }
    size_t PartialCount() const { return partial_.size(); }
    size_t PartialBytes() const { return partialBytes_; }
    size_t SeenCount() const { return seen_.size(); }

private:
    struct Partial {
        std::vector<std::unique_ptr<ZumiMessage>> parts;
        bool reliable = false;
        uint64_t order = 0;  // arrival order of the first chunk, for dropping the oldest
        uint32_t firstTime = 0;
        size_t bytes = 0;
    };
    struct Seen {
        bool complete = false;
        uint32_t time = 0;
    };
    void p_DropPartial(std::map<uint32_t, Partial>::iterator it);
    void p_DropOldestPartial();

    std::map<uint32_t, ZumiPackBufferResendInfo> resend_;
    std::map<uint32_t, Partial> partial_;
    std::map<uint32_t, Seen> seen_;
    size_t partialBytes_ = 0;
    uint64_t nextOrder_ = 0;
};

/*
 * Draws call ids and session ids from the kernel through `getrandom`. Call ids share a base and a
 * counter across the process, while each session id reads through a byte pool of its own on the
 * stack.
 */
#include "ApplicationLayer/Mesh/ZumiMeshIds.h"

#include <sys/random.h>

#include <atomic>
#include <mutex>

namespace ZumiMeshCall {
namespace {

void FillRandom(void* out, size_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n > 0) got += size_t(n);  // EINTR and short reads go round again
    }
}

}  // namespace

uint32_t GenerateCallId() {
    static std::once_flag once;
    static uint32_t base = 0;
    static std::atomic<uint16_t> counter{0};
    std::call_once(once, [] { FillRandom(&base, sizeof base); });
    // The cast wraps the count: 65535 is followed by 0. Relaxed order is enough, as no other data
    // is published through the counter.
    const uint16_t n = uint16_t(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    return base + n;
}

std::string NewCallSessionId(const std::function<uint8_t()>& randomByte) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id;
    while (id.size() < 26) {
        const uint8_t b = randomByte();
        if (b >= 248) continue;  // 248 = 4 * 62: the bytes below it fall evenly on the alphabet
        // Byte 247 gives 'z', as 61 does: 247 - 3 * 62 = 61.
        id.push_back(kAlphabet[b % 62]);
    }
    return id;
}

std::string NewCallSessionId() {
    uint8_t pool[64];
    // Marked as used up, so the first byte asked for fills the pool.
    size_t used = sizeof pool;
    return NewCallSessionId([&]() -> uint8_t {
        if (used == sizeof pool) {
            FillRandom(pool, sizeof pool);
            used = 0;
        }
        return pool[used++];
    });
}

}  // namespace ZumiMeshCall

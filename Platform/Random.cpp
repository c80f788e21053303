#include "Platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace zplat {

bool RandS(uint32_t& out) {
    uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == ssize_t(sizeof value)) break;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
    out = value;
    return true;
}

}  // namespace zplat

/*
 * Keeps one hook table under a mutex and hands out copies, so hooks run unlocked.
 */
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"

#include <mutex>

namespace XMPP {
namespace {
std::mutex gLock;
SessionHooks gSessionHooks;
}  // namespace

SessionHooks SessionHooks::Get() {
    std::lock_guard<std::mutex> g(gLock);
    return gSessionHooks;
}

void SessionHooks::Set(SessionHooks hooks) {
    std::lock_guard<std::mutex> g(gLock);
    // Replaces the whole table: slots empty in the argument become empty here.
    gSessionHooks = std::move(hooks);
}

}  // namespace XMPP

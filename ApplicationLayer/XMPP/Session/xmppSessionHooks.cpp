#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"

#include <mutex>

namespace XMPP {
namespace {
std::mutex gLock;
SessionHooks gHooks;
}  // namespace

SessionHooks SessionHooks::Get() {
    std::lock_guard<std::mutex> g(gLock);
    return gHooks;
}

void SessionHooks::Set(SessionHooks hooks) {
    std::lock_guard<std::mutex> g(gLock);
    gHooks = std::move(hooks);
}

}  // namespace XMPP

/*
 * Keeps one sign-in provider for the whole process behind a mutex: Registered returns an empty
 * pointer until Register stores one, and a later Register replaces it.
 */
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"

#include <mutex>

namespace {
std::mutex gLock;
std::shared_ptr<XMPPSignInProvider> gProvider;
}  // namespace

std::shared_ptr<XMPPSignInProvider> XMPPSignInProvider::Registered() {
    std::lock_guard<std::mutex> g(gLock);
    return gProvider;
}

void XMPPSignInProvider::Register(std::shared_ptr<XMPPSignInProvider> provider) {
    std::lock_guard<std::mutex> g(gLock);
    gProvider = std::move(provider);
}

/*
 * Keeps what is known about one user of the network: an id and address fixed at construction, and
 * client details and features that arrive later. The process-wide own id lives in an atomic, so it
 * can be read without a lock; the rest is read and replaced under the context's mutex.
 */
#include "Network/ZumiConnectionContext.h"

#include <atomic>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {
std::atomic<ZumiNetUID> gOwnUID{0};
}

ZumiNetUID ZumiNetOwnUID() { return gOwnUID.load(); }
void ZumiNetSetOwnUID(ZumiNetUID uid) { gOwnUID.store(uid); }

ZumiConnectionContextBase::ZumiConnectionContextBase(ZumiNetUID uid, std::string address)
    : uid_(uid), address_(std::move(address)) {
    // The zero test matters because the own id is also 0 until it is set; without it a context
    // with no id would be taken for the signed-in user.
    if (uid_ != 0 && uid_ == ZumiNetOwnUID()) {
        info_.name = "Zumi";
        char text[512] = {};
        GetWindowsVersionText(text, sizeof text);
        info_.os = text;
    }
}

ClientInfo ZumiConnectionContextBase::GetClientInfo() {
    std::lock_guard lock(mutex_);
    return info_;
}

void ZumiConnectionContextBase::SetClientInfo(const ClientInfo& info) {
    std::lock_guard lock(mutex_);
    info_ = info;
}

std::string ZumiConnectionContextBase::GetOs() {
    std::lock_guard lock(mutex_);
    return info_.os;
}

std::string ZumiConnectionContextBase::GetVersion() {
    std::lock_guard lock(mutex_);
    return info_.version;
}

void ZumiConnectionContextBase::SetPeerPlatform(const PeerPlatformInfo& info) {
    static const char* const kNames[] = {"Windows", "Mac", "iOS", "Android"};
    std::lock_guard lock(mutex_);
    protocolVersion_ = info.protocol_version;
    platform_ = info.platform;
    info_.version = info.version;
    // The index is checked against the four names: platform 2 gives "iOS", while 7 gives "Unknown"
    // and platform_ still keeps the 7.
    info_.os = info.platform < 4 ? kNames[info.platform] : "Unknown";
}

int ZumiConnectionContextBase::GetPlatform() {
    std::lock_guard lock(mutex_);
    return platform_;
}

uint16_t ZumiConnectionContextBase::GetProtocolVersion() {
    std::lock_guard lock(mutex_);
    return protocolVersion_;
}

void ZumiConnectionContextBase::SetFeatures(std::set<std::string> newFeatures) {
    std::lock_guard lock(mutex_);
    features = std::move(newFeatures);
}

ZumiConnectionContextImpl::~ZumiConnectionContextImpl() {
    zumiLog("ZumiConnectionContextImpl::~ZumiConnectionContextImpl: DeleteData", 2);
}

bool ZumiConnectionContextImpl::SupportsFeature(const std::string& feature) {
    // Callers ask by one name and peers announce another, so this one feature is translated; other
    // names get false.
    if (feature != "network_p2p_webrtc") return false;
    std::lock_guard lock(mutex_);
    return features.count("zumi:p2p:webrtc") != 0;
}

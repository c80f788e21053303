#include "ApplicationLayer/UID/zumiDefaultDomains.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"

namespace {

// Room for 511 characters, as the buffers the rest of the client copies these into.
constexpr size_t kMaxDomainLength = 511;

// Until a sign-in names the user, the pre-login parameters and the sign-in itself may still
// move the XMPP domain: a value read that early (start-up, the address book, the echo contact)
// would otherwise pin every later identifier to the built-in domain or a previous server. So
// the value is read at the first call under the signed-in user and holds while that user stays
// signed in: after a sign-out, the sign-in of another account (or of the same one on another
// server) reads it anew.
class FirstValue {
public:
    template <class Source>
    std::string Get(Source source) {
        const uint64_t self = UID::myself().id();
        std::lock_guard<std::mutex> guard(lock_);
        if (value_.empty() || self == 0 || self != readFor_) {
            value_ = source().substr(0, kMaxDomainLength);
            readFor_ = self;
        }
        return value_;
    }

private:
    std::mutex lock_;
    std::string value_;
    uint64_t readFor_ = 0;  // the signed-in user value_ was read under (0: nobody)
};

}  // namespace

std::string GetDefaultUserDomain() {
    static FirstValue domain;
    return domain.Get(CurrentXmppDomain);
}

std::string GetDefaultConferenceDomain() {
    static FirstValue domain;
    return domain.Get(ConferenceHostName);
}

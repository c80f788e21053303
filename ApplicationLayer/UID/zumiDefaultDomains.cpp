#include "ApplicationLayer/UID/zumiDefaultDomains.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"

namespace {

// Room for 511 characters, as the buffers the rest of the client copies these into.
constexpr size_t kMaxDomainLength = 511;

// Until the first sign-in names the user, the pre-login parameters and the sign-in itself may
// still move the XMPP domain: a value read that early (start-up, the address book, the echo
// contact) would otherwise pin every later identifier to the built-in domain.
class FirstValue {
public:
    template <class Source>
    std::string Get(Source source) {
        std::lock_guard<std::mutex> guard(lock_);
        if (value_.empty() || UID::myself().IsNull()) value_ = source().substr(0, kMaxDomainLength);
        return value_;
    }

private:
    std::mutex lock_;
    std::string value_;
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

#include "ApplicationLayer/UID/zumiDefaultDomains.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"

namespace {

// Room for 511 characters, as the buffers the rest of the client copies these into.
constexpr size_t kMaxDomainLength = 511;

class FirstValue {
public:
    template <class Source>
    std::string Get(Source source) {
        std::lock_guard<std::mutex> guard(lock_);
        if (value_.empty()) value_ = source().substr(0, kMaxDomainLength);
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

#pragma once
// The process-wide XMPP domain as it was when this was made, put back when it goes: a case or
// rig that sets a domain of its own leaves the next case (or the next round of a repeated run)
// the one it found.
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"

namespace zumi_test {

class RestoresXmppDomain {
public:
    RestoresXmppDomain() : saved_(CurrentXmppDomain()) {}
    ~RestoresXmppDomain() { SetCurrentXmppDomain(saved_); }
    RestoresXmppDomain(const RestoresXmppDomain&) = delete;
    RestoresXmppDomain& operator=(const RestoresXmppDomain&) = delete;

private:
    const std::string saved_;
};

}  // namespace zumi_test

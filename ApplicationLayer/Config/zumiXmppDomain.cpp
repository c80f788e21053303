#include "ApplicationLayer/Config/zumiXmppDomain.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiConstants.h"

namespace {

struct DomainState {
    std::mutex lock;
    std::string domain = zumi::constants::kBuiltInXmppDomain;
};

DomainState& State() {
    static DomainState state;
    return state;
}

}  // namespace

std::string CurrentXmppDomain() {
    DomainState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.domain;
}

void SetCurrentXmppDomain(const std::string& domain) {
    // Kept in the form the XMPP library reads every address into (a domain's case does not
    // count): the room and user addresses built from it are compared, as text, with addresses
    // the library parsed, and "Chat.Example.com" would match none of them.
    std::string folded = domain;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    DomainState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.domain = std::move(folded);
}

std::string ConferenceHostName() { return "conference." + CurrentXmppDomain(); }

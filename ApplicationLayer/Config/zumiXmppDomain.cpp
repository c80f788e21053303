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
    DomainState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.domain = domain;
}

std::string ConferenceHostName() { return "conference." + CurrentXmppDomain(); }

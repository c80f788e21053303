/*
 * Runs one current state at a time: every event goes to that state, and any change of NextState
 * made meanwhile is then carried out as a leave event, a switch and an enter event. Setup adds
 * states, picks the initial one and calls Start, which sends the first enter event down the same
 * dispatch path. One recursive mutex guards the dispatch and the queries, so a handler can
 * re-enter on its own thread.
 */
#include "Tools/StateMachine/ZumiStateMachine.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiStateMachine::~ZumiStateMachine() {
    for (ZumiState* state : States) delete state;
}

std::string ZumiStateMachine::StateTypeName(const ZumiState* state) {
    if (!state) return "(none)";
    // typeid on the dereferenced pointer gives the derived type. The demangler returns a malloc'ed
    // buffer, hence the std::free deleter; when it fails, the mangled name is returned.
    const char* mangled = typeid(*state).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

void ZumiStateMachine::AddState(ZumiState* state) {
    if (!state) return;
    // Adding the same pointer twice keeps one entry, so the destructor deletes it once.
    States.insert(state);
    state->StateMachine = this;
}

void ZumiStateMachine::SetInitialState(ZumiState* state) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (Started) {
        ZUMI_ASSERT(false && "Trying to set an initial state, but the state machine has already started");
        return;
    }
    if (!States.count(state)) {
        ZUMI_ASSERT(false && "Trying to set an unknown state as the initial state");
        return;
    }
    CurrentState = state;
    // NextState must equal CurrentState here, or the first dispatch would take the difference for
    // a requested transition.
    NextState = state;
    PreviousState = nullptr;
}

void ZumiStateMachine::Start() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Started = true;
    if (!CurrentState) {
        ZUMI_ASSERT(false && "Starting a state machine without an initial state");
        return;
    }
    zumiLog((ZumiFormat("ZumiStateMachine: Starting with state %s") % StateTypeName(CurrentState)).str(), 2);
    DispatchEvent(kZumiStateEnterEvent, nullptr);
}

void ZumiStateMachine::DispatchEvent(int event, ZumiEventData* data) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (!CurrentState) return;
    CurrentState->HandleEvent(event, data);
    // This loops because a leave or enter handler may itself ask for another state; it ends when
    // no further change is pending.
    while (NextState != CurrentState) {
        zumiLog((ZumiFormat("ZumiStateMachine: Leaving state %s") % StateTypeName(CurrentState)).str(), 2);
        // The state is still current while its leave handlers run, so they may redirect.
        ZumiState* leaving = CurrentState;
        leaving->HandleEvent(kZumiStateLeaveEvent, data);
        // A nested dispatch from a leave handler has already carried out the transition.
        if (CurrentState != leaving) continue;
        ZumiState* next = NextState;
        PreviousState = CurrentState;
        // A null NextState leaves the machine without a current state, and later dispatches return
        // at once.
        CurrentState = nullptr;
        if (!next) break;
        if (!States.count(next)) {
            ZUMI_ASSERT(false && "Trying to transition into an unknown state");
            NextState = nullptr;
            break;
        }
        CurrentState = next;
        zumiLog((ZumiFormat("ZumiStateMachine: Entering state %s") % StateTypeName(CurrentState)).str(), 2);
        CurrentState->HandleEvent(kZumiStateEnterEvent, data);
    }
}

ZumiState* ZumiStateMachine::GetCurrentState() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return CurrentState;
}

ZumiState* ZumiStateMachine::GetPreviousState() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return PreviousState;
}

bool ZumiStateMachine::IsStarted() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return Started;
}

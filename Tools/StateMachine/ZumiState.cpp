#include "Tools/StateMachine/ZumiState.h"

#include <mutex>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/StateMachine/ZumiStateMachine.h"

void ZumiState::AddHandler(int event, Handler handler) { Handlers[event].push_back(std::move(handler)); }

void ZumiState::AddTransition(int event, ZumiState* target) { Transitions[event] = target; }

bool ZumiState::p_IsCurrent() const {
    ZUMI_ASSERT(StateMachine != nullptr);
    if (!StateMachine) return false;
    ZUMI_ASSERT(StateMachine->CurrentState == this);
    return StateMachine->CurrentState == this;
}

bool ZumiState::HandleEvent(int event, ZumiEventData* data) {
    bool handled = false;
    auto handlers = Handlers.find(event);
    if (handlers != Handlers.end()) {
        for (Handler& handler : handlers->second) {
            handler(data);
            handled = true;
        }
    }
    auto transition = Transitions.find(event);
    if (transition != Transitions.end()) {
        handled = true;
        if (StateMachine) {
            std::lock_guard<std::recursive_mutex> guard(StateMachine->Lock);
            // A state that is no longer current must not move the machine.
            if (p_IsCurrent()) {
                StateMachine->NextState = transition->second;
                StateMachine->PendingEvent = event;
            }
        } else {
            ZUMI_ASSERT(StateMachine != nullptr);
        }
    }
    if (!handled && Strict) {
        ZUMI_ASSERT(false && "Current state does not have a registered handler or transition for this event");
    }
    return handled;
}

void ZumiState::Finish(int event) {
    if (!StateMachine) {
        ZUMI_ASSERT(StateMachine != nullptr);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(StateMachine->Lock);
    if (!p_IsCurrent()) return;
    auto transition = Transitions.find(event);
    StateMachine->NextState = transition != Transitions.end() ? transition->second : nullptr;
    StateMachine->PendingEvent = event;
}

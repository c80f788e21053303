#pragma once
// Event-driven state machine: owns its states, dispatches events to the current one and
// carries out the transitions that follow, logging every state change.
#include <mutex>
#include <set>
#include <string>

#include "Tools/StateMachine/ZumiState.h"

class ZumiStateMachine {
public:
    ZumiStateMachine() = default;
    ~ZumiStateMachine();
    ZumiStateMachine(const ZumiStateMachine&) = delete;
    ZumiStateMachine& operator=(const ZumiStateMachine&) = delete;

    // Building phase (before Start): the machine takes ownership of added states.
    void AddState(ZumiState* state);
    void SetInitialState(ZumiState* state);

    void Start();
    // Any thread; a handler may dispatch again on its own thread.
    void DispatchEvent(int event, ZumiEventData* data);

    ZumiState* GetCurrentState();
    ZumiState* GetPreviousState();
    bool IsStarted();

    // Run-time type name of a state, as the log lines show it.
    static std::string StateTypeName(const ZumiState* state);

private:
    friend class ZumiState;

    ZumiState* CurrentState = nullptr;
    ZumiState* NextState = nullptr;
    ZumiState* PreviousState = nullptr;
    bool Started = false;
    int PendingEvent = 0;
    std::set<ZumiState*> States;
    std::recursive_mutex Lock;
};

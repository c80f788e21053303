#pragma once
// One state of an event-driven state machine: per event number, a list of handlers
// and at most one transition.
#include <functional>
#include <list>
#include <map>

class ZumiStateMachine;

// Delivered to a state when it becomes current, and just before it stops being current.
constexpr int kZumiStateEnterEvent = 256;
constexpr int kZumiStateLeaveEvent = 512;

// Base of event payloads. The machine passes payloads by pointer and never copies or frees them.
struct ZumiEventData {
    virtual ~ZumiEventData() = default;
};

class ZumiState {
public:
    using Handler = std::function<void(ZumiEventData*)>;

    ZumiState() = default;
    virtual ~ZumiState() = default;
    ZumiState(const ZumiState&) = delete;
    ZumiState& operator=(const ZumiState&) = delete;

    void AddHandler(int event, Handler handler);
    // A null target makes the event end the machine.
    void AddTransition(int event, ZumiState* target);

    // Runs the event's handlers and records its transition; true when either existed.
    bool HandleEvent(int event, ZumiEventData* data);

    // Leaves this (current) state as if the event had occurred, without running handlers.
    void Finish(int event);

    void SetStrict(bool strict) { Strict = strict; }
    bool IsStrict() const { return Strict; }
    ZumiStateMachine* GetStateMachine() const { return StateMachine; }

private:
    friend class ZumiStateMachine;

    // Only the current state may move its machine.
    bool p_IsCurrent() const;

    bool Strict = false;
    std::map<int, ZumiState*> Transitions;
    std::map<int, std::list<Handler>> Handlers;
    ZumiStateMachine* StateMachine = nullptr;
};

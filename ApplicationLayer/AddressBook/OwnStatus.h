#pragma once
// The signed-in user's own status: what the user chose in the tray or the profile menu, or
// what the idle worker made of their meetings and their keyboard and mouse.
//
// The status is the one process-wide value gTrayLocalStatus. Every change and the presence
// it sends happen under one lock, so the presence last sent always matches the stored value;
// the worker's changes are compare-and-swap from the status it read, so a choice the user
// made meanwhile (Busy, say) is never overwritten by a late run.
#include <cstdint>
#include <functional>
#include <mutex>

#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

// What the own status reaches. An empty entry is skipped with one log line.
struct OwnStatusHooks : RegisteredHooks<OwnStatusHooks> {
    // Hands the status to the XMPP address book (which sends the presence). Called under
    // the own-status lock: it must only queue work, never wait for another thread.
    std::function<void(int status)> applyStatus;
    // Tray and main window texts follow the status; called without the lock.
    std::function<void()> updateStatusText;
    // The XMPP session exists and is connected (the idle worker acts only then).
    std::function<bool()> sessionConnected;
    // The PIN lock, taken when the user has been idle for the account's time-out.
    std::function<void()> lockApp;

    ZUMI_SLOTS(OwnStatusHooks, applyStatus, updateStatusText, sessionConnected, lockApp)
};

EContactStatus OwnStatus();
// Applies a status (the idle worker's and the meetings'); an unchanged status does nothing.
void SetOwnStatus(EContactStatus status);
// The worker's change: applied only while the status still is `expected`. False when
// something else changed it first (or it already is `status`).
bool ReplaceOwnStatus(EContactStatus expected, EContactStatus status);
// The user's choice (tray, profile menu): always applied, also when it repeats the status.
void ChooseOwnStatus(int status);
// Sign-out (after the session has ended): back to Online for the next sign-in.
void ResetOwnStatus();

// The once-a-second check of a signed-in session: In call while a meeting has more than one
// active user, Idle after 5 minutes without input, else Online; statuses the user chose
// (Offline, Invisible, Away, Busy, Invited) are left alone. It also starts the PIN lock once
// the user has been idle longer than the PIN-lock time; in a status the user chose only a PIN
// the organisation requires does. An idle time that cannot be read
// changes nothing and never locks.
class IdleStatusWorker {
public:
    struct Environment {
        // Milliseconds since the last input; kIdleUnknown when it cannot be read.
        std::function<uint32_t()> idleMs;
        // The XMPP session exists and is connected.
        std::function<bool()> connected;
        // Breakout rooms: the service's hold flag and its participant count (none: 0).
        std::function<bool()> breakoutHold;
        std::function<int()> breakoutParticipants;
        // Active users of the current meeting.
        std::function<int()> meetingActiveUsers;
        // The PIN-lock idle time in seconds, and the PIN lock's entry (it decides itself
        // whether a PIN lock applies).
        std::function<int()> pinLockIdleSeconds;
        std::function<void()> lockApp;
        // The organisation requires a PIN: its idle lock holds also in a status the user chose.
        std::function<bool()> pinRequired;
        // The automatic idle status is on (none given: on). Off, the status is left as the
        // user chose it, and only a required PIN's lock comes.
        std::function<bool()> autoStatus;
        // The program is quitting: no further runs.
        std::function<bool()> quitting;
    };

    static constexpr uint32_t kIdleAfterMs = 300000;
    static constexpr int kPeriodMs = 1000;

    static IdleStatusWorker& Instance();
    // The program's sources: the platform idle time, the session, the runtime settings.
    static Environment DefaultEnvironment();
    void SetEnvironment(Environment environment);

    // Session start: the first run now, then one a second. A second start while running
    // keeps the running chain.
    void Start();
    // Sign-out: no further run; waits for a run in progress.
    void Stop();
    bool Running();

    // One check (what each scheduled run does before it schedules the next).
    void RunOnce();

private:
    IdleStatusWorker();
    void Run(uint64_t generation);
    void RunOnceLocked();
    void Schedule(uint64_t generation, int delayMs);

    // Held for a whole run and by Start/Stop, so a stop waits for the run under way.
    std::mutex lock_;
    Environment env_;
    uint64_t generation_ = 0;
    bool running_ = false;
};

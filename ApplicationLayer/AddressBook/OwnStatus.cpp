#include "ApplicationLayer/AddressBook/OwnStatus.h"

#include <chrono>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Platform/Idle.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiSystem.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"

namespace {

// Orders the stores of the own status with the presence each one sends.
std::mutex& StatusLock() {
    static std::mutex lock;
    return lock;
}

void Apply(const OwnStatusHooks& hooks, int status) {
    if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.applyStatus), "XmppAddressBook::SetMyStatus"))
        hooks.applyStatus(status);
}

void UpdateTexts(const OwnStatusHooks& hooks) {
    if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.updateStatusText), "zumiUI::UpdateStatusText"))
        hooks.updateStatusText();
}

// The statuses the worker may change; the others are the user's own choice.
bool Automatic(int status) {
    return status == CONTACT_STATUS_ONLINE || status == CONTACT_STATUS_IDLE || status == CONTACT_STATUS_MOBILE ||
           status == CONTACT_STATUS_IN_CALL;
}

template <class R>
R Ask(const std::function<R()>& source, R fallback) {
    return source ? source() : fallback;
}

}  // namespace

EContactStatus OwnStatus() { return static_cast<EContactStatus>(gTrayLocalStatus.load()); }

bool ReplaceOwnStatus(EContactStatus expected, EContactStatus status) {
    if (expected == status) return false;
    const OwnStatusHooks hooks = OwnStatusHooks::Get();
    {
        std::lock_guard<std::mutex> g(StatusLock());
        int current = expected;
        if (!gTrayLocalStatus.compare_exchange_strong(current, status)) return false;
        Apply(hooks, status);
    }
    UpdateTexts(hooks);
    return true;
}

void SetOwnStatus(EContactStatus status) { ReplaceOwnStatus(OwnStatus(), status); }

void ChooseOwnStatus(int status) {
    const OwnStatusHooks hooks = OwnStatusHooks::Get();
    {
        std::lock_guard<std::mutex> g(StatusLock());
        gTrayLocalStatus.store(status);
        Apply(hooks, status);
    }
    UpdateTexts(hooks);
}

void ResetOwnStatus() {
    const OwnStatusHooks hooks = OwnStatusHooks::Get();
    std::lock_guard<std::mutex> g(StatusLock());
    gTrayLocalStatus.store(CONTACT_STATUS_ONLINE);
    // The address book keeps the status it announces at the next connect: Online again.
    Apply(hooks, CONTACT_STATUS_ONLINE);
}

// ---- IdleStatusWorker ----

IdleStatusWorker::IdleStatusWorker() : env_(DefaultEnvironment()) {}

IdleStatusWorker& IdleStatusWorker::Instance() {
    static IdleStatusWorker worker;
    return worker;
}

IdleStatusWorker::Environment IdleStatusWorker::DefaultEnvironment() {
    Environment e;
    e.idleMs = [] { return GetIdleMilliseconds(); };
    e.connected = [] {
        const auto connected = OwnStatusHooks::Get().sessionConnected;
        return ZumiPresentOrLogOnce(static_cast<bool>(connected), "XMPP session state") && connected();
    };
    // While participants move between breakout rooms the status is left as it is.
    e.breakoutHold = [] {
        const auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
        return rooms && rooms->IsMoving();
    };
    e.breakoutParticipants = [] {
        const auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
        return rooms ? rooms->GetParticipantCount() : 0;
    };
    e.meetingActiveUsers = [] {
        const auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->CountActiveUsers() : 0;
    };
    e.pinLockIdleSeconds = [] { return static_cast<int>(ZumiRuntimeSettings::Instance().requiredPinTimeout); };
    e.pinRequired = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven); };
    e.autoStatus = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().autoIdleStatus); };
    e.lockApp = [] {
        const auto lock = OwnStatusHooks::Get().lockApp;
        if (ZumiPresentOrLogOnce(static_cast<bool>(lock), "zumiLockApp")) lock();
    };
    e.quitting = [] { return gApplicationQuitting.load(); };
    return e;
}

void IdleStatusWorker::SetEnvironment(Environment environment) {
    std::lock_guard<std::mutex> g(lock_);
    env_ = std::move(environment);
}

void IdleStatusWorker::Start() {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (running_) {
            zumiLog("IdleStatusWorker: already running", 2);
            return;
        }
        running_ = true;
        generation = ++generation_;
    }
    zumiLog("IdleStatusWorker: started", 2);
    Schedule(generation, 0);
}

void IdleStatusWorker::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        running_ = false;
        // A run already filed with the scheduler finds its generation gone.
        ++generation_;
    }
    zumiLog("IdleStatusWorker: stopped", 2);
}

bool IdleStatusWorker::Running() {
    std::lock_guard<std::mutex> g(lock_);
    return running_;
}

void IdleStatusWorker::Schedule(uint64_t generation, int delayMs) {
    auto& queue = *zmt::dispatch::global_queue(1);
    auto run = [this, generation] { Run(generation); };
    if (delayMs == 0)
        zmt::dispatch::mouth(queue, "idleStatusWorker").submit(run);
    else
        zmt::dispatch::mouth(queue, "idleStatusWorker").after(std::chrono::milliseconds(delayMs)).submit(run);
}

void IdleStatusWorker::Run(uint64_t generation) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation != generation_) return;
        // The chain ends here; the sign-out of the quit still stops the worker.
        if (Ask<bool>(env_.quitting, false)) {
            zumiLog("IdleStatusWorker: the program quits; no further runs", 2);
            return;
        }
        RunOnceLocked();
    }
    Schedule(generation, kPeriodMs);
}

void IdleStatusWorker::RunOnce() {
    std::lock_guard<std::mutex> g(lock_);
    RunOnceLocked();
}

void IdleStatusWorker::RunOnceLocked() {
    const EContactStatus status = OwnStatus();
    if (!Ask<bool>(env_.connected, false)) return;
    // A status the user chose (Busy, Away, ...) is left alone, and with it the idle lock of her
    // own choosing; a PIN the organisation requires locks an idle client whatever its status.
    const bool chosen = !Automatic(status) || !Ask<bool>(env_.autoStatus, true);
    if (chosen && !Ask<bool>(env_.pinRequired, false)) return;
    if (Ask<bool>(env_.breakoutHold, false)) return;
    if (Ask<int>(env_.breakoutParticipants, 0) > 1 || Ask<int>(env_.meetingActiveUsers, 0) > 1) {
        if (!chosen) ReplaceOwnStatus(status, CONTACT_STATUS_IN_CALL);
        return;
    }
    const uint32_t idle = Ask<uint32_t>(env_.idleMs, zplat::kIdleUnknown);
    // Without an idle source nothing is known of the user: no idle status, no lock. Only
    // the end of a meeting still releases In call.
    if (idle == zplat::kIdleUnknown) {
        if (status == CONTACT_STATUS_IN_CALL) ReplaceOwnStatus(status, CONTACT_STATUS_ONLINE);
        return;
    }
    if (!chosen) ReplaceOwnStatus(status, idle > kIdleAfterMs ? CONTACT_STATUS_IDLE : CONTACT_STATUS_ONLINE);
    const int64_t pinSeconds = Ask<int>(env_.pinLockIdleSeconds, 0);
    if (static_cast<int64_t>(idle) > pinSeconds * 1000 && env_.lockApp) env_.lockApp();
}

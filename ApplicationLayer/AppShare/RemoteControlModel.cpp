/*
 * Runs one feed's control state with the same class on both sides; whether owner_ is the local
 * user decides which half of the protocol applies. Local input leaves through SendOne and the
 * network model, and at the sharer it arrives in ProcessEvent, which fires it as a local event.
 * allowed_ and controller_ are guarded by lock_, while sending, broadcasting and firing happen
 * after this class has released it. Confirmations and delayed moves run later through hooks_.after
 * and hold only a weak pointer, so they do nothing once the model is gone.
 */
#include "ApplicationLayer/AppShare/RemoteControlModel.h"

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"

namespace zmt::appshare::remote {

RemoteControlModel::Hooks RemoteControlModel::DefaultHooks() {
    Hooks h;
    h.nowMs = [] { return GetTickMs(); };
    h.self = [] { return UID::myself(); };
    h.after = [](uint64_t delayMs, std::function<void()> task) {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "RemoteControlModel")
            .after(std::chrono::milliseconds(delayMs))
            .submit(std::move(task));
    };
    // Any answer other than OK counts as a refusal, so callers act only on an explicit yes.
    h.confirm = [](const std::string& caption, const std::string& text, unsigned flags,
                   const std::function<void*()>& owner) {
        return ShowOwnedMessageBox(owner, text, caption, flags) == zplat::kAnswerOk;
    };
    return h;
}

// The constructor is private, which rules out make_shared. Creation has to end in a shared_ptr
// because the deferred tasks use weak_from_this, which yields an empty pointer for an object no
// shared_ptr owns.
std::shared_ptr<RemoteControlModel> RemoteControlModel::Create(const UID& owner, uint8_t feedIndex, Hooks hooks) {
    return std::shared_ptr<RemoteControlModel>(new RemoteControlModel(owner, feedIndex, std::move(hooks)));
}

RemoteControlModel::RemoteControlModel(const UID& owner, uint8_t feedIndex, Hooks hooks)
    : owner_(owner), feedIndex_(feedIndex), hooks_(std::move(hooks)) {
    // Hooks left empty are filled one by one, so a caller may replace just the clock, say, and
    // keep the rest. This precedes the making of the network model, which receives this object and
    // can call back into Self().
    Hooks defaults = DefaultHooks();
    if (!hooks_.nowMs) hooks_.nowMs = defaults.nowMs;
    if (!hooks_.after) hooks_.after = defaults.after;
    if (!hooks_.confirm) hooks_.confirm = defaults.confirm;
    if (!hooks_.self) hooks_.self = defaults.self;
    // Registers ids 2 to 8 and relies on the enum having no gaps. An id added after
    // kMouseWheelEvent needs this upper bound moved.
    for (int id = kStateChangeEvent; id <= kMouseWheelEvent; ++id) events_.RegisterEvent(id);
    network_ = std::make_unique<NetworkModel>(*this, hooks_.net);
}

RemoteControlModel::~RemoteControlModel() {
    // The network model refers back to this object, so it goes first, while the events and the
    // state are still usable.
    network_.reset();
    events_.Close();
}

bool RemoteControlModel::AllowRemoteControl() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return allowed_;
}

UID RemoteControlModel::Controller() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return controller_;
}

// Changes the field alone: no event is fired and no state is broadcast.
void RemoteControlModel::ClearController() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    controller_ = UID();
}

void RemoteControlModel::OnStateChanged(bool allowed, const UID& controller) {
    RemoteControlStateChangeEvent e;
    e.allowed = allowed;
    e.controller = controller;
    events_.Fire(kStateChangeEvent, &e);
}

// Listeners are called after the lock is released, so one that waits for another thread cannot
// block that thread on lock_. They get the values passed in, not a second reading of the fields.
void RemoteControlModel::SetState(bool allowed, const UID& controller) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        allowed_ = allowed;
        controller_ = controller;
    }
    OnStateChanged(allowed, controller);
}

void RemoteControlModel::SendOne(Event event, const UID& to) {
    AppSharePack::RemoteBatch data;
    network_->FillFeedHeader(data);
    data.events.push_back(std::move(event));
    network_->SendData(std::move(data), to, true);
}

void RemoteControlModel::SetConfirmationOwner(std::function<void*()> owner) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    confirmationOwner_ = std::move(owner);
}

// Returns a copy, so the lookup can run on another thread while a box is open without lock_ being
// held.
std::function<void*()> RemoteControlModel::p_ConfirmationOwner() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return confirmationOwner_;
}

// Sends a request and changes no state here: the viewer counts as controller only once the
// sharer's state naming him arrives in ProcessEvent.
void RemoteControlModel::RequestRemoteControl() {
    if (IsSharer() || IsController()) return;
    zumiLog("RemoteControlModel Send RequestRemoteControl", 2);
    if (!ZumiRuntimeSettings::Instance().showTakeRemoteControlConfirmation) {
        network_->RequestRemoteControl();
        return;
    }
    std::weak_ptr<RemoteControlModel> weak = weak_from_this();
    // Posted even with no delay, because the box waits for an answer and the caller must not. The
    // locked pointer inside the task keeps the model alive while the box is open.
    hooks_.after(0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool ok = self->hooks_.confirm(
            tr("Take Remote Control", "[take_remote_control_title] Take remote control title"),
            tr("Remote operations involving scanning, image acquisition, radiation emission, and mechanical movement "
               "pose safety risks.\n\nThese operations must be performed by qualified on-site technologists or other "
               "professional staff.\n\nPress OK to confirm take remote control.",
               "[take_remote_control_confirmation] Take remote control confirmation"),
            zplat::kBoxOkCancel | zplat::kBoxIconWarning | zplat::kBoxForeground, self->p_ConfirmationOwner());
        if (ok) self->network_->RequestRemoteControl();
    });
}

void RemoteControlModel::OnKeyEvent(uint16_t modifiers, uint16_t key, uint8_t keyUp, const std::string& text) {
    if (!IsController()) return;
    SendOne(control_code_t{modifiers, key, keyUp, text}, owner_);
}

void RemoteControlModel::SendMouseEvent(Event event) {
    if (!IsController()) return;
    // The number logged is the position in the Event variant, not the wire opcode: a press shows
    // as 4, a wheel event as 7.
    zumiLog((ZumiFormat("RemoteControlModel: mouse event %1% to the sharer") % event.index()).str(), 2);
    SendOne(std::move(event), owner_);
}

// Sends at most one move per interval and keeps the newest position in between. With a move sent
// at 1000 ms, one at 1010 is stored and a task set for 20 ms later; one at 1020 only replaces the
// stored position; at 1030 the task sends the position from 1020.
void RemoteControlModel::OnMouseMove(int32_t x, int32_t y, uint16_t modifiers, uint16_t buttons) {
    if (!IsController()) return;
    const uint64_t now = hooks_.nowMs();
    std::unique_lock<std::recursive_mutex> g(lock_);
    // The second condition covers a clock reading earlier than the last send: the move then goes
    // out at once instead of waiting for the clock to catch up. It also keeps the delay below
    // between 1 and 30 ms.
    if (now < lastMoveMs_ + kMouseMoveIntervalMs && now >= lastMoveMs_) {
        // The latest position waits for the end of the interval.
        pendingMove_ = mouse_t{x, y, modifiers, buttons};
        if (movePending_) return;
        movePending_ = true;
        const uint64_t delay = lastMoveMs_ + kMouseMoveIntervalMs - now;
        g.unlock();
        std::weak_ptr<RemoteControlModel> weak = weak_from_this();
        hooks_.after(delay, [weak] {
            auto self = weak.lock();
            if (!self) return;
            mouse_t move;
            {
                std::lock_guard<std::recursive_mutex> h(self->lock_);
                // A cleared flag means that a later move was sent directly before this task ran,
                // so the stored position is stale and must not follow it.
                if (!self->movePending_) return;
                self->movePending_ = false;
                move = self->pendingMove_;
            }
            // Going through the whole method again repeats the controller check, as control may
            // have been lost during the wait, and a task that ran early simply waits once more.
            self->OnMouseMove(move.x, move.y, move.modifiers, move.buttons);
        });
        return;
    }
    // Also cancels a task still queued, since this position is newer than the stored one.
    movePending_ = false;
    lastMoveMs_ = now;
    g.unlock();
    SendOne(mouse_t{x, y, modifiers, buttons}, owner_);
}

void RemoteControlModel::SetAllowRemoteControl(bool allow) {
    if (!IsSharer()) return;
    // Only withdrawing permission can ask first; granting it takes effect at once.
    if (allow || !ZumiRuntimeSettings::Instance().showDisallowRemoteControlConfirmation) {
        ApplyAllow(allow);
        return;
    }
    std::weak_ptr<RemoteControlModel> weak = weak_from_this();
    hooks_.after(0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool ok = self->hooks_.confirm(
            tr("Disallow Remote Control", "[disallow_remote_control_title] Disallow remote control title"),
            tr("Remote operations involving scanning, image acquisition, radiation emission, and mechanical movement "
               "pose safety risks.\n\nThese operations must be performed by qualified on-site technologists or other "
               "professional staff.\n\nPress OK to confirm disallowing remote control.",
               "[disallow_remote_control_confirmation] Disallow remote control confirmation"),
            // Above every window, other programs' included: the sharer must answer it before
            // anything else happens on the shared screen.
            zplat::kBoxOkCancel | zplat::kBoxIconWarning | zplat::kBoxSystemModal | zplat::kBoxForeground,
            self->p_ConfirmationOwner());
        if (ok) self->ApplyAllow(false);
    });
}

void RemoteControlModel::EnforceDisallow() {
    if (IsSharer()) ApplyAllow(false);
}

// Disallowing also takes control away from its holder, while allowing leaves the controller as he
// was. The fields must be set before BroadcastState, which is passed no state of its own.
void RemoteControlModel::ApplyAllow(bool allow) {
    UID controller;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        allowed_ = allow;
        if (!allow) controller_ = UID();
        controller = controller_;
    }
    network_->BroadcastState();
    OnStateChanged(allow, controller);
}

// Sorts an event into controller input, a control action or a sharer's state, and checks the
// sender separately for each. Null and text events match none of them and have no effect.
void RemoteControlModel::ProcessEvent(const Event& event, const UID& sender) {
    const int input = std::visit(
        [](const auto& e) -> int {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, control_code_t>) return kKeyEvent;
            else if constexpr (std::is_same_v<T, mouse_t>) return kMouseMoveEvent;
            else if constexpr (std::is_same_v<T, mouse_press_t>) return kMousePressEvent;
            else if constexpr (std::is_same_v<T, mouse_release_t>) return kMouseReleaseEvent;
            else if constexpr (std::is_same_v<T, mouse_dbclick_t>) return kMouseDbClickEvent;
            else if constexpr (std::is_same_v<T, mouse_wheel_t>) return kMouseWheelEvent;
            else return 0;
        },
        event);
    // Zero can mark "not input" because the event ids start at 2. The null check matters when
    // nobody controls: controller and sender would both be null and compare equal. allowed_ is not
    // consulted, so withdrawing permission has to clear the controller, as ApplyAllow does.
    if (input) {
        // Only the controller's input reaches the sharer's injection.
        if (!IsSharer() || Controller() != sender || sender.IsNull()) return;
        RemoteInputEvent e(input, event, sender);
        events_.Fire(input, &e);
        return;
    }
    if (const auto* action = std::get_if<action_t>(&event)) {
        if (!IsSharer()) return;
        bool allowed;
        UID controller;
        {
            // Both fields are read under one lock, so the decision below rests on a matching pair.
            std::lock_guard<std::recursive_mutex> g(lock_);
            allowed = allowed_;
            controller = controller_;
        }
        switch (action->code) {
            case 0:
                zumiLog((ZumiFormat("RemoteEventProcessor allowRemoteControl:%1% currentRemoter:%2% requester:%3%") %
                         allowed % controller.ToString() % sender.ToString())
                            .str(),
                        2);
                // With control allowed and nobody holding it, A's request is granted; B asking
                // while A holds it gets code 1 back; A asking again matches neither branch, so
                // nothing is sent.
                if (!allowed || (!controller.IsNull() && controller != sender)) {
                    SendOne(action_t{1}, sender);
                } else if (controller != sender) {
                    // The state is set first so that the broadcast can carry the new controller.
                    // The requester gets no separate reply to a grant and learns of it from the
                    // state.
                    SetState(allowed, sender);
                    network_->BroadcastState();
                }
                return;
            case 2:
                // Only the holder can release control. Without the null check, a null sender would
                // match a free share and set off a pointless event and broadcast.
                if (controller == sender && !sender.IsNull()) {
                    SetState(allowed, UID());
                    network_->BroadcastState();
                }
                return;
            case 3:
                // The state is sent only to users the network model lists; a request from anyone
                // else goes unanswered.
                if (network_->Users().count(sender)) network_->SendState(sender);
                return;
            default: return;
        }
    }
    if (const auto* state = std::get_if<remoteStateEvent_t>(&event)) {
        // A viewer follows the sharer's state and nobody else's.
        if (IsSharer() || sender != owner_) return;
        // Fires the local event but broadcasts nothing, so a viewer does not echo the state. If
        // the controller named is the local user, his input starts to be sent from here on.
        SetState(state->allowed, state->controller);
    }
}

}  // namespace zmt::appshare::remote

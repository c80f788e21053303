#pragma once
// One shared feed's remote-control state (whether the sharer allows it, who holds it) and the
// protocol around it. On the sharer's side it answers requests, broadcasts the state and
// publishes the controller's input for injection; on a viewer's side it asks for control,
// sends the local input while holding it and follows the sharer's state.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/AppShare/RemoteControlNetworkModel.h"
#include "Tools/Events/ZumiCallbackEvent.h"

namespace zmt::appshare::remote {

enum RemoteControlEventId : int {
    kStateChangeEvent = 2,
    kKeyEvent = 3,
    kMouseMoveEvent = 4,
    kMousePressEvent = 5,
    kMouseReleaseEvent = 6,
    kMouseDbClickEvent = 7,
    kMouseWheelEvent = 8,
};

struct RemoteControlStateChangeEvent : ZumiCallbackEvent {
    int GetType() const override { return kStateChangeEvent; }
    bool allowed = false;
    UID controller;
};
// The controller's input, for the sharer's injection: id 3 to 8 with the received event.
// The sender is the controller when the event was received; the sharer checks him again when
// the event is replayed, since control may have moved on meanwhile.
struct RemoteInputEvent : ZumiCallbackEvent {
    explicit RemoteInputEvent(int id, Event e, UID from = UID()) : type(id), event(std::move(e)), sender(from) {}
    int GetType() const override { return type; }
    int type;
    Event event;
    UID sender;
};

class RemoteControlModel : public NetworkModelOwner, public std::enable_shared_from_this<RemoteControlModel> {
public:
    struct Hooks {
        std::function<uint64_t()> nowMs;
        // Runs the task after the delay, off the caller's thread (the deferred moves and the
        // confirmations).
        std::function<void(uint64_t delayMs, std::function<void()>)> after;
        // A confirmation box with the flag word of Platform/MessageBox.h, standing over the
        // window `owner` finds (empty or null: none; looked up on the UI thread): true for OK.
        std::function<bool(const std::string& caption, const std::string& text, unsigned flags,
                           const std::function<void*()>& owner)>
            confirm;
        NetworkModel::Links net = NetworkModel::DefaultLinks();
        // The local user (tests run several in one process).
        std::function<UID()> self;
    };
    static Hooks DefaultHooks();
    static constexpr uint64_t kMouseMoveIntervalMs = 30;

    static std::shared_ptr<RemoteControlModel> Create(const UID& owner, uint8_t feedIndex, Hooks hooks = DefaultHooks());
    ~RemoteControlModel() override;

    // The window the confirmations stand over: the one showing the share to a viewer, the
    // sharer's tool bar to the sharer. The lookup runs on the UI thread as a box is made.
    void SetConfirmationOwner(std::function<void*()> owner);
    void RequestRemoteControl();
    void OnKeyEvent(uint16_t modifiers, uint16_t key, uint8_t keyUp, const std::string& text);
    void OnMouseMove(int32_t x, int32_t y, uint16_t modifiers, uint16_t buttons);
    // A button, double click or wheel event of the local controller, sent to the sharer at once;
    // nothing while someone else (or nobody) controls.
    void SendMouseEvent(Event event);
    void SetAllowRemoteControl(bool allow);
    // The sharer's policy forbids remote control: applied and broadcast without asking, since
    // a cancelled confirmation would leave the share open against the policy.
    void EnforceDisallow();
    void SetState(bool allowed, const UID& controller);
    ZumiCallbackEventSource& Events() { return events_; }
    NetworkModel& Network() { return *network_; }

    // NetworkModelOwner
    UID Self() override { return hooks_.self(); }
    UID FeedOwner() override { return owner_; }
    uint8_t FeedIndex() override { return feedIndex_; }
    bool AllowRemoteControl() override;
    UID Controller() override;
    void ClearController() override;
    void OnStateChanged(bool allowed, const UID& controller) override;
    void ProcessEvent(const Event& event, const UID& sender) override;

private:
    RemoteControlModel(const UID& owner, uint8_t feedIndex, Hooks hooks);
    bool IsSharer() { return owner_ == Self(); }
    bool IsController() { return !Self().IsNull() && Controller() == Self(); }
    void ApplyAllow(bool allow);
    std::function<void*()> p_ConfirmationOwner();
    void SendOne(Event event, const UID& to);

    UID owner_;
    uint8_t feedIndex_;
    Hooks hooks_;
    ZumiCallbackEventSource events_;
    std::recursive_mutex lock_;
    std::function<void*()> confirmationOwner_;  // under lock_
    bool allowed_ = true;
    UID controller_;
    uint64_t lastMoveMs_ = 0;
    bool movePending_ = false;
    mouse_t pendingMove_;
    std::unique_ptr<NetworkModel> network_;
};

}  // namespace zmt::appshare::remote

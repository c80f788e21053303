#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the session bus) in
// place of the Windows toast kit. The client lives on one thread that runs a Qt event loop
// (the Qt thread) and is used only there; its callbacks run there too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zplat {

struct DesktopNotification {
    std::string appName = "Zumi";
    // The summary line; never markup.
    std::string title;
    // Plain text; the client escapes it when the server reads markup.
    std::string body;
    // A local picture file, sent as the "image-path" hint.
    std::string imagePath;
    // (key, label) pairs: "default" is a click on the body, other keys are buttons.
    std::vector<std::pair<std::string, std::string>> actions;
    bool suppressSound = false;
    // 0 low, 1 normal, 2 critical (stays until the user acts).
    uint8_t urgency = 1;
    // -1 the server's default, 0 never.
    int32_t expireTimeoutMs = -1;
};

class DesktopNotificationClient {
public:
    // Callbacks of the server's signals for notifications this client raised.
    struct Handlers {
        std::function<void(uint32_t id, const std::string& actionKey)> actionInvoked;
        // reason: 1 expired, 2 dismissed by the user, 3 closed by a call, 4 undefined.
        std::function<void(uint32_t id, uint32_t reason)> closed;
    };

    explicit DesktopNotificationClient(Handlers handlers);
    ~DesktopNotificationClient();
    DesktopNotificationClient(const DesktopNotificationClient&) = delete;
    DesktopNotificationClient& operator=(const DesktopNotificationClient&) = delete;

    // Asks the server for its capabilities, waiting at most `limit`. False when no server
    // answers (no session bus, no server); the client then raises nothing.
    bool Connect(std::chrono::milliseconds limit);
    bool Connected() const;
    // "actions", "body-markup", ... as the server listed them.
    bool HasCapability(const std::string& name) const;
    // The server's unique bus name when it answered: a restarted server has another, and the
    // ids of the old one mean nothing to it.
    const std::string& ServerOwner() const { return owner_; }

    // Shows (or, with replacesId, replaces) a notification, waiting at most `limit` for the
    // server's answer. Returns the server's id, 0 when it refused or did not answer.
    uint32_t Notify(const DesktopNotification& notification, uint32_t replacesId,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    // Takes a notification away; the server then reports it closed. Returns at once.
    void Close(uint32_t id);

private:
    class Receiver;
    std::unique_ptr<Receiver> receiver_;
    std::set<std::string> capabilities_;
    std::string owner_;
    // The client's own connection to the session bus (by its name), made by Connect.
    std::string busName_;
    bool connected_ = false;
};

}  // namespace zplat

#pragma once
// A desktop notification as its producers describe it, the work its clicks run, and the one
// service that shows it. Producers anywhere in the client fill a record and hand it to
// zumiUI::AddNotificationUI from any thread; the UI registers the service while it runs.
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

// One piece of work run when a notification or one of its buttons is clicked. Held by
// std::shared_ptr; an action never changes after it was made.
class CNotificationAction {
public:
    virtual ~CNotificationAction() = default;
    // notificationId: the notification that carried the action.
    virtual void Execute(const std::string& notificationId) = 0;
    // The value of its "action" key.
    virtual std::string GetActionName() const = 0;
    // {"action": name} plus the action's own fields.
    virtual Json::Value ToJson() const;
};

class CNotificationActionList {
public:
    std::vector<std::shared_ptr<CNotificationAction>> actions;
    // Set by the service to the notification that carries the list.
    std::string notificationId;
    // The account signed in when the notification was raised; the service fills it when
    // the producer left it empty. Clicks never run another account's list.
    std::string ownerAccount;
    // The notification stays after its actions ran.
    bool persistAfterClick = false;

    // Execute(notificationId) on every action, in order.
    void ExecuteAll() const;

    // The JSON form, compact, keys in ascending order: "notification_id", "zumi_id",
    // "persist_after_click" ("true" or "false") and, when there are actions, "action_list".
    std::string Serialize() const;
    // The reverse. Text that is not JSON gives a list without actions, ids or persistence;
    // actions that are not read back are left out.
    static CNotificationActionList Parse(const std::string& text);
};

struct notificationUIButton_t {
    std::string label;
    std::shared_ptr<CNotificationActionList> actions = std::make_shared<CNotificationActionList>();
};

struct notificationUIItemInfo_t {
    // Non-zero: groups the notification under a header of this id.
    int headerId = 0;
    std::string headerTitle;
    std::shared_ptr<CNotificationActionList> headerActions = std::make_shared<CNotificationActionList>();
    // No sound of the desktop's own (the client plays its alerts itself).
    bool silent = false;
    // Set by the service.
    std::string notificationId;
    std::string title;
    // Line breaks allowed.
    std::string text;
    // A local picture shown with the text.
    std::string imagePath;
    std::vector<notificationUIButton_t> buttons;
    std::shared_ptr<CNotificationActionList> clickActions = std::make_shared<CNotificationActionList>();
    // The client's own popup shows its close button.
    bool showCloseButton = false;
    // Seconds on screen: below 1 it stays until the user acts; a popup closes itself after
    // this many seconds when above 0.
    int duration = -1;
    // Seconds after which the desktop's notification is taken away, when above 0.
    int expiration = -1;
    // 0 or 1: the desktop's notification server when one answers; any other value (producers
    // use 2): always the client's own popup.
    int kind = 0;
    // Non-empty: the notifications of one key are one notice. One that comes while another of
    // its key is shown takes that one's place (and id) and counts it; once more than one came,
    // its text is countedText with "%1%" standing for how many (a contact's burst of missed
    // calls is one "5 missed calls").
    std::string mergeKey;
    std::string countedText;

    // Stores the id in the record and in every action list it holds.
    void SetNotificationId(const std::string& id);
    // Gives the record its own copies of its action lists (the actions stay shared), so a
    // list a producer used twice still reaches its own notification.
    void OwnActionLists();
};

// What a desktop banner shows of a notification's text: at most this many lines and bytes.
inline constexpr int kNotificationTextLines = 4;
inline constexpr size_t kNotificationTextBytes = 255;
// The text cut to what a banner shows, at a line end or a character boundary, ending in "…"
// when anything was cut; a text that fits is returned whole. Producers whose text carries what
// others sent (a contact request's message, a name) keep the whole text where the client shows
// it and hand the notification this.
std::string BoundNotificationText(std::string text);

// The service, as producers reach it.
class INotificationUIService {
public:
    virtual ~INotificationUIService() = default;
    // Shows the notification and returns its id at once (never empty).
    virtual std::string AddNotificationUI(notificationUIItemInfo_t info) = 0;
    // Replaces the content of a shown notification; an unknown id is ignored. Returns at once.
    virtual void UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info) = 0;
    // Takes a notification away; an unknown id is ignored. Returns at once.
    virtual void RemoveNotificationUI(const std::string& id) = 0;
};

namespace zumiUI {

// The running service, registered by the UI while it runs (held weakly).
void SetNotificationUIService(std::weak_ptr<INotificationUIService> service);
std::shared_ptr<INotificationUIService> NotificationUIService();

// Through the running service. Without one the call is skipped with one log line and Add
// returns the empty string.
std::string AddNotificationUI(notificationUIItemInfo_t info);
void UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info);
void RemoveNotificationUI(const std::string& id);

}  // namespace zumiUI

/*
 * Carries a notification from its producer to the running service, and turns its click work into
 * JSON and back. The zumiUI functions look the service up for the call at hand; add and update
 * shorten the text before that. A list runs its actions with the id stored in it, so
 * SetNotificationId has to come before ExecuteAll. The weakly held service is the shared state
 * here, guarded by a mutex.
 */
#include "UIAbstraction/NotificationUI.h"

#include <functional>
#include <mutex>
#include <utility>

#include <json/writer.h>

#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "UIAbstraction/NotificationActions.h"

// Lines are cut first, then bytes. In "a\nb\nc\nd\ne" the fourth line break is at index 7, so the
// result is "a\nb\nc\nd" plus the ellipsis.
std::string BoundNotificationText(std::string text) {
    bool cut = false;
    size_t end = 0;
    for (int line = 1; (end = text.find('\n', end)) != std::string::npos; ++line, ++end)
        if (line == kNotificationTextLines) {
            text.resize(end);
            cut = true;
            break;
        }
    constexpr char kEllipsis[] = "\u2026";
    if (text.size() > kNotificationTextBytes) {
        // sizeof counts the terminating zero, hence the - 1. The ellipsis takes 3 bytes in UTF-8,
        // so a 300-byte line keeps at most 252 bytes and ends within 255.
        Utf8CutAtCharacter(text, kNotificationTextBytes - (sizeof kEllipsis - 1));
        cut = true;
    }
    if (cut) text += kEllipsis;
    return text;
}

Json::Value CNotificationAction::ToJson() const {
    Json::Value value(Json::objectValue);
    value["action"] = GetActionName();
    return value;
}

void CNotificationActionList::ExecuteAll() const {
    for (const auto& action : actions)
        if (action) action->Execute(notificationId);
}

std::string CNotificationActionList::Serialize() const {
    Json::Value root(Json::objectValue);
    root["notification_id"] = notificationId;
    root["zumi_id"] = ownerAccount;
    root["persist_after_click"] = persistAfterClick ? "true" : "false";
    for (const auto& action : actions)
        if (action) root["action_list"].append(action->ToJson());
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

CNotificationActionList CNotificationActionList::Parse(const std::string& text) {
    CNotificationActionList list;
    Json::Value root;
    // The object check must precede the lookups below: jsoncpp's operator[] with a string key
    // fails on an array or a number.
    if (!zplat::ParseJson(text, root) || !root.isObject()) return list;
    const auto text_of = [&root](const char* key) {
        const Json::Value& v = root[key];
        // The type check keeps asString from converting: a numeric id 7 reads as empty, not as
        // "7".
        return v.isString() ? v.asString() : std::string();
    };
    list.notificationId = text_of("notification_id");
    list.ownerAccount = text_of("zumi_id");
    const Json::Value& persist = root["persist_after_click"];
    list.persistAfterClick = (persist.isString() && persist.asString() == "true") || (persist.isBool() && persist.asBool());
    const Json::Value& elements = root["action_list"];
    if (elements.isArray() || elements.isObject())
        for (const Json::Value& element : elements)
            if (auto action = CreateNotificationAction(element)) list.actions.push_back(std::move(action));
    return list;
}

namespace {
// Passes the pointers themselves by reference, so f may replace a list as well as change it. A new
// list member of the record has to be added here.
void EachList(notificationUIItemInfo_t& info, const std::function<void(std::shared_ptr<CNotificationActionList>&)>& f) {
    f(info.headerActions);
    f(info.clickActions);
    for (notificationUIButton_t& button : info.buttons) f(button.actions);
}
}  // namespace

// Writes through the shared pointers. If two records share one list, the later id wins and a click
// on the first notification would pass the second's id; OwnActionLists, called first, prevents
// that.
void notificationUIItemInfo_t::SetNotificationId(const std::string& id) {
    notificationId = id;
    EachList(*this, [&id](std::shared_ptr<CNotificationActionList>& list) {
        if (list) list->notificationId = id;
    });
}

void notificationUIItemInfo_t::OwnActionLists() {
    EachList(*this, [](std::shared_ptr<CNotificationActionList>& list) {
        // A null list becomes an empty one.
        list = list ? std::make_shared<CNotificationActionList>(*list) : std::make_shared<CNotificationActionList>();
    });
}

namespace zumiUI {
namespace {
std::mutex gServiceLock;
std::weak_ptr<INotificationUIService> gService;

std::shared_ptr<INotificationUIService> ServiceOrLog(const char* call) {
    auto service = NotificationUIService();
    if (!service) zumiLog(std::string("zumiUI::") + call + ": no notification service runs, skipped", 1);
    return service;
}
}  // namespace

void SetNotificationUIService(std::weak_ptr<INotificationUIService> service) {
    std::lock_guard<std::mutex> g(gServiceLock);
    gService = std::move(service);
}

std::shared_ptr<INotificationUIService> NotificationUIService() {
    std::lock_guard<std::mutex> g(gServiceLock);
    // Null when none was registered or the service is gone. The returned pointer keeps it alive
    // during a call, which runs outside the mutex.
    return gService.lock();
}

std::string AddNotificationUI(notificationUIItemInfo_t info) {
    info.text = BoundNotificationText(std::move(info.text));
    auto service = ServiceOrLog("AddNotificationUI");
    return service ? service->AddNotificationUI(std::move(info)) : std::string();
}

void UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info) {
    info.text = BoundNotificationText(std::move(info.text));
    if (auto service = ServiceOrLog("UpdateNotificationUI")) service->UpdateNotificationUI(id, std::move(info));
}

void RemoveNotificationUI(const std::string& id) {
    if (auto service = ServiceOrLog("RemoveNotificationUI")) service->RemoveNotificationUI(id);
}

}  // namespace zumiUI

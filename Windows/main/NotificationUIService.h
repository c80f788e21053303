#pragma once
// The one place through which the client shows a desktop notification: on the desktop's
// notification server (org.freedesktop.Notifications) when one answers at start and the
// record allows it, else as the client's own popup stacked at the bottom right of the
// primary screen. Producers call from any thread; everything else runs on the Qt thread.
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/Service/ZumiService.h"
#include "UIAbstraction/NotificationUI.h"

class NotificationPopUp;
class QObject;
namespace zplat {
class DesktopNotificationClient;
}

class NotificationUIService : public ZumiService<NotificationUIService>, public INotificationUIService {
    friend class ZumiService<NotificationUIService>;

public:
    ~NotificationUIService() override;

    // Popup ids are "zumi" and a number; ids on the notification server's road are braced
    // upper-case GUIDs. The record's work is posted to the Qt thread in call order.
    std::string AddNotificationUI(notificationUIItemInfo_t info) override;
    void UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info) override;
    void RemoveNotificationUI(const std::string& id) override;

    // Qt thread: shows what was held back and stacks the popups. Does nothing while held.
    void RefreshNotifications();
    // Qt thread: closes every popup (sign-out).
    void CloseAllPopups();

    // Set while the client is locked: nothing is shown, popups are created hidden.
    std::atomic<bool> hold{false};

    // Decided once, at construction: a notification server answered.
    bool ToastMode() const { return toastMode_; }

    void OnStop() override;

    // Qt thread: the popup of an id (null for none), the popups from the bottom up, and
    // whether an id is held.
    NotificationPopUp* Popup(const std::string& id) const;
    std::vector<NotificationPopUp*> StackedPopups() const;
    bool Holds(const std::string& id) const;

    // How long start waits for the notification server's first answer.
    static constexpr int kServerWaitMs = 2000;

private:
    NotificationUIService();

    struct Entry {
        notificationUIItemInfo_t info;
        // Popup entries: the window and its place in the stack (also its identity).
        QPointer<NotificationPopUp> popup;
        int order = -1;
        // Server entries: the server's id once it accepted, and whether it waits for release.
        bool onServer = false;
        uint32_t serverId = 0;
        bool held = false;
        // How many notifications of its merge key it stands for.
        int merged = 1;
    };

    std::weak_ptr<NotificationUIService> Self();
    void p_Add(const std::string& id, notificationUIItemInfo_t info, bool popup);
    void p_CreatePopup(const std::string& id, const notificationUIItemInfo_t& info);
    void p_ShowOnServer(const std::string& id);
    void p_Update(const std::string& id, notificationUIItemInfo_t info);
    void p_Remove(const std::string& id);
    // A notification of a merge key that is shown: it takes the shown one's place.
    void p_Merge(const std::string& id, notificationUIItemInfo_t info, bool popup);
    // The entry of id goes: its merge key names nothing any more.
    void p_ForgetMergeKey(const std::string& id);
    void p_OnActionInvoked(uint32_t serverId, const std::string& key);
    void p_OnEarlierActionInvoked(uint32_t serverId, const std::string& key);
    void p_OnClosed(uint32_t serverId);
    void p_Stack();
    // The record names work the notification server cannot report back.
    bool NeedsClicks(const notificationUIItemInfo_t& info) const;
    void Prepare(const std::string& id, notificationUIItemInfo_t& info) const;

    std::atomic<int> popupCounter_{0};
    bool toastMode_ = false;
    // Qt thread only.
    std::map<std::string, Entry> entries_;
    std::map<uint32_t, std::string> byServerId_;
    // The id shown for each merge key; producers add from any thread.
    std::mutex mergeLock_;
    std::map<std::string, std::string> mergeIds_;
    int nextOrder_ = 0;
    std::unique_ptr<zplat::DesktopNotificationClient> client_;
    QObject* context_ = nullptr;
};

// Runs a clicked list unless it belongs to another account than the signed-in one.
void RunNotificationActions(const CNotificationActionList& list);

#pragma once
// The client's icon in the desktop's notification area: the user's status as icon and
// tooltip, a menu (Open, Exit and, when an update waits, Restart) and a click that brings
// back the right window. The icon (QSystemTrayIcon: a StatusNotifierItem where a watcher
// runs, XEmbed otherwise) lives on the Qt thread and every change is posted there in call
// order; its commands run in order on the tray's own worker, never on the Qt thread, since
// they wait for the welcome machine, which may itself wait for the Qt thread. Balloons are
// notifications of the notification service, each with its own click target.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
namespace zmt::dispatch::internal {
class sequential_queue;
}

// What the tray asks of subsystems that register themselves later, besides what the main
// window and the background worker already ask (the local video window, the meeting) and
// the updater. An empty entry is skipped with one log line.
struct TrayCollaborators : RegisteredHooks<TrayCollaborators> {
    // The address book's own presence (XmppAddressBook).
    std::function<void(int status)> setLocalPresence;
    // The local TCP API's connected client hears of the change.
    std::function<void(int status)> notifyApiStatusChange;
    // The required-update dialog: true when it runs (it is then made visible); the check
    // that runs it before an exit when the running version is too old.
    std::function<bool()> revealRequiredUpdate;
    std::function<void()> runRequiredUpdateBeforeExit;

    ZUMI_SLOTS(TrayCollaborators, setLocalPresence, notifyApiStatusChange, revealRequiredUpdate,
               runRequiredUpdateBeforeExit)
};

class ZumiSystemTray : public ZumiSystemTrayInterface, public ZumiService<ZumiSystemTray> {
    friend class ZumiService<ZumiSystemTray>;

public:
    ~ZumiSystemTray() override;

    bool SetTooltipText(const std::string& text) override;
    void ShowBalloon(const std::string& text) override;
    bool SetIcon(int iconResource) override;
    void SetStatus(int localStatus) override;
    bool IconShown() const override;

    // A chat message arrived; a click opens the chat with the account. The third argument
    // is not read.
    void ShowChatBalloon(const std::string& account, const std::string& displayName, const std::string& unused = {});
    // A contact came online; a click opens the chat with the account.
    void ShowOnlineBalloon(const std::string& account);

    // Creates the icon on the Qt thread, waits for it and registers the tray.
    void StartWorker();
    void OnStop() override;

    // The commands of the icon and its menu; they run on the tray's worker.
    void OpenFromTray();
    void Exit();
    void Restart();

    // The tooltip's longest text in characters; a longer one is shortened, never refused.
    static constexpr int kMaxTooltip = 127;
    // Longest balloon title and text in bytes.
    static constexpr size_t kMaxBalloonTitle = 63;
    static constexpr size_t kMaxBalloonText = 255;
    // A tray command that keeps the tray's queue longer than this is reported by the
    // watchdog, with every thread's brackets.
    static constexpr int kCommandLimitMs = 6000;

    // Qt thread (tests): what the icon shows and offers.
    QString ToolTip() const;
    int IconResource() const { return iconResource_; }
    QMenu* Menu() const { return menu_; }
    QSystemTrayIcon* Icon() const { return icon_; }

private:
    ZumiSystemTray();
    std::weak_ptr<ZumiSystemTray> Self();
    // Posts a command to the worker.
    void Command(const char* name, void (ZumiSystemTray::*command)());
    // Qt thread: the menu's texts and the Restart item, rebuilt before each showing.
    void p_LocalizeMenu();
    void p_SetIcon(int iconResource);
    void ShowInfoBalloon(std::string title, const std::string& text, const std::string& chatAccount);

    std::atomic<bool> enabled_{true};
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> worker_;
    // Qt thread only.
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* open_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* restart_ = nullptr;
    int iconResource_ = kTrayIconOffline;
};

// The tooltip as the icon shows it: "Zumi: " + text, line breaks as "\n", shortened to
// ZumiSystemTray::kMaxTooltip characters.
QString TrayToolTip(const std::string& text);
// A balloon title cut to 60 bytes and "..." when it has more than 63, at a character boundary.
std::string TrayBalloonTitle(std::string title);

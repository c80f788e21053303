#pragma once
// What the main window asks of subsystems that register themselves later: its pages (chats,
// contacts, recent calls, settings, clinic dashboard), the address book's names of the
// signed-in user, the clinic platforms, the more-options menu, the local video window, the
// account web pages and the meeting window. An empty entry is skipped with one log line; a
// page without a factory shows a plain "not in this build" label instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ApplicationLayer/AddressBook/AddressBookWatch.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

class QAbstractItemModel;
class QMenu;
class QObject;
class QPushButton;
class QWidget;
namespace Clinic {
struct Platform;
}

// Interfaces a page widget may offer besides being a widget (found with dynamic_cast).
class IChatsPage {
public:
    virtual ~IChatsPage() = default;
    // One chat of the recent-chat list: its unread count and the time of that count.
    virtual void UpdateRecentChatUnreadCount(const std::string& account, bool isGroup, int count, uint64_t time) = 0;
    virtual void ResyncSingleChat(const std::string& bareChat) = 0;
    virtual void UpdateRecentChatIsArchived(const std::string& chatId, bool isGroup, bool archived) = 0;
    virtual void StartChat(const std::string& bareJid, bool setActive) = 0;
    virtual void SetForeground() = 0;
    // Each time the main window is shown: the group chat limit warning, when it applies.
    virtual void ShowGroupChatLimitWarning() = 0;
};

class IContactsPage {
public:
    virtual ~IContactsPage() = default;
    virtual int PendingContactRequests() = 0;
    // The page calls back with true for a newly received request, with false when requests
    // were answered or the address book was loaded.
    virtual void SetContactRequestsChanged(std::function<void(bool newRequest)> onChange) = 0;
};

class IClinicPage {
public:
    virtual ~IClinicPage() = default;
    // The clinic alert bar and its "Dismiss" button: the dashboard shows the bar when a
    // patient enters the waiting room and hides it when the alerts are acknowledged.
    virtual void AttachAlertBar(QWidget* bar, QPushButton* dismiss) = 0;
    virtual void AcknowledgeAlerts() = 0;
    virtual void DidLogin(std::shared_ptr<Clinic::Platform> platform) = 0;
    virtual void FetchVisits(const std::string& platformName) = 0;
};

struct MainWindowCollaborators : RegisteredHooks<MainWindowCollaborators> {
    // Makes the page as a child of parent; null when it cannot.
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    PageFactory chats, contacts, recentCalls, settings, clinic;
    // First and last name of an account, from the address book.
    std::function<std::pair<std::string, std::string>(const std::string& account)> contactNames;
    // Number of clinic platforms the user is signed in to.
    std::function<int()> clinicPlatformCount;
    // The more-options menu, built anew for each opening.
    std::function<QMenu*(QWidget* parent)> moreOptionsMenu;
    // Brings the local video window to the foreground; called off the Qt thread.
    std::function<void()> openMyVideo;
    // Qt thread: closes and releases the meeting window, if one exists.
    std::function<void()> closeMeetingWindow;
    // The signed-in user's presence as the address book keeps it (1 online, 4 in a call).
    std::function<int()> localPresence;
    // The address book's changes of an account's status (local presence) and names, reported
    // on the address book's threads until the returned handle is released (null: none come).
    using ContactChanges = AddressBookWatchCallbacks;
    std::function<std::shared_ptr<void>(ContactChanges)> watchContacts;
    // Qt thread: the one flat list of the address book's contacts (rows hold shared contact
    // records), made once per main window with that window as its owner; the chats page's
    // search reads it through ZumiMainWindow::ContactsList.
    std::function<QAbstractItemModel*(QObject* owner)> contactsListModel;
    // Qt thread: the keyboard shortcuts every main window carries.
    std::function<void(QWidget* window)> installShortcuts;
    // Any thread: the address book, that is the main window on its Contacts page, once the
    // sign-in has finished and the privacy terms are accepted (nothing otherwise).
    std::function<void()> openAddressBook;

    ZUMI_SLOTS(MainWindowCollaborators, chats, contacts, recentCalls, settings, clinic, contactNames,
               clinicPlatformCount, moreOptionsMenu, openMyVideo, closeMeetingWindow,
               localPresence, watchContacts, contactsListModel, installShortcuts, openAddressBook)
};

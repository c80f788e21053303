#pragma once
// The test build's watchers of the main window's pages: each logs what the process tests read
// (rows, positions where a pointer reaches a control) after each change and saves the window's
// picture where a test asks for one. Qt thread only, once the page is shown.
#include <functional>
#include <string>

class ChatMain;
class QObject;
class QAbstractItemModel;
class QTimer;
class QWidget;
class AddressBookWidget;
class ZumiMainWindow;

// The recent rows, the open conversation, reactions, rooms, the search and the new-group flow.
void WatchChatsPageForTest(ZumiMainWindow* window, ChatMain* page);
// ZUMI_TEST_CHAT_TYPING: where the keyboard is, the page and sidebar entries, the open chat's
// title, the chats list's blank room, the chats search's and the Contacts page's rows, for
// whichever main window is current while `owner` lives.
void WatchChatTypingForTest(QObject* owner);
// ZUMI_TEST_CALL_WINDOWS: the chat with that contact opened, its call button and the dialing window.
void WatchCallWindowsForTest(ChatMain* page);
// ZUMI_TEST_VIDEO_WINDOWS: the call windows, their pictures and their call buttons.
void WatchVideoWindowsForTest(QObject* owner);
void WatchMeetingWindowForTest(QObject* owner);
void WatchJoinMeetingBoxForTest(QObject* owner);
// ZUMI_TEST_PARTICIPANTS: the meeting's Participants panel, its rows and buttons.
void WatchParticipantsPanelForTest(QObject* owner);
// ZUMI_TEST_MERGED_WINDOWS: the merged meeting windows of a remote-observer meeting.
void WatchMergedWindowsForTest(QObject* owner);
// ZUMI_TEST_MENUS: the open menus with their entries, and whether the set-up wizard shows.
void WatchMenusForTest(QObject* owner);
// ZUMI_TEST_SHARES: the viewer windows of shares, the sharer's frames and the region pickers.
void WatchAppSharesForTest(QObject* owner);
// ZUMI_TEST_WINDOWS: the visible top-level windows and the variables window's columns.
void WatchTopWindowsForTest(QObject* owner);
// ZUMI_TEST_POPUPS: the client's own notification popups, their texts and buttons.
void WatchNotificationPopupsForTest(QObject* owner);
// ZUMI_TEST_PIN: the visible windows and the PIN lock and set-PIN windows.
void WatchPinWindowsForTest(QObject* owner);
// ZUMI_TEST_AVSETUP: the Settings page's wizard entry and the set-up wizard's pages.
void WatchAVSetupForTest(QWidget* settingsPage);
// The same wizard line while `owner` lives, the entry's place only when a Settings page is given.
void WatchAVWizardForTest(QObject* owner, QWidget* settingsPage);
// The contacts tree and the Contacts entry's badge.
void WatchContactsPageForTest(ZumiMainWindow* window, AddressBookWidget* page);

// ZUMI_TEST_RECENT_CALLS: the Recent Calls entry, the page's rows (title, kind of call, colour,
// place) and its details' Call and Chat buttons.
void WatchRecentCallsForTest(ZumiMainWindow* window);

// ZUMI_TEST_CLINIC: the Clinic entry with its badge, the clinic page's search, error and
// rows (name as shown, new or seen, room, status, place).
void WatchClinicPageForTest(ZumiMainWindow* window);

// ZUMI_TEST_WELCOME: the welcome window's language, its language button and its texts.
void WatchWelcomeWindowForTest(QObject* owner);

// Every `ms`, while `owner` lives, logs what `line` gives when it differs from the last line
// logged; an empty line logs nothing.
void LogEachNewLineForTest(QObject* owner, int ms, std::function<std::string()> line);
// Starts `timer` again at each change of `model` (data, rows, layout, reset): a single-shot
// timer so gives one log line per burst of changes.
void RestartOnChangesForTest(const QAbstractItemModel* model, QTimer* timer);

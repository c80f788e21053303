/*
 * Opens the Contacts page, starts chats from a contact and shows the reminder about people who
 * have not registered. Window work is handed to the GUI thread through QtGUIThread. There is at
 * most one current reminder window, reached through gReminderWindow: ShowReminder posts its
 * creation first and its text second, and a further reminder reuses the window that is still open.
 */
#include "Windows/address_book/CAddressBookViewGUI.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <mutex>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ReminderWindow.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {
std::mutex gAddressBookViewLock;
std::shared_ptr<CAddressBookViewGUI> gAddressBookView;
// A QPointer turns null by itself when the window is destroyed, so the tests below never see a
// stale address.
QPointer<ReminderWindow> gReminderWindow;
}  // namespace

// The lock covers only the creation of the object, not Open. Later calls create nothing but still
// go on to Open, so they bring up the Contacts page again.
void CAddressBookViewGUI::Create() {
    bool created = false;
    {
        std::lock_guard<std::mutex> g(gAddressBookViewLock);
        if (!gAddressBookView) {
            gAddressBookView = std::make_shared<CAddressBookViewGUI>();
            created = true;
        }
    }
    if (!created && ZumiRuntimeSettings::Instance().noLaunchAddressBook) return;
    Open();
}

// Does nothing unless consent is given, launching is not disabled and the welcome machine reports
// a sign-in in this pass.
void CAddressBookViewGUI::Open() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    if (!rs.gdprAccepted || rs.noLaunchAddressBook) return;
    const auto machine = WelcomeStateMachine::Instance();
    if (!machine || !machine->signedInThisPass) return;
    QtGUIThread::SendEvent([] {
        // Consent is read again on the GUI thread, since it may have changed since the check
        // above.
        if (ZumiRuntimeSettings::Instance().gdprAccepted) ShowMainWindow(false);
        if (ZumiMainWindow* window = ZumiMainWindow::Current()) emit window->SetSelected(SidebarItemType::Contacts);
    });
}

// Without a model the answer is false, so the caller goes on as for a registered contact.
bool IsContactInvited(const std::string& accountName) {
    const auto model = CAddressBookModel::Instance();
    return model && model->GetStatus(accountName, GetDefaultUserDomain(), std::string()) == CONTACT_STATUS_INVITED;
}

std::string MakeNotRegisteredMessage(const std::string& name) {
    return name + " has not registered yet. Please remind him/her.";
}

// For ann and bob the result is the heading followed by the lines " - ann" and " - bob"; an empty
// list gives an empty string, without the heading.
std::string MakeNotRegisteredListMessage(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string text = "These users have not registered yet:";
    for (const std::string& name : names) text += "\n - " + name;
    return text;
}

// Relies on the two events running in the order posted: the text needs a window to go into. The
// text is captured by copy, as the caller's string may be gone by then.
void ShowReminder(const std::string& text) {
    QtGUIThread::PostEvent([] { CreateReminderWindow(); });
    QtGUIThread::PostEvent([text] { SetReminderMessage(text); });
}

ReminderWindow* CurrentReminderWindow() { return gReminderWindow.data(); }

void CreateReminderWindow() {
    if (!gReminderWindow) {
        auto* window = new ReminderWindow;
        gReminderWindow = window;
        // Centred in the screen area left free by taskbars: a 400 by 200 window in 1920 by 1040
        // lands at 760, 420. Without a primary screen it keeps its default position.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
        // The direct connection clears the pointer while the window is still closing, so the next
        // reminder builds a new window instead of raising this one.
        QObject::connect(window, &ReminderWindow::OnClose, window, [] { gReminderWindow = nullptr; },
                         Qt::DirectConnection);
        window->show();
    }
    gReminderWindow->activateWindow();
    gReminderWindow->raise();
}

void SetReminderMessage(const std::string& text) {
    // The window can be closed between the two posted events; the text is then dropped.
    if (!gReminderWindow) return;
    gReminderWindow->labMessage->setText(QString::fromStdString(text));
    gReminderWindow->btnClose->setAccessibleName(
        QString::fromStdString(::tr("Close Reminder", "[Screen reader] Close Reminder button")));
}

// With no main window a null page is passed on, which the other overload handles.
void StartChatWithContact(const std::string& accountName) {
    ZumiMainWindow* window = ZumiMainWindow::Current();
    StartChatWithContact(accountName, window ? window->Page<IChatsPage>(window->ChatsPage()) : nullptr);
}

void StartChatWithContact(const std::string& accountName, IChatsPage* chats) {
    // The chat goes to the lower-cased name; the model may hold the contact under the name as
    // the row passes it or lower-cased, and an invited contact under either gets no chat.
    std::string lower = accountName;
    // Only ASCII letters change, "Ann" to "ann"; the bytes of other UTF-8 characters stay intact
    // and the locale plays no part.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (IsContactInvited(accountName) || (lower != accountName && IsContactInvited(lower))) {
        ShowReminder(MakeNotRegisteredMessage(accountName));
        return;
    }
    // Tested after the invitation, so a reminder can appear even when there is no chats page.
    if (!ZumiPresentOrLogOnce(chats != nullptr, "StartChatWithContact: chats page")) return;
    chats->StartChat(lower + "@" + GetDefaultUserDomain(), true);
}

// Nobody callable always gives a reminder. If some are callable, one appears only when others are
// not registered, and with none of those nothing is shown. A single name gets the sentence form,
// two or more the list.
void RemindUnregisteredMeetingUsers(const std::vector<std::string>& callable,
                                    const std::vector<std::string>& notRegistered) {
    const std::string detail = notRegistered.size() == 1 ? MakeNotRegisteredMessage(notRegistered.front())
                                                         : MakeNotRegisteredListMessage(notRegistered);
    if (callable.empty())
        ShowReminder("No available user to start meeting.\n" + detail);
    else if (!notRegistered.empty())
        ShowReminder(detail);
}

// Does nothing when there is no main window or no contacts page of this type.
void ClearContactsSearch() {
    ZumiMainWindow* window = ZumiMainWindow::Current();
    if (!window) return;
    if (auto* page = window->Page<AddressBookWidget>(window->ContactsPage())) page->ClearSearch();
}

#pragma once
// How the rest of the program opens the address book (the main window with Contacts chosen),
// and how the contacts page starts chats and reminds the user of invited contacts who have
// not registered yet.
#include <memory>
#include <string>
#include <vector>

class ReminderWindow;

class CAddressBookViewGUI : public std::enable_shared_from_this<CAddressBookViewGUI> {
public:
    virtual ~CAddressBookViewGUI() = default;
    static void Create();
    static void Open();
};

bool IsContactInvited(const std::string& accountName);
std::string MakeNotRegisteredMessage(const std::string& name);
std::string MakeNotRegisteredListMessage(const std::vector<std::string>& names);
// Any thread: posts the window's creation and its text to the Qt thread.
void ShowReminder(const std::string& text);
// Qt thread.
void CreateReminderWindow();
void SetReminderMessage(const std::string& text);
ReminderWindow* CurrentReminderWindow();
class IChatsPage;
// An invited user gets a reminder; anyone else a one-to-one chat in the chats page (the main
// window's, unless one is given).
void StartChatWithContact(const std::string& accountName);
void StartChatWithContact(const std::string& accountName, IChatsPage* chats);
void RemindUnregisteredMeetingUsers(const std::vector<std::string>& callable,
                                    const std::vector<std::string>& notRegistered);
// Ends a search on the main window's contacts page, if there is one.
void ClearContactsSearch();

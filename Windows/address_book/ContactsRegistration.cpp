#include "Windows/address_book/ContactsRegistration.h"

#include <string>
#include <utility>

#include "ApplicationLayer/AddressBook/AddressBookWatch.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/address_book/AddContactWidget.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/address_book/ContactsListModel.h"
#include "Windows/main/MainWindowCollaborators.h"

void RegisterContactsPage() {
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    // The badge shows the user as the address book knows them and follows its changes.
    mainWindow.contactNames = [](const std::string& account) {
        const auto model = CAddressBookModel::Instance();
        if (!model) return std::pair<std::string, std::string>();
        const std::string server = UID::myself().IsNull() ? GetDefaultUserDomain() : UID::myself().server();
        return std::make_pair(model->GetFirstName(account, server), model->GetLastName(account, server));
    };
    mainWindow.watchContacts = [](AddressBookWatchCallbacks changes) {
        return WatchAddressBook(CAddressBookModel::Instance(), std::move(changes));
    };
    mainWindow.contacts = [](QWidget* parent) -> QWidget* {
        auto* page = new AddressBookWidget(parent);
        emit page->SetAddressbookModelObserver(GetAddressbookModelObserver());
        return page;
    };
    mainWindow.contactsListModel = [](QObject* owner) -> QAbstractItemModel* {
        auto* list = new ContactsListModel(owner);
        list->SetAddressbookModelObserver(GetAddressbookModelObserver());
        return list;
    };
    mainWindow.openAddressBook = [] { CAddressBookViewGUI::Create(); };
    MainWindowCollaborators::Set(mainWindow);
    ChatPaneHooks chatPane = ChatPaneHooks::Get();
    chatPane.environment.findPerson = [](QWidget* pane, const QString& text) -> QWidget* {
        return OpenAddContactWidget(pane, text);
    };
    ChatPaneHooks::Set(chatPane);
}

/*
 * Connects sessions and the address book through callbacks held in two shared tables, one for
 * incoming roster and presence events and one for what a session asks or orders. Each callback
 * looks up the address book or the contact model when it runs, not when it is registered, so
 * registration may come before either exists. While the instance is missing, events and orders are
 * dropped and questions get a default answer. In the other direction, the address book and the
 * directory reach the session through a function that asks for it anew.
 */
#include "ApplicationLayer/XMPP/Operations/xmppAddressBookLink.h"

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"

namespace XMPP {

void RegisterAddressBookLink() {
    // The table is copied, changed and set back whole, so entries registered by others keep their
    // values; until Set, the changes exist only in this local copy.
    VisitorServices services = VisitorServices::Get();
    services.onRoster = [](const RosterRecv& e) {
        if (auto book = XmppAddressBook::Instance()) book->OnReceiveRoster(e);
    };
    services.onRosterItem = [](const RosterItemRecv& e) {
        if (auto book = XmppAddressBook::Instance()) book->OnReceiveRosterItem(e);
    };
    services.onRosterPresence = [](const RosterPresenceRecv& e) {
        if (auto book = XmppAddressBook::Instance()) book->OnReceivePresence(e);
    };
    VisitorServices::Set(services);

    SessionHooks hooks = SessionHooks::Get();
    hooks.ownPresence = [] {
        auto book = XmppAddressBook::Instance();
        return book ? book->ChosenPresence() : PresenceKind::Available;
    };
    // After each roster download the status goes out again (the session sends nothing before).
    hooks.reannounceStatus = [] {
        if (auto book = XmppAddressBook::Instance()) book->SetMyStatus(book->MyStatus());
    };
    hooks.resetStatus = [] {
        if (auto book = XmppAddressBook::Instance()) book->ResetAllStatus();
    };
    hooks.isContact = [](const std::string& account, const std::string& server) {
        // With no model yet the answer is false, so everyone counts as a stranger.
        auto model = CAddressBookModel::Instance();
        return model && model->IsContact(account, server, true);
    };
    hooks.setContactAccepted = [](const std::string& account, const std::string& server) {
        if (auto model = CAddressBookModel::Instance()) model->OnUserSubscribed(account, server);
    };
    hooks.isContactAccepted = [](const std::string& account, const std::string& server) {
        auto model = CAddressBookModel::Instance();
        return model && model->IsContactAccepted(account, server);
    };
    // A contact that took the user off its list leaves the address book (and the server's roster).
    hooks.removeContact = [](const std::string& account, const std::string& server) {
        if (auto model = CAddressBookModel::Instance()) model->RemoveContact(account, server, false);
    };
    // At connect the own account is looked up in the directory unless the model knows it.
    hooks.checkOwnAccount = [](const std::string& account, const std::string& domain) {
        if (auto model = CAddressBookModel::Instance()) model->RequestContactInfoIfUnknown(account, domain);
    };
    SessionHooks::Set(hooks);
}

void StartAddressBookService() {
    // A second call keeps the running service and its queue; only the directory below is set
    // again.
    if (!XmppAddressBook::Instance()) XmppAddressBook::StartService(XmppAddressBook::SessionOutbox([] { return Session(); }));
    if (auto model = CAddressBookModel::Instance()) model->SetDirectory(AccountDirectory());
}

std::shared_ptr<XmppAccountDirectory> AccountDirectory() {
    // Built on the first call and shared by every later caller, so it outlives single sessions.
    static const auto directory = std::make_shared<XmppAccountDirectory>([] { return Session(); });
    return directory;
}

}  // namespace XMPP

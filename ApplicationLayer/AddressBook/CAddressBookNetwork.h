#pragma once
// The address book's link to the XMPP roster, both ways.
//
// CAddressBookViewNetwork receives the model's change records and sends the user's edits to
// the server through XmppAddressBook. Records that came from the server (the Local ones) have
// no handler, so they never travel back. Removals published while a downloaded roster is
// being merged are held and sent when the merge ends, not dropped: the user's edit must reach
// the server whichever thread wins the race with the merge.
//
// CAddressBookControllerNetwork is how the XMPP side writes into the model: always as changes
// from the server.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookDirectory.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/DesignPatterns/MVC.h"

namespace XMPP {
class State;
}

class CAddressBookViewNetwork : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    CAddressBookViewNetwork();

    // The view CreateAddressBook attached; null before.
    static std::shared_ptr<CAddressBookViewNetwork> Instance();
    static void SetInstance(std::shared_ptr<CAddressBookViewNetwork> view);

    // Set and cleared by the roster merge. EndMerge sends the removals held meanwhile.
    void BeginMerge();
    void EndMerge();
    bool Merging() const;

    void OnAddContact(const CAddressBookChangeAddContact* change);
    void OnAddContactToGroup(const CAddressBookChangeAddContactToGroup* change);
    void OnRemoveContact(const CAddressBookChangeRemoveContact* change);
    void OnRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroupNetwork* change);
    void OnRemoveGroup(const CAddressBookChangeRemoveGroup* change);
    void OnAddGroup(const CAddressBookChangeAddGroup* change);
    void OnMoveContact(const CAddressBookChangeMoveContact* change);
    void OnReplySubRequest(const CAddressBookChangeReplySubRequest* change);

private:
    // Runs the removal now, or at the end of the running merge.
    void RemoveOrDefer(std::function<void()> removal);

    mutable std::mutex mergeLock_;
    bool merging_ = false;
    std::vector<std::function<void()>> deferred_;
};

// The names a roster item carries in a JSON object ("fn", "ln", "nick", "ut").
struct RosterName {
    std::string firstName;
    std::string lastName;
    std::string nickname;
    std::string userType;
};
// False, with the parser's message, when the text is not a JSON object; a missing or
// non-text member reads as empty.
bool ParseRosterName(const std::string& text, RosterName& name, std::string& error);

class CAddressBookControllerNetwork : public DesignPatterns::MVC::CController<CAddressBookModel> {
public:
    using CController::CController;

    static std::shared_ptr<CAddressBookControllerNetwork> Instance();
    static void SetInstance(std::shared_ptr<CAddressBookControllerNetwork> controller);

    void DetachFromAllGroups(const std::string& accountName, const std::string& server);
    // An empty group changes nothing.
    void AddRosterItem(const XMPP::RosterEntry& record, const std::string& server, const std::string& plainName,
                       const std::string& group, bool subscribedTo);
    // A nickname takes the place of both names.
    void AddRosterItemWithNames(const XMPP::RosterEntry& record, const std::string& server, const RosterName& names,
                                const std::string& group, bool subscribedTo);
    void UpdateTemporaryContact(const std::string& accountName, const std::string& server,
                                const std::string& firstName, const std::string& lastName,
                                const std::string& userType, bool pending);

private:
    void AddToGroup(const XMPP::RosterEntry& record, const std::string& server, const std::string& firstName,
                    const std::string& lastName, const std::string& userType, const std::string& group,
                    bool subscribedTo);
};

// Account look-ups through vCards: whether an account exists and what its names are. The
// session's vCard answer says "timed_out" as its type when nobody answered.
class XmppAccountDirectory : public CAddressBookDirectory {
public:
    explicit XmppAccountDirectory(std::function<std::shared_ptr<XMPP::State>()> session);

    // Unknown users (the model's resolution) become temporary contacts.
    void RequestAccountInfo(const std::string& accountName, const std::string& server,
                            std::function<void(bool exists)> callback) override;
    // A temporary contact shows a provisional name at once and keeps it when the look-up
    // times out; a listed contact only takes the names of an existing account.
    void RequestAccountInfo(const std::string& accountName, const std::string& server, bool temporary,
                            std::function<void(bool exists)> callback);
    void CheckAccountExists(const std::string& accountName, const std::string& server,
                            std::function<void(bool exists, bool timedOut)> callback);

private:
    using Answer = std::function<void(bool ok, std::string user, std::string given, std::string family,
                                      std::string type)>;
    // False (the callback not called) without a session.
    bool AskVCard(const std::string& accountName, const std::string& server, Answer answer);

    std::function<std::shared_ptr<XMPP::State>()> session_;
};

/*
 * Puts together and takes down the process-wide address book objects around one signed-in session,
 * and gives tests ways to see the result from both ends. SignedInBook installs the model,
 * controller, view and link before the session starts, then starts the service and the worker that
 * handles the session's events; its destructor undoes this. InGroups and WaitGroups read the local
 * model, while Received and RosterItem ask a separate test client what the server delivered or
 * stores. Since events are handled on the worker, tests wait for a state instead of expecting it
 * at once.
 */
#pragma once
// An address book fed by a real signed-in session through the event worker, as the program
// runs it: the model, the network view and controller, the XMPP address book and the link
// between them and the session. One at a time per process (they are process-wide).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"
#include "ApplicationLayer/XMPP/Operations/xmppAddressBookLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "xmpp-rig/XmppTestClient.h"

namespace abxmpp {

using namespace std::chrono_literals;

class SignedInBook {
public:
    // `beforeSignIn` runs once the model exists and before the session starts (views to attach).
    SignedInBook(const std::string& user, const std::string& password,
                 const std::function<void(CAddressBookModel&)>& beforeSignIn = nullptr) {
        model = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(model);
        CAddressBookControllerNetwork::SetInstance(std::make_shared<CAddressBookControllerNetwork>(model));
        network = std::make_shared<CAddressBookViewNetwork>();
        network->SetModel(model);
        CAddressBookViewNetwork::SetInstance(network);
        XMPP::RegisterAddressBookLink();
        // Starts from the current services and clears just these two callbacks; the destructor
        // puts the defaults back.
        XMPP::VisitorServices services = XMPP::VisitorServices::Get();
        services.showMessage = nullptr;
        services.logout = nullptr;
        XMPP::VisitorServices::Set(services);
        if (beforeSignIn) beforeSignIn(*model);
        session = std::shared_ptr<XMPP::State>(sessiontest::StartedSession(user, password).release());
        // The outbox gets a weak reference, so the service does not keep the session alive; once
        // the session is gone the function returns null.
        std::weak_ptr<XMPP::State> weak = session;
        XmppAddressBook::StartService(XmppAddressBook::SessionOutbox([weak] { return weak.lock(); }));
        book = XmppAddressBook::Instance();
        worker = std::make_unique<XMPP::xmppWorker>(std::make_shared<XMPP::Processor>(session));
        // Started last, when the book and the service that its events concern are in place.
        worker->Start();
    }
    ~SignedInBook() {
        // Pushed before Join, which waits for the worker to finish.
        session->Events().Push(XMPP::TerminationEvent{});
        worker->Join();
        // Drops the processor's reference to the session before the worker and the session member
        // are released.
        worker->GetProcessor()->SetSession(nullptr);
        worker.reset();
        session.reset();
        book->StopService();
        book.reset();
        network->DetachModel();
        // The instances are process-wide, so they are cleared for the next SignedInBook in the
        // same process.
        CAddressBookViewNetwork::SetInstance(nullptr);
        CAddressBookControllerNetwork::SetInstance(nullptr);
        CAddressBookModel::SetInstance(nullptr);
        // beforeSignIn may have set hooks that capture a test's locals by reference. Clearing them
        // here means a test must declare those locals before its SignedInBook, so that they
        // outlive it.
        XMPP::SessionHooks::Set({});
        XMPP::VisitorServices::Set(XMPP::VisitorServices::Defaults());
    }

    // The contact is listed with exactly these groups.
    bool InGroups(const std::string& user, const std::vector<std::string>& groups) {
        std::vector<std::string> names, found;
        model->GetGroupNames(names);
        for (const auto& name : names) {
            std::vector<std::pair<std::string, std::string>> members;
            model->GetGroupMembers(name, members);
            // Only the account name is compared here, not the server.
            for (const auto& [account, server] : members)
                if (account == user) found.push_back(name);
        }
        // The order counts: found follows the order of GetGroupNames, so {"New Contacts", "Work"}
        // fails if the model lists Work first. An empty list of groups still requires the contact
        // to be listed.
        return model->IsContact(user, "localhost", true) && found == groups;
    }
    bool WaitGroups(const std::string& user, const std::vector<std::string>& groups) {
        return sessiontest::WaitUntil([&] { return InGroups(user, groups); });
    }

    std::shared_ptr<CAddressBookModel> model;
    std::shared_ptr<CAddressBookViewNetwork> network;
    std::shared_ptr<XMPP::State> session;
    std::shared_ptr<XmppAddressBook> book;
    std::unique_ptr<XMPP::xmppWorker> worker;
};

// A presence of `type` from `from` reached the client.
inline bool Received(xmpprig::XmppTestClient& client, const std::string& type, const std::string& fromBare,
                     std::chrono::milliseconds limit = 5s) {
    return client
               .WaitFor(
                   [&](const gloox::Tag& t) {
                       // An absent attribute reads as an empty string, so an empty type matches a
                       // plain available presence. The sender is compared without its resource, so
                       // a presence from any device of that user counts.
                       return t.name() == "presence" && t.findAttribute("type") == type &&
                              gloox::JID(t.findAttribute("from")).bare() == fromBare;
                   },
                   limit)
               .get() != nullptr;
}

// The client's roster item for `jid` as "subscription ask group,group" ("" when absent).
inline std::string RosterItem(xmpprig::XmppTestClient& client, const std::string& jid) {
    // Shared by all calls, so every request has its own id and a late answer to an earlier one is
    // not taken for this one.
    static std::atomic<int> counter{0};
    const std::string id = "roster-get-" + std::to_string(++counter);
    client.SendXml("<iq type='get' id='" + id + "'><query xmlns='jabber:iq:roster'/></iq>");
    auto answer = client.WaitForAnswer(id);
    // Not empty on purpose of the callers' checks: a test that waits for an empty text to prove
    // removal must not pass on a missing answer.
    if (!answer) return "no answer";
    const gloox::Tag* query = answer->findChild("query");
    if (!query) return "";
    for (const gloox::Tag* item : query->findChildren("item")) {
        if (item->findAttribute("jid") != jid) continue;
        // The separators are written even when ask is empty: a mutual contact in Team gives "both
        // Team" with two spaces, a pending one "from subscribe Team". Tests compare these texts
        // exactly or by prefix.
        std::string text = item->findAttribute("subscription") + " " + item->findAttribute("ask");
        std::string groups;
        for (const gloox::Tag* group : item->findChildren("group")) groups += (groups.empty() ? "" : ",") + group->cdata();
        return text + " " + groups;
    }
    return "";
}

}  // namespace abxmpp

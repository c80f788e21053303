/*
 * Each ModelTest case gets its own model with a RecordingView attached. An edit on the model
 * reaches OnChange, which turns the record into text through Describe and queues it until Take
 * drains the queue, so an expected list covers just the records since the previous drain.
 * CAddressBookModelTestPeer bypasses the records and compares the model's own containers with each
 * other.
 */
#pragma once
// A model with a view that writes every record it receives as one line of text, and the
// model's internals for the invariant checks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"

namespace addressbook_test {

inline constexpr char kServer[] = "example.org";

// "Status ann@example.org 1 200": the record's name without its common prefix, then its fields.
inline std::string Describe(const DesignPatterns::MVC::CChange* change) {
    std::ostringstream out;
    std::string name = change->GetName();
    const std::string prefix = "CAddressBookChange";
    // rfind with position 0 is a starts-with test, so "CAddressBookChangeStatus" becomes "Status"
    // and a name without the prefix stays whole.
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    out << name;
    if (auto* c = dynamic_cast<const CAddressBookContactChange*>(change)) out << " " << c->accountName << "@" << c->server;
    if (auto* c = dynamic_cast<const CAddressBookContactGroupChange*>(change)) out << " " << c->group;
    if (auto* c = dynamic_cast<const CAddressBookGroupChange*>(change)) out << " " << c->group;
    if (auto* c = dynamic_cast<const CAddressBookChangeAddContact*>(change)) out << " " << c->group << " " << c->message;
    if (auto* c = dynamic_cast<const CAddressBookChangeAddContactLocal*>(change))
        out << " " << c->firstName << " " << c->lastName;
    if (auto* c = dynamic_cast<const CAddressBookChangeModifyContact*>(change))
        out << " " << c->firstName << " " << c->lastName;
    if (auto* c = dynamic_cast<const CAddressBookChangeMoveContact*>(change))
        out << " " << c->sourceGroup << " " << c->targetGroup;
    // The new status comes first: going from 7 to 1 ends in "1 7".
    if (auto* c = dynamic_cast<const CAddressBookChangeStatus*>(change)) out << " " << c->status << " " << c->previousStatus;
    if (auto* c = dynamic_cast<const CAddressBookChangeAddSubRequest*>(change)) out << " " << c->message;
    if (auto* c = dynamic_cast<const CAddressBookChangeReplySubRequest*>(change)) out << " " << c->accepted;
    return out.str();
}

class RecordingView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    void OnChange(const DesignPatterns::MVC::CChange* change) override {
        const std::string line = Describe(change);
        std::function<void(const DesignPatterns::MVC::CChange*)> hook;
        {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(line);
            // The hook is copied under the lock but run after its release. It may therefore call
            // Take, SetHook or a model edit that re-enters OnChange; with this non-recursive mutex
            // held, that would deadlock. A delivery that has already copied the old hook can still
            // run it after SetHook returns.
            hook = hook_;
        }
        if (hook) hook(change);
    }
    // Every record since the last call.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(lines_, {});
    }
    // Runs inside each delivery, after the record is written down.
    void SetHook(std::function<void(const DesignPatterns::MVC::CChange*)> hook) {
        std::lock_guard<std::mutex> g(lock_);
        hook_ = std::move(hook);
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::function<void(const DesignPatterns::MVC::CChange*)> hook_;
};

using Lines = std::vector<std::string>;

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { view->SetModel(model); }
    void TearDown() override { view->DetachModel(); }

    // A confirmed roster contact in `group` (made by the roster reload).
    void RosterContact(const std::string& account, const std::string& group = "Friends", bool subscribedTo = true) {
        RosterContactEntry entry;
        entry.accountName = account;
        entry.server = kServer;
        entry.subscribedTo = subscribedTo;
        entry.groups = {group};
        model->Reload({entry});
        // Drops the records of this setup, and also any earlier ones not yet taken, so check those
        // before calling.
        view->Take();
    }

    // Shared ownership lets a detached thread hold its own copy and keep the model alive after the
    // fixture is gone.
    std::shared_ptr<CAddressBookModel> model = std::make_shared<CAddressBookModel>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
};

}  // namespace addressbook_test

// The model's data as it stands, for the invariants every operation keeps.
struct CAddressBookModelTestPeer {
    // Empty when the model is consistent, else what is wrong.
    static std::string Violations(const CAddressBookModel& model) {
        // Held for the whole walk so the links cannot change between the two loops. Call this with
        // no other guard open: the last check expects a depth of exactly 1.
        CAddressBookModel::ContactsGuard guard(model);
        std::ostringstream out;
        for (const auto& [key, contact] : model.contacts_) {
            if (key != std::make_pair(contact->accountName, contact->server)) out << "contact key mismatch; ";
            // Offline is expressed by having no entry, so a stored one breaks the rule.
            for (const auto& [resource, status] : contact->resourceStatus)
                if (status == CONTACT_STATUS_OFFLINE) out << contact->accountName << " stores Offline; ";
            for (CAddressBookGroup* group : contact->groups) {
                auto it = model.groups_.find(group->name);
                // Comparing pointers as well as names catches a link to a group since replaced by
                // another of the same name.
                if (it == model.groups_.end() || it->second.get() != group) out << "dangling group; ";
                else if (!group->members.count(contact.get())) out << "one-sided link; ";
            }
        }
        for (const auto& [name, group] : model.groups_) {
            if (name != group->name) out << "group key mismatch; ";
            for (CAddressBookContact* member : group->members) {
                // The reverse walk is needed too: a group listing a contact that does not list it
                // back is invisible from the contact's side.
                auto it = model.contacts_.find(std::make_pair(member->accountName, member->server));
                if (it == model.contacts_.end() || it->second.get() != member) out << "dangling member; ";
                else if (!member->groups.count(group.get())) out << "one-sided membership; ";
            }
        }
        // The guard above is the only holder.
        if (model.contactsDepth_ != 1 || !model.pending_.empty()) out << "lock bookkeeping; ";
        return out.str();
    }
};

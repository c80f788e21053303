/*
 * Gives the contacts tests a fresh address-book model per test and a way to compare whole trees as
 * text. The suite first makes sure that the one QApplication exists, then each test gets a model
 * with an observer attached to it. Changes made to the model reach the tree models through queued
 * events, so a test has to call Flush between a change and a check. On the way out, the observer
 * is detached before the remaining events are delivered.
 */
#pragma once
// The real address-book model with a process-wide observer attached, a QApplication, and
// the contacts tree written as text for comparison.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "../QtGUI/QtTestApplication.h"
#include "ApplicationLayer/AddressBook/RosterContactEntry.h"
#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace contacts_test {

inline constexpr char kServer[] = "example.org";

// One line per row, children indented by two spaces: "Team", "  bob 1".
inline std::string DumpTree(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex(),
                            int depth = 0) {
    std::ostringstream out;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        out << std::string(static_cast<size_t>(depth) * 2, ' ');
        if (const groupInfoPtr_t group = GroupInfoOf(index)) out << group->name;
        if (const contactInfoPtr_t contact = ContactInfoOf(index))
            out << contact->account << " " << contact->status << (contact->isContact ? "" : " req");
        out << "\n";
        out << DumpTree(model, index, depth + 1);
    }
    return out.str();
}

class ContactsModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        model = std::make_shared<CAddressBookModel>();
        observer = std::make_shared<AddressbookModelObserver>();
        observer->SetModel(model);
    }
    void TearDown() override {
        observer->DetachModel();
        Flush();
    }
    // Delivers the queued change records.
    static void Flush() {
        // Handling one event can queue another, so a single pass might leave some behind; the
        // later passes pick those up.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    static RosterContactEntry Entry(const std::string& account, std::vector<std::string> groups,
                                    const std::string& first = std::string()) {
        RosterContactEntry e;
        e.accountName = account;
        e.server = kServer;
        e.firstName = first;
        e.subscribedTo = true;
        e.groups = std::move(groups);
        return e;
    }

    std::shared_ptr<CAddressBookModel> model;
    addressbookModelObserverPtr_t observer;
};

}  // namespace contacts_test

// The contacts tree, its proxies and the flat list, fed by the real address-book model through
// the observer's queued records, each under QAbstractItemModelTester.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <functional>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ContactsTestSupport.h"
#include "Windows/address_book/ContactsListModel.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeModel.h"

namespace contacts_test {
namespace {

using Tester = QAbstractItemModelTester;

// One line per row in the list's own order: account, status number, then each group in brackets.
// Carol with status 0 in two groups prints as "carol 0 [Family] [Team]".
std::string DumpList(const ContactsListModel& list) {
    std::ostringstream out;
    for (int row = 0; row < list.rowCount(); ++row) {
        const auto c = list.data(list.index(row, 0)).value<contactInfoPtr_t>();
        out << c->account << " " << c->status;
        for (const auto& g : c->groups) out << " [" << g << "]";
        out << "\n";
    }
    return out.str();
}

// The tree, the sorting proxy and the group proxy form a chain; the flat list stands beside them
// on the same observer. Build is separate from SetUp so that a test can fill the address book
// first.
class ContactsChangeTest : public ContactsModelTest {
protected:
    void Build() {
        tree = std::make_unique<ContactsTreeModel>();
        sorted = std::make_unique<CContactsSortFilterModel>();
        shown = std::make_unique<CContactsFilterEmptyGroupProxyModel>();
        list = std::make_unique<ContactsListModel>();
        // Dynamic sorting orders nothing until sort() has named a column, so each proxy needs both
        // calls to keep its order as rows arrive.
        sorted->setDynamicSortFilter(true);
        sorted->setSourceModel(tree.get());
        sorted->sort(0);
        // Empty groups stay visible, so a removal that empties a group leaves its heading in the
        // expected text: "Family" with nothing under it once carol is gone.
        shown->hideEmptyGroups = false;
        shown->setDynamicSortFilter(true);
        shown->setSourceModel(sorted.get());
        shown->sort(0);
        // The testers attach before the observer and the first rebuild, so those row signals are
        // checked too. Fatal mode ends the program at the first inconsistency.
        testers.push_back(std::make_unique<Tester>(tree.get(), Tester::FailureReportingMode::Fatal));
        testers.push_back(std::make_unique<Tester>(sorted.get(), Tester::FailureReportingMode::Fatal));
        testers.push_back(std::make_unique<Tester>(shown.get(), Tester::FailureReportingMode::Fatal));
        testers.push_back(std::make_unique<Tester>(list.get(), Tester::FailureReportingMode::Fatal));
        tree->SetAddressbookModelObserver(observer);
        // The page rebuilds the tree on a reload or a status reset.
        QObject::connect(observer.get(), &AddressbookModelObserver::OnHandleAddressbookReload, tree.get(),
                         [this] { tree->Rebuild(); }, Qt::QueuedConnection);
        // Queued, so the rebuild runs from the event loop after the sender has returned. The tree
        // is the context object: destroying it ends the connection, so the lambda cannot run
        // without a tree.
        QObject::connect(observer.get(), &AddressbookModelObserver::OnHandleAddressbookStatusReset, tree.get(),
                         [this] { tree->Rebuild(); }, Qt::QueuedConnection);
        list->SetAddressbookModelObserver(observer);
        tree->Rebuild();
    }
    void Drop() {
        // Users go before what they use: the testers first, then each proxy before its source.
        // Resetting an empty pointer does nothing, so this also suits a test that never called
        // Build.
        testers.clear();
        list.reset();
        shown.reset();
        sorted.reset();
        tree.reset();
    }
    void TearDown() override {
        Drop();
        ContactsModelTest::TearDown();
    }

    std::unique_ptr<ContactsTreeModel> tree;
    std::unique_ptr<CContactsSortFilterModel> sorted;
    std::unique_ptr<CContactsFilterEmptyGroupProxyModel> shown;
    std::unique_ptr<ContactsListModel> list;
    std::vector<std::unique_ptr<Tester>> testers;
};

struct ChangeRow {
    const char* name;
    std::function<void(CAddressBookModel&)> change;
    const char* tree;  // through both proxies
    const char* list;
};

// bob in Team; carol in Team and Family; all offline.
TEST_F(ContactsChangeTest, ChangesReachTreeProxiesAndList) {
    // Presence outranks the name in the tree: in the "status" case carol at 7 rises above bob at
    // 0, while the list keeps bob first. A request from someone already in the book shows the
    // contact's own status and no "req" mark.
    const std::vector<ChangeRow> rows = {
        {"nothing", [](CAddressBookModel&) {}, "Family\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"add",
         [](CAddressBookModel& m) {
             m.AddContactLocal("erin", kServer, "Erin", "", "", true);
             m.AddContactToGroup("erin", kServer, "Team", true);
         },
         "Family\n  carol 0\nTeam\n  bob 0\n  carol 0\n  erin 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\nerin 0 [Team]\n"},
        {"second group", [](CAddressBookModel& m) { m.AddContactToGroup("bob", kServer, "Family", true); },
         "Family\n  bob 0\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Family] [Team]\ncarol 0 [Family] [Team]\n"},
        {"move", [](CAddressBookModel& m) { m.MoveContact("bob", kServer, "Team", "Family"); },
         "Family\n  bob 0\n  carol 0\nTeam\n  carol 0\n", "bob 0 [Family]\ncarol 0 [Family] [Team]\n"},
        {"removal", [](CAddressBookModel& m) { m.RemoveContact("carol", kServer, true); },
         "Family\nTeam\n  bob 0\n", "bob 0 [Team]\n"},
        {"group removal", [](CAddressBookModel& m) { m.RemoveGroup("Family"); }, "Team\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Team]\n"},
        {"status", [](CAddressBookModel& m) { m.SetContactStatus("carol", kServer, CONTACT_STATUS_BUSY, "pc", false); },
         "Family\n  carol 7\nTeam\n  carol 7\n  bob 0\n", "bob 0 [Team]\ncarol 7 [Family] [Team]\n"},
        {"request", [](CAddressBookModel& m) { m.AddSubscriptionRequest("dave", kServer, "hi"); },
         "Contact Requests\n  dave 200 req\nFamily\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"request from a contact", [](CAddressBookModel& m) { m.AddSubscriptionRequest("bob", kServer, "hi"); },
         "Contact Requests\n  bob 0\nFamily\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"reply no",
         [](CAddressBookModel& m) {
             m.AddSubscriptionRequest("dave", kServer, "hi");
             m.ReplySubRequest("dave", kServer, false);
         },
         "Family\n  carol 0\nTeam\n  bob 0\n  carol 0\n", "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"reply yes through the controller",
         [](CAddressBookModel& m) {
             // shared_from_this gives a pointer to a base type, hence the cast. Adding through the
             // controller puts dave in the list as well as the tree; in the next case, with the
             // bare reply, the tree alone shows him.
             m.AddSubscriptionRequest("dave", kServer, "hi");
             CAddressBookControllerGUI(std::static_pointer_cast<CAddressBookModel>(m.shared_from_this()))
                 .AddContact("dave", kServer, GetNewContactsGroupName(), "");
         },
         "New Contacts\n  dave 200\nFamily\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\ndave 200 [New Contacts]\n"},
        {"reply yes without a group keeps a row",
         [](CAddressBookModel& m) {
             m.AddSubscriptionRequest("dave", kServer, "hi");
             m.ReplySubRequest("dave", kServer, true);
         },
         "New Contacts\n  dave 200\nFamily\n  carol 0\nTeam\n  bob 0\n  carol 0\n",
         "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"reload",
         [](CAddressBookModel& m) {
             // Amy comes twice, once with "Work" repeated, and must end as one row in one group.
             // Nothing of the earlier groups may remain.
             m.ClearEverything();
             m.Reload({Entry("zed", {"Work"}), Entry("amy", {"Work", "Work"}), Entry("amy", {"Work"})});
         },
         "Work\n  amy 0\n  zed 0\n", "amy 0 [Work]\nzed 0 [Work]\n"},
        {"status reset",
         [](CAddressBookModel& m) {
             m.SetContactStatus("bob", kServer, CONTACT_STATUS_ONLINE, "pc", false);
             m.ResetAllStatuses();
         },
         "Family\n  carol 0\nTeam\n  bob 0\n  carol 0\n", "bob 0 [Team]\ncarol 0 [Family] [Team]\n"},
        {"Team and team",
         [](CAddressBookModel& m) {
             // Group names that differ just in case are separate groups: bob stands under both
             // headings, and the capital one sorts first.
             m.AddGroup("team", true);
             m.AddContactToGroup("bob", kServer, "team", true);
         },
         "Family\n  carol 0\nTeam\n  bob 0\n  carol 0\nteam\n  bob 0\n",
         "bob 0 [Team] [team]\ncarol 0 [Family] [Team]\n"},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case gets a fresh fixture. The first pass undoes the SetUp that the test framework
        // ran, and the last case is left for the framework's own TearDown.
        TearDown();
        SetUp();
        model->Reload({Entry("bob", {"Team"}), Entry("carol", {"Team", "Family"})});
        Build();
        row.change(*model);
        Flush();
        EXPECT_EQ(row.tree, DumpTree(*shown));
        EXPECT_EQ(row.list, DumpList(*list));
    }
}

// A move arrives as an addition, then a removal: in between the contact is in both groups.
TEST_F(ContactsChangeTest, MoveAddsBeforeItRemoves) {
    model->Reload({Entry("bob", {"Team"}), Entry("carol", {"Family"})});
    Build();
    std::vector<std::string> seen;
    // Dumping inside the signal catches the tree between the two steps; a dump after Flush shows
    // just the end state. This is the raw tree without proxies, so bob stands after carol, in
    // order of arrival and not by name.
    QObject::connect(tree.get(), &QAbstractItemModel::rowsInserted, [&] { seen.push_back(DumpTree(*tree)); });
    model->MoveContact("bob", kServer, "Team", "Family");
    Flush();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Family\n  carol 0\n  bob 0\nTeam\n  bob 0\n", seen[0]);
    EXPECT_EQ("Family\n  carol 0\n  bob 0\nTeam\n", DumpTree(*tree));
}

// A status reset tells the list's views once, over every row.
TEST_F(ContactsChangeTest, StatusResetAnnouncesTheListOnce) {
    model->Reload({Entry("bob", {"Team"}), Entry("carol", {"Team"}), Entry("dan", {"Team"})});
    // Bob is online so that the reset has something to change; carol and dan are offline already,
    // yet the announced range must cover them too.
    model->SetContactStatus("bob", kServer, CONTACT_STATUS_ONLINE, "pc", false);
    Build();
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);
    model->ResetAllStatuses();
    Flush();
    ASSERT_EQ(1, changed.count());
    // The signal's first two arguments are the corner indexes: rows 0 to 2 are the three contacts.
    EXPECT_EQ(0, changed[0][0].value<QModelIndex>().row());
    EXPECT_EQ(2, changed[0][1].value<QModelIndex>().row());
}

// Roles carry shared records, never addresses: a record outlives the row that held it.
TEST_F(ContactsChangeTest, RolesHoldSharedRecords) {
    model->Reload({Entry("bob", {"Team"})});
    Build();
    const QModelIndex bob = tree->index(0, 0, tree->index(0, 0));
    const QVariant held = bob.data(ContactInfoRole);
    ASSERT_TRUE(held.canConvert<contactInfoPtr_t>());
    EXPECT_FALSE(held.canConvert<qulonglong>());
    model->RemoveContact("bob", kServer, true);
    Flush();
    // The variant still owns a share of the record after its row is gone.
    EXPECT_EQ("bob", held.value<contactInfoPtr_t>()->account);
    // Team remains as an empty group, so this index is still valid after bob's removal.
    EXPECT_EQ(tree.get(), TreeModelOf(tree->index(0, 0)));
}

}  // namespace
}  // namespace contacts_test

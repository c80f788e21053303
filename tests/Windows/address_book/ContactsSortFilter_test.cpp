// Order and visibility of the contacts tree's rows; the "just added" grace runs on an
// injected tick that may wrap.
#include <QAbstractItemModelTester>
#include <QStandardItemModel>

#include "ContactsTestSupport.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeModel.h"

namespace contacts_test {
namespace {

// A two-level model built by hand with the tree's roles.
struct SortFixture {
    // The models form a chain: source feeds sorted, and sorted feeds shown. Members are destroyed
    // in reverse order, so each proxy goes before the model it reads from.
    QStandardItemModel source;
    CContactsSortFilterModel sorted;
    CContactsFilterEmptyGroupProxyModel shown;
    QStandardItem* Group(const std::string& name) {
        auto group = std::make_shared<groupInfo_t>();
        group->name = name;
        auto* item = new QStandardItem;
        item->setData(ItemTypeGroup, ItemTypeRole);
        item->setData(QVariant::fromValue(group), GroupInfoRole);
        source.appendRow(item);
        return item;
    }
    void Contact(QStandardItem* group, const std::string& account, int status, const std::string& first = {},
                 const std::string& last = {}, const std::string& server = kServer) {
        auto c = std::make_shared<contactInfo_t>();
        c->account = account;
        c->server = server;
        c->firstName = first;
        c->lastName = last;
        c->status = status;
        auto* item = new QStandardItem;
        item->setData(ItemTypeContact, ItemTypeRole);
        item->setData(QVariant::fromValue(c), ContactInfoRole);
        group->appendRow(item);
    }
    SortFixture() {
        // Groups without contacts stay visible at first, so the ordering test can see where
        // "alpha" and the new-contacts group are placed.
        shown.hideEmptyGroups = false;
        sorted.setDynamicSortFilter(true);
        sorted.setSourceModel(&source);
        sorted.sort(0);
        shown.setDynamicSortFilter(true);
        shown.setSourceModel(&sorted);
        shown.sort(0);
    }
    // The inner proxy is refreshed first. Whether a group counts as empty in the outer one depends
    // on which contacts the inner one has let through.
    void Apply(bool hideOffline, const std::string& search, bool hideEmpty) {
        sorted.hideOffline = hideOffline;
        sorted.searchText = search;
        sorted.RefreshFilter();
        shown.hideEmptyGroups = hideEmpty;
        shown.RefreshFilter();
    }
};

class ContactsSortTest : public ContactsModelTest {};

TEST_F(ContactsSortTest, OrdersGroupsAndContacts) {
    SortFixture f;
    // The tester watches the outer proxy and aborts the program on a wrong signal or index, so a
    // broken row move shows up even when the final dump is right.
    QAbstractItemModelTester tester(&f.shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStandardItem* team = f.Group("Zed");
    f.Group("alpha");
    f.Group(GetNewContactsGroupName());
    QStandardItem* requests = f.Group(GetContactRequestsGroupName());
    f.Contact(requests, "req", 200);
    // Presence classes: present, then offline/invisible/invited, then everything else.
    f.Contact(team, "a", 0);
    f.Contact(team, "b", 1);
    f.Contact(team, "c", 8);
    f.Contact(team, "d", 200);
    f.Contact(team, "e", 5);
    f.Contact(team, "f", 9);
    f.Contact(team, "g", 7, "", "Aalto");  // sorts by last name
    // Same first name: by account, then server.
    f.Contact(team, "x2", 1, "Sam");
    f.Contact(team, "x1", 1, "Sam", "", "b.org");
    f.Contact(team, "x1", 1, "Sam", "", "a.org");
    // Case folding beyond ASCII: "ÄB" and "äb" tie and fall back to the account.
    f.Contact(team, "u2", 4, "\xC3\x84" "B");
    f.Contact(team, "u1", 4, "\xC3\xA4" "b");
    f.Contact(team, "u0", 4, "\xC3\xA4" "c");
    // The two special groups come first, then the others without regard to case, so "alpha"
    // precedes "Zed". Among present contacts, g sorts as "Aalto" ahead of b, followed by the three
    // named Sam. u1 precedes u2 because their names tie, and u0 follows with the later name.
    EXPECT_EQ("Contact Requests\n  req 200\nNew Contacts\nalpha\nZed\n  g 7\n  b 1\n  x1 1\n  x1 1\n  x2 1\n"
              "  u1 4\n  u2 4\n  u0 4\n  a 0\n  c 8\n  e 5\n  d 200\n  f 9\n",
              DumpTree(f.shown));
    // The dump leaves out the server, so the tie between the two x1 rows is checked separately.
    // Zed is the fourth group, and row 2 inside it is the first x1.
    const QModelIndex zed = f.shown.index(3, 0);
    EXPECT_EQ("a.org", ContactInfoOf(f.shown.index(2, 0, zed))->server);
}

// The rows run one after another on the same fixture, so each also has to undo the filter of the
// row before: after "hide offline", the next searches start from the full set again.
TEST_F(ContactsSortTest, FiltersBySearchAndPresence) {
    struct Row {
        const char* name;
        bool hideOffline;
        const char* search;
        bool hideEmpty;
        const char* shown;
    };
    const std::vector<Row> rows = {
        {"everything", false, "", false, "Contact Requests\n  dave 200\nEmpty\nTeam\n  bob 1\n  zoe 8\n  amy 0\n"},
        {"hide offline keeps requests and empty groups", true, "", false,
         "Contact Requests\n  dave 200\nEmpty\nTeam\n  bob 1\n"},
        {"upper-case search finds lower-case accounts", false, "BO", true, "Team\n  bob 1\n"},
        {"search in the middle", false, "o", true, "Team\n  bob 1\n  zoe 8\n"},
        {"non-ASCII search, other case", false, "\xC3\xA4" "m", true, "Team\n  amy 0\n"},
        {"no match hides every group", false, "nobody", true, ""},
        {"search shows offline contacts too", false, "zoe", true, "Team\n  zoe 8\n"},
    };
    SortFixture f;
    QAbstractItemModelTester tester(&f.shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStandardItem* team = f.Group("Team");
    f.Group("Empty");
    f.Contact(f.Group(GetContactRequestsGroupName()), "dave", 200);
    f.Contact(team, "bob", 1);
    // The first name is stored as "ÄMY", so the search for "äm" matches only if case is folded
    // beyond ASCII. The name also places amy after zoe among the offline contacts.
    f.Contact(team, "amy", 0, "\xC3\x84" "MY", "Berg");
    f.Contact(team, "zoe", 8);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.Apply(row.hideOffline, row.search, row.hideEmpty);
        EXPECT_EQ(row.shown, DumpTree(f.shown));
    }
}

// An offline contact added by a change stays visible for 30 s, across the tick's wrap; one
// that a rebuild brought in is hidden at once.
TEST_F(ContactsSortTest, JustAddedContactStaysVisibleForThirtySeconds) {
    // The second start lies 20000 ticks below the largest value. Adding 10000 stays below it,
    // while adding 31000 wraps round to 10999, and the unsigned difference from the start is still
    // 31000.
    for (const uint32_t start : {1000000u, 0xFFFFFFFFu - 20000u}) {
        SCOPED_TRACE(start);
        // Each round needs a new model, because the contact added in the first one would otherwise
        // already be there in the second.
        TearDown();
        SetUp();
        uint32_t now = start;
        model->Reload({Entry("old", {"Team"})});
        ContactsTreeModel tree;
        // The tree and the proxy must read the same clock: both are set to this variable, so
        // moving it forward ages the new contact for both.
        tree.SetClock([&now] { return now; });
        tree.SetAddressbookModelObserver(observer);
        tree.Rebuild();
        CContactsSortFilterModel sorted;
        sorted.SetClock([&now] { return now; });
        sorted.setDynamicSortFilter(true);
        sorted.setSourceModel(&tree);
        sorted.sort(0);
        sorted.hideOffline = true;
        // hideOffline is a plain field and setting it filters nothing by itself, so the proxy is
        // told to evaluate its rows again.
        sorted.invalidate();
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Added after the rebuild, so it reaches the tree as a change and gets the grace period.
        // "old" came in through Reload and is missing from the first dump already.
        model->AddContactLocal("new", kServer, "", "", "", true);
        model->AddContactToGroup("new", kServer, "Team", true);
        Flush();
        EXPECT_EQ("Team\n  new 0\n", DumpTree(sorted));
        now = start + 10000;
        // The timer's handler is called by hand, so the test needs no real waiting. After 10
        // seconds the contact is still watched; after 31 it is dropped and the filter hides it.
        tree.OnNewContactTimer();
        EXPECT_EQ("Team\n  new 0\n", DumpTree(sorted));
        EXPECT_EQ(1u, tree.WatchCount());
        now = start + 31000;
        tree.OnNewContactTimer();
        EXPECT_EQ("Team\n", DumpTree(sorted));
        EXPECT_EQ(0u, tree.WatchCount());
    }
}

}  // namespace
}  // namespace contacts_test

// The order and the filter of the recent chats list, over a small fixture source of items.
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

struct Row {
    std::string account;
    ChatType type;
    int64_t time;
    int priority = 0;
    bool archived = false;
};

// Counts the filter's passes, so a repeated search text shows whether it filtered again.
class CountingProxy : public CRecentChatSortFilterModel {
public:
    mutable int passes = 0;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        ++passes;
        return CRecentChatSortFilterModel::filterAcceptsRow(row, parent);
    }
};

class RecentChatSortFilterTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        book->AddContactLocal("elodie", GetDefaultUserDomain(), "Élodie", "Martin", "", true);
        book->AddContactLocal("bob", GetDefaultUserDomain(), "Robert", "Stone", "", true);
        // A patient of a clinic: shown by name only, its account name is never matched.
        book->UpdateTemporaryContact("p4711xyz", GetDefaultUserDomain(), "Pat", "Ient", "patient", false);
        SetRecentChatPaneHooks(RecentChatPaneHooks{
            [](const UID& room) { return room.account_name() == "ops_chat" ? std::string("Operations") : ""; },
            nullptr, nullptr, nullptr});
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&source);
        proxy.sort(0, Qt::AscendingOrder);
    }
    void TearDown() override {
        SetRecentChatPaneHooks({});
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    void Add(const Row& r) {
        auto item = std::make_shared<recentChatItemInfo_t>();
        const bool room = r.type == ChatTypeGroup || r.type == ChatTypeVisit;
        item->uid = room ? UID(r.account + "_chat", GetDefaultConferenceDomain()) : UID(r.account, GetDefaultUserDomain());
        item->type = r.type;
        item->lastMessageTime = r.time;
        item->newPriorityCount = r.priority;
        item->isArchived = r.archived;
        auto* cell = new QStandardItem();
        cell->setData(QVariant::fromValue(item), RecentChatItemRole);
        source.appendRow(cell);
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> names;
        for (int row = 0; row < proxy.rowCount(); ++row)
            names.push_back(GetAccountName(proxy.index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>()));
        return names;
    }
    static std::string GetAccountName(const recentChatItemInfoPtr_t& item) {
        std::string name = item->uid.account_name();
        if (const auto at = name.find("_chat"); at != std::string::npos) name.resize(at);
        return name;
    }

    std::shared_ptr<CAddressBookModel> book;
    QStandardItemModel source;
    CountingProxy proxy;
};

TEST_F(RecentChatSortFilterTest, OrderPutsNewMessageRowThenPriorityThenNewest) {
    // Two rows share a time: they go by the identifier's id.
    const UID x("x1", GetDefaultUserDomain()), y("y1", GetDefaultUserDomain());
    const std::string lowId = x.id() < y.id() ? "x1" : "y1", highId = x.id() < y.id() ? "y1" : "x1";
    for (const Row& r : std::vector<Row>{{"old", ChatTypeSingle, 100},
                                         {"x1", ChatTypeSingle, 500},
                                         {"ops", ChatTypeGroup, 900},
                                         {"urgent", ChatTypeSingle, 50, 2},
                                         {"draft", ChatTypeNewMessage, 0},
                                         {"y1", ChatTypeSingle, 500},
                                         {"call", ChatTypeInCall, 700},
                                         {"gone", ChatTypeSingle, 999, 0, true}})
        Add(r);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"draft", "urgent", "ops", "call", lowId, highId, "old"}));
}

TEST_F(RecentChatSortFilterTest, SearchMatchesNamesAndVisibleAccountNames) {
    for (const Row& r : std::vector<Row>{{"elodie", ChatTypeSingle, 10},
                                         {"bob", ChatTypeSingle, 20},
                                         {"p4711xyz", ChatTypeSingle, 30},
                                         {"ops", ChatTypeGroup, 40},
                                         {"opsdesk", ChatTypeGroup, 50},
                                         {"elodie2", ChatTypeSingle, 60, 0, true}})
        Add(r);
    struct Case {
        const char* text;
        bool archived;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"", false, {"opsdesk", "ops", "p4711xyz", "bob", "elodie"}},
        {"", true, {"elodie2"}},
        {"ÉLO", false, {"elodie"}},          // case folded beyond ASCII
        {"élodie martin", false, {"elodie"}},
        {"BOB", false, {"bob"}},            // the account name of a contact named otherwise
        {"4711", false, {}},                // a hidden account name is never matched
        {"pat ient", false, {"p4711xyz"}},  // but its name is
        {"OPER", false, {"ops"}},           // a room by its name only, not its address
        {"opsdesk", false, {}},
        {"elodie", true, {"elodie2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        proxy.showArchived = c.archived;
        proxy.SetFilterText(QString::fromUtf8(c.text));
        proxy.invalidate();
        EXPECT_EQ(Shown(), c.shown);
    }

    proxy.showArchived = false;
    proxy.SetFilterText("bob");
    proxy.passes = 0;
    proxy.SetFilterText("bob");
    EXPECT_EQ(proxy.passes, 0);
    proxy.SetFilterText("rob");
    EXPECT_GT(proxy.passes, 0);
}

TEST_F(RecentChatSortFilterTest, FindChatIndexMatchesTheIdentifierOfShownRows) {
    Add({"bob", ChatTypeSingle, 20});
    Add({"elodie", ChatTypeSingle, 10, 0, true});
    const QModelIndex bob = proxy.FindChatIndex(ChatItemId_t{UID("bob", GetDefaultUserDomain()), ChatTypeGroup});
    ASSERT_TRUE(bob.isValid());
    EXPECT_EQ(bob.row(), 0);
    EXPECT_FALSE(proxy.FindChatIndex(ChatItemId_t{UID("elodie", GetDefaultUserDomain()), ChatTypeSingle}).isValid());
}

}  // namespace

// The chat list proxy over contacts and rooms, and the search tree that stacks the recent
// chats, contacts and groups proxies under their headers: what each shows, in which order,
// and that views are told of every change while the sources insert, remove, sort and reset.
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "GroupsTestSupport.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/ManageGroupChatsList.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include <QLabel>

namespace {

using namespace groupstest;

// The base time of the tests' recent chats. Tests add a few thousand to it, so a larger offset
// means later activity, and the 0 of a room without a recent chat sorts as the oldest.
constexpr int64_t kT = 1700000000000;

// Reads column 0 under the given parent and turns each row into text according to what its display
// value holds. With the default invalid parent it lists the top level, and with a header of the
// search tree it lists that section's rows. Expected lists can then be written as plain strings,
// in row order.
std::vector<std::string> Names(QAbstractItemModel* model, const QModelIndex& parent = QModelIndex()) {
    std::vector<std::string> names;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QVariant value = model->index(row, 0, parent).data(Qt::DisplayRole);
        // A QVariant that holds something else gives back a null pointer here, so a room falls
        // through to the next test and a header's plain string to the last branch.
        if (const auto c = value.value<contactInfoPtr_t>())
            names.push_back(ChatListContactName(*c));
        else if (const auto g = value.value<groupChatItemInfoPtr_t>())
            names.push_back(GetGroupChatDisplayName(*g));
        else
            names.push_back(value.toString().toStdString());
    }
    return names;
}

// Adds to the groups fixture a recent-chat model, three contacts and three rooms chosen to collide
// or differ: a room titled like a contact, a room without recorded activity, and a contact without
// a name. Tests build their proxies over these sources with Proxy() and give rooms a time with
// Activity().
class ChatListTest : public GroupsTest {
public:
    void SetUp() override {
        GroupsTest::SetUp();
        // The proxies look up recent chats through a static pointer as well as through their own
        // setter, so the model is registered before a test builds its first proxy.
        recent = std::make_unique<RecentChatListModel>();
        CChatListSortFilterModel::SetPaneRecentModel(recent.get());
        storedInfo["team"] = {true, "Bob Stone"};  // a room named like a contact
        storedInfo["ops"] = {true, "ops"};
        storedInfo["quiet"] = {true, "Quiet"};
        AddRoom("team", {"alice", "bob"});
        AddRoom("ops", {"alice", "dave"});
        // The false makes this the inactive room: it is the row that drops out when inactive
        // groups are hidden.
        AddRoom("quiet", {"alice", "carol"}, false);
        contacts.Add("bob", "Bob", "Stone");
        contacts.Add("carol", "Carol", "Reed");
        // With both names empty the list shows the account, so this row reads "zed" in the
        // expected lists.
        contacts.Add("zed", "", "");
    }
    // The static pointer is cleared before the model it points to is destroyed, so it can't dangle
    // into the next test.
    void TearDown() override {
        CChatListSortFilterModel::SetPaneRecentModel(nullptr);
        recent.reset();
        GroupsTest::TearDown();
    }
    // Builds a proxy that sorts and filters by itself as its source changes, with a model tester
    // attached. The source is borrowed and has to outlive the proxy; the caller owns the result.
    std::unique_ptr<CChatListSortFilterModel> Proxy(QAbstractItemModel* source) {
        auto proxy = std::make_unique<CChatListSortFilterModel>();
        proxy->setDynamicSortFilter(true);
        proxy->setSourceModel(source);
        // With this mode on, contacts without a one-to-one recent chat would be filtered out, as a
        // row of the filters table shows.
        proxy->SetNoLaunchAddressBookMode(false);
        proxy->sort(0, Qt::AscendingOrder);
        // The tester checks the proxy now and on the signals it sends later, and a broken model
        // contract aborts the run. It is the proxy's child, so it is deleted along with it.
        new QAbstractItemModelTester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, proxy.get());
        return proxy;
    }
    // Gives a room a recent chat whose last message has the given time. Sorting by activity reads
    // that time, and hiding recent chats reacts to the chat's existence.
    void Activity(const std::string& room, int64_t time) {
        const ChatItemId_t key{UID(Room(room)), ChatTypeGroup};
        recent->CreateRecentChat(key);
        recent->UpdateRecentChatLastMessage(key, "x", time);
    }

    std::unique_ptr<RecentChatListModel> recent;
    ContactRows contacts;
};

TEST_F(ChatListTest, ContactsComeFirstThenGroupsByActivityEitherWay) {
    // Both kinds in one list: a contact sorts before a room of the same name.
    QStandardItemModel both;
    // The real sources hold one kind of row each, so the values of both are put into one standard
    // model to compare a contact with a room directly.
    for (const auto& c : contacts.rows) {
        auto* item = new QStandardItem;
        item->setData(QVariant::fromValue(c), Qt::DisplayRole);
        both.appendRow(item);
    }
    for (int row = 0; row < groups->rowCount(); ++row) {
        auto* item = new QStandardItem;
        item->setData(groups->index(row, 0).data(), Qt::DisplayRole);
        both.appendRow(item);
    }
    auto mixed = Proxy(&both);
    // Names compare without regard to case within a kind: "ops" comes before "Quiet", although a
    // plain byte comparison would put the capital Q first.
    EXPECT_EQ(Names(mixed.get()),
              (std::vector<std::string>{"Bob Stone", "Carol Reed", "zed", "Bob Stone", "ops", "Quiet"}));
    // Rows 0 and 3 both read "Bob Stone", so the names alone don't prove the order of the kinds;
    // the value types do.
    EXPECT_TRUE(mixed->index(0, 0).data().value<contactInfoPtr_t>());
    EXPECT_TRUE(mixed->index(3, 0).data().value<groupChatItemInfoPtr_t>());

    // "ops" is given the later time although "team" stands before it in the source, so the
    // expected order can't come from the source's row order.
    Activity("ops", kT + 2000);
    Activity("team", kT + 1000);  // "quiet" has no recent chat: time 0
    const struct {
        bool newestFirst;
        std::vector<std::string> order;
    } cases[] = {{true, {"ops", "Bob Stone", "Quiet"}}, {false, {"Quiet", "Bob Stone", "ops"}}};
    // Newest first gives 2000, 1000, 0 after the base time is left aside, and oldest first the
    // exact reverse. The title "Bob Stone" here is the room "team".
    for (const auto& c : cases) {
        auto proxy = Proxy(groups.get());
        proxy->SetRecentChatListModel(recent.get());
        proxy->SetGroupSortByActivity(true, c.newestFirst);
        EXPECT_EQ(Names(proxy.get()), c.order) << c.newestFirst;
        // Sorting by activity leaves the time from the recent chats in the room items themselves,
        // with 0 for a room that has none. The items are shared by whatever reads the group model.
        EXPECT_EQ(groups->GetGroup(Room("quiet"))->lastActivity, 0u);
        EXPECT_EQ(groups->GetGroup(Room("ops"))->lastActivity, static_cast<uint64_t>(kT + 2000));
    }
    // Activity changes move the rows while a tester watches.
    auto proxy = Proxy(groups.get());
    proxy->SetRecentChatListModel(recent.get());
    proxy->SetGroupSortByActivity(true, true);
    // "quiet" goes from no time to 5000 past the base and so passes "ops" at 2000. The time
    // changed in the recent-chat model, which is not the proxy's source, so invalidate() is called
    // to have the rows filtered and sorted again.
    Activity("quiet", kT + 5000);
    proxy->invalidate();
    EXPECT_EQ(Names(proxy.get()).front(), "Quiet");
}

TEST_F(ChatListTest, RowWidgetShowsNamesAndAccountsAsTyped) {
    // A contact's name and account can come from the directory: markup in them is shown as
    // typed, not drawn. A label that draws markup sizes itself to the drawn text, which is
    // narrower than the typed one.
    ContactRows rows;
    // The first contact carries markup in both its account and its name; the second has none and
    // is the control for the same checks.
    rows.Add("<b>bob</b>", "<i>Bob</i>", "");
    rows.Add("bob", "Bob", "");
    for (int r = 0; r < rows.rowCount(); ++r) {
        const contactInfoPtr_t contact = rows.rows[static_cast<size_t>(r)];
        SCOPED_TRACE(contact->account);
        ChatListItemWidget row;
        row.resize(600, 40);
        row.show();
        row.SetModelIndex(rows.index(r, 0));
        // Pairs the object name of each label with the contact field it has to show. The last name
        // is empty, so the display name is the first name alone.
        for (const auto& [name, text] : {std::pair{"labChatDisplayName", contact->firstName},
                                         std::pair{"labMisc", contact->account}}) {
            auto* label = row.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            const QString typed = QString::fromStdString(text);
            EXPECT_EQ(typed, label->text()) << name;
            // text() gives back the string that was set even when the label draws it as markup, so
            // the width has to decide: "<b>bob</b>" drawn would need room for three letters, typed
            // it needs room for ten characters.
            EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(typed)) << name;
        }
    }
}

// Each case starts from a new recent-chat model and a new proxy and then applies its setting, so
// the filter has to act on a proxy that is already filled and watched by its tester.
TEST_F(ChatListTest, FiltersTable) {
    const struct {
        const char* name;
        bool groupsSource;
        // Receives the fixture too, because some cases need recent chats before the filter is
        // switched on.
        std::function<void(CChatListSortFilterModel&, ChatListTest&)> set;
        std::vector<std::string> shown;
    } cases[] = {
        {"contacts by name, any case", false, [](auto& p, auto&) { p.SetSearchText("sTONE"); }, {"Bob Stone"}},
        {"contacts by account", false, [](auto& p, auto&) { p.SetSearchText("ZE"); }, {"zed"}},
        {"excluded user", false,
         [](auto& p, auto&) { p.AddExcludedUser(User("carol")); },
         {"Bob Stone", "zed"}},
        {"groups only", false, [](auto& p, auto&) { p.SetShowKinds(1); }, {}},
        {"no launch address book: one-to-one chats only, archived too", false,
         [](auto& p, auto& t) {
             // Carol is the one contact with a one-to-one chat. Archiving it doesn't remove her
             // from this mode, while Bob and "zed", who have no chat, disappear.
             const ChatItemId_t carol{UID(User("carol")), ChatTypeSingle};
             t.recent->CreateRecentChat(carol);
             t.recent->UpdateRecentChatIsArchived(carol, true);
             p.SetNoLaunchAddressBookMode(true);
         },
         {"Carol Reed"}},
        {"hide recent chats keeps an archived one", false,
         [](auto& p, auto& t) {
             // Carol's chat is archived, Bob's is not, and "zed" has none. Hiding recent chats
             // takes out Bob alone, so an archived person can still be found in the contacts.
             const ChatItemId_t carol{UID(User("carol")), ChatTypeSingle};
             t.recent->CreateRecentChat(carol);
             t.recent->UpdateRecentChatIsArchived(carol, true);
             t.recent->CreateRecentChat({UID(User("bob")), ChatTypeSingle});
             p.SetHideRecentChats(true);
         },
         {"Carol Reed", "zed"}},
        {"group by member only", true, [](auto& p, auto&) { p.SetSearchText("dave"); }, {"ops"}},
        {"group by name", true, [](auto& p, auto&) { p.SetSearchText("quie"); }, {"Quiet"}},
        {"inactive groups hidden", true, [](auto& p, auto&) { p.SetHideInactiveGroups(true); }, {"Bob Stone", "ops"}},
        {"groups hidden", true, [](auto& p, auto&) { p.SetHideGroups(true); }, {}},
        {"group with a recent chat hidden", true,
         [](auto& p, auto& t) {
             t.Activity("ops", kT);
             p.SetHideRecentChats(true);
         },
         {"Bob Stone", "Quiet"}},
    };
    for (const auto& c : cases) {
        // The assignment destroys the previous model, so the static pointer has to be moved to the
        // new one before a proxy is built.
        recent = std::make_unique<RecentChatListModel>();
        CChatListSortFilterModel::SetPaneRecentModel(recent.get());
        auto proxy = Proxy(c.groupsSource ? static_cast<QAbstractItemModel*>(groups.get()) : &contacts);
        c.set(*proxy, *this);
        EXPECT_EQ(Names(proxy.get()), c.shown) << c.name;
    }
}

// ---- The search tree ----

class SearchTreeTest : public ChatListTest {
protected:
    // Stacks three filtered proxies into one tree in the order recent chats, contacts, groups;
    // that order is the order of the sections. The tree holds no rows of its own: it follows the
    // proxies, and they follow the models of the base fixture.
    void SetUp() override {
        ChatListTest::SetUp();
        recentProxy = std::make_unique<CRecentChatSortFilterModel>();
        recentProxy->setDynamicSortFilter(true);
        recentProxy->setSourceModel(recent.get());
        recentProxy->sort(0, Qt::AscendingOrder);
        contactsProxy = Proxy(&contacts);
        // Kind 2 lets contacts through and kind 1, used for the groups proxy below, lets groups
        // through.
        contactsProxy->SetShowKinds(2);
        // Someone with a recent chat that isn't archived is listed under "Recent Chats", so the
        // contacts section leaves him out. The groups proxy does the same for rooms.
        contactsProxy->SetHideRecentChats(true);
        groupsProxy = Proxy(groups.get());
        groupsProxy->SetShowKinds(1);
        groupsProxy->SetRecentChatListModel(recent.get());
        groupsProxy->SetGroupSortByActivity(true, true);
        groupsProxy->SetHideRecentChats(true);
        tree = std::make_unique<MergedListModelsIntoTreeModel>();
        tree->AddSourceModel("Recent Chats", recentProxy.get());
        tree->AddSourceModel("Contacts", contactsProxy.get());
        tree->AddSourceModel("Groups", groupsProxy.get());
        new QAbstractItemModelTester(tree.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, tree.get());
    }
    // Taken down from the top: the tree goes first, because a source that is destroyed under it
    // makes it reset, and the proxies go before the base fixture frees the models they read.
    void TearDown() override {
        tree.reset();
        groupsProxy.reset();
        contactsProxy.reset();
        recentProxy.reset();
        ChatListTest::TearDown();
    }
    std::vector<std::string> Headers() { return Names(tree.get()); }
    // The tree has no filter, so one search is the same text given to each of the three proxies,
    // and sections come and go as their rows do.
    void Search(const QString& text) {
        recentProxy->SetFilterText(text);
        contactsProxy->SetSearchText(text);
        groupsProxy->SetSearchText(text);
    }

    std::unique_ptr<CRecentChatSortFilterModel> recentProxy;
    std::unique_ptr<CChatListSortFilterModel> contactsProxy, groupsProxy;
    std::unique_ptr<MergedListModelsIntoTreeModel> tree;
};

// Follows the section headers through inserts, data changes, removals, resets and the loss of a
// source. A section without rows has no header, so a header's row number depends on which sections
// before it are filled.
TEST_F(SearchTreeTest, HeadersComeAndGoWithTheirRows) {
    EXPECT_EQ(Headers(), (std::vector<std::string>{"Contacts", "Groups"}));
    Search("zzz");
    EXPECT_EQ(tree->rowCount(), 0);
    // The contacts header comes back at 0 while nothing else shows, at 1 behind a recent chat.
    const struct {
        bool recentRow;
        int headerRow;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        // Empties the contacts, since the second round would otherwise begin with the contact
        // added by the first.
        contacts.Reset();
        Search("zz");
        if (c.recentRow) {
            // This account matches "zz" too, so "Recent Chats" takes row 0 and pushes the header
            // that is about to appear to row 1.
            recent->CreateRecentChat({UID(User("zzbot")), ChatTypeSingle});
            ASSERT_EQ(Headers(), (std::vector<std::string>{"Recent Chats"}));
        }
        // Created after the recent chat was added, so the first signal recorded belongs to the new
        // contact.
        QSignalSpy inserted(tree.get(), &QAbstractItemModel::rowsInserted);
        contacts.Add("zz", "Zz", "Top");
        ASSERT_GE(inserted.count(), 1);
        // An invalid parent means the top level: views hear of the header itself before anything
        // is placed under it.
        EXPECT_FALSE(inserted.first().at(0).value<QModelIndex>().isValid());
        EXPECT_EQ(inserted.first().at(1).toInt(), c.headerRow);
        EXPECT_EQ(Names(tree.get(), tree->index(c.headerRow, 0)), (std::vector<std::string>{"Zz Top"}));
    }
    // A data change under "Contacts" while "Recent Chats" is empty.
    recent = std::make_unique<RecentChatListModel>();
    // Both users of the replaced model are moved over: the static pointer that the filters read
    // and the proxy behind the "Recent Chats" section.
    CChatListSortFilterModel::SetPaneRecentModel(recent.get());
    recentProxy->setSourceModel(recent.get());
    contacts.Reset();
    Search("");
    contacts.Add("zz", "Zz", "Top");
    contacts.Add("yy", "Yy", "Top");
    ASSERT_EQ(Headers().front(), "Contacts");
    QSignalSpy changed(tree.get(), &QAbstractItemModel::dataChanged);
    // Source row 0 is "zz", which sorts after "Yy Top" both as "Zz Top" and as "Zed Top". The
    // rename moves nothing, so one dataChanged is expected.
    contacts.Rename(0, "Zed");
    ASSERT_EQ(changed.count(), 1);
    const QModelIndex at = changed.first().at(0).value<QModelIndex>();
    // Contacts are the second section but the first visible header. The parent has to be counted
    // over the visible sections, giving row 0 and not 1.
    EXPECT_EQ(at.parent(), tree->index(0, 0));
    EXPECT_EQ(at.data().value<contactInfoPtr_t>()->firstName, "Zed");
    // Removing some rows keeps the header; the last one takes it along.
    contacts.RemoveAt(0);
    EXPECT_EQ(Headers().front(), "Contacts");
    contacts.RemoveAt(0);
    EXPECT_EQ(Headers(), (std::vector<std::string>{"Groups"}));
    // A reset or a destroyed source resets the tree.
    QSignalSpy reset(tree.get(), &QAbstractItemModel::modelReset);
    // The contacts are already empty, yet a reset of the source still has to reach the views, and
    // as one signal.
    contacts.Reset();
    EXPECT_EQ(reset.count(), 1);
    groupsProxy.reset();
    EXPECT_EQ(reset.count(), 2);
    // The destroyed groups proxy takes its section along. The other two sections remain
    // registered, but both are empty, so no header is left to count as a row.
    EXPECT_EQ(tree->SectionCount(), 2);
    EXPECT_EQ(tree->rowCount(), 0);
}

// Holds a persistent index on one room while the groups proxy re-sorts, and checks that the index
// follows the room to its new row and is still under the same header.
TEST_F(SearchTreeTest, ResortingKeepsPersistentIndexesOnTheirRows) {
    Search("");
    // No recent chats exist, so the visible headers are "Contacts" at 0 and "Groups" at 1.
    const QModelIndex groupsHeader = tree->index(1, 0);
    ASSERT_EQ(groupsHeader.data(MergedHeaderTitleRole).toString(), "Groups");
    QPersistentModelIndex quiet;
    for (int row = 0; row < tree->rowCount(groupsHeader); ++row)
        if (GetGroupChatDisplayName(tree->index(row, 0, groupsHeader).data().value<groupChatItemInfoPtr_t>()) == "Quiet")
            quiet = tree->index(row, 0, groupsHeader);
    ASSERT_TRUE(quiet.isValid());
    // Has to come before the activity below: with recent chats hidden, "quiet" would be filtered
    // out as soon as it had one, and the persistent index would turn invalid.
    groupsProxy->SetHideRecentChats(false);
    Activity("quiet", kT + 9000);
    groupsProxy->invalidate();  // a layout change of the source
    ASSERT_TRUE(quiet.isValid());
    EXPECT_EQ(GetGroupChatDisplayName(quiet.data().value<groupChatItemInfoPtr_t>()), "Quiet");
    // "quiet" is now the one room with a recorded time, so newest first puts it at the top.
    EXPECT_EQ(quiet.row(), 0);
    EXPECT_EQ(quiet.parent().data(MergedHeaderTitleRole).toString(), "Groups");
}

// Sends real mouse clicks to a shown view and counts its three selection signals, so a wrong
// mapping from the clicked row to its section shows up as the wrong signal.
TEST_F(SearchTreeTest, ClicksChooseAContactAGroupOrARecentChatAndHeadersNothing) {
    recent->CreateRecentChat({UID(User("bob")), ChatTypeSingle});
    // Bob has a recent chat and would be missing from the contacts. Listed in both sections, he
    // shows that the section clicked decides which signal is sent, not the person.
    contactsProxy->SetHideRecentChats(false);
    Search("");
    MergedRecentAndContactsTreeView view;
    view.resize(400, 700);
    view.setModel(tree.get());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy contact(&view, &MergedRecentAndContactsTreeView::OnContactSelected);
    QSignalSpy group(&view, &MergedRecentAndContactsTreeView::OnGroupSelected);
    QSignalSpy recentChat(&view, &MergedRecentAndContactsTreeView::OnRecentChatSelected);
    // Clicks the middle of the row as the view has laid it out. A row under a collapsed header has
    // no rectangle, so the sections have to be expanded for these clicks to land.
    auto click = [&](const QModelIndex& index) {
        const QPoint at = view.visualRect(index).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    };
    const QModelIndex recentHeader = tree->index(0, 0), contactsHeader = tree->index(1, 0);
    ASSERT_EQ(recentHeader.data(MergedHeaderTitleRole).toString(), "Recent Chats");
    click(recentHeader);
    EXPECT_EQ(contact.count() + group.count() + recentChat.count(), 0);
    click(tree->index(0, 0, recentHeader));
    ASSERT_EQ(recentChat.count(), 1);
    EXPECT_EQ(recentChat.first().at(0).value<UIDBare>(), User("bob"));
    click(tree->index(0, 0, contactsHeader));
    ASSERT_EQ(contact.count(), 1);
    EXPECT_EQ(contact.first().at(0).value<UIDBare>(), User("bob"));
    click(tree->index(0, 0, tree->index(2, 0)));
    EXPECT_EQ(group.count(), 1);

    // The picture of the search results.
    Search("o");
    // Lets the view finish the layout that the new search caused before its picture is taken.
    QApplication::processEvents();
    const QImage picture = view.grab().toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 0);
    EXPECT_TRUE(KeepPicture(picture, "search-tree.png"));
}

// ---- The manage rows ----

TEST_F(ChatListTest, ManageRowsOfferWhatTheAffiliationAllowsAndAskAffiliationsOncePerRoom) {
    std::vector<std::string> asked, quit, destroyed;
    std::vector<ChatItemId_t> deleted;
    // The hooks set below refer to local variables of this test, so the earlier set is kept here
    // and put back at the end.
    const ManageGroupChatsHooks saved = ManageGroupChatsHooks::Get();
    ManageGroupChatsHooks hooks;
    hooks.requestAffiliationLists = [&](const UIDBare& room) { asked.push_back(room.account_name()); };
    hooks.quitRoom = [&](const std::string& room) { quit.push_back(room); };
    hooks.destroyRoom = [&](const std::string& room) { destroyed.push_back(room); };
    hooks.deleteChat = [&](const ChatItemId_t& chat) { deleted.push_back(chat); };
    ManageGroupChatsHooks::Set(hooks);
    // The last number is the affiliation: 3 makes the user owner of "team", 2 an ordinary member
    // of "ops", and "quiet" is left without one. The table further down expects other buttons for
    // each.
    groups->SetMemberRoleAffiliation(Room("team"), User("alice"), 2, 3);
    groups->SetMemberRoleAffiliation(Room("ops"), User("alice"), 2, 2);
    Activity("team", kT);
    // The view reads the group model directly, with no sorting proxy to fill in the time, so the
    // test writes it into the item.
    groups->GetGroup(Room("team"))->lastActivity = static_cast<uint64_t>(kT);

    ManageGroupChatsListView view;
    view.resize(700, 300);
    view.setModel(groups.get());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    // Showing the rows is what asks for the affiliations, once for each room and in list order.
    EXPECT_EQ(asked, (std::vector<std::string>{"team_chat", "ops_chat", "quiet_chat"}));
    // A change of a row re-binds it and asks nothing again.
    groups->SetMemberRoleAffiliation(Room("ops"), User("alice"), 2, 2);
    // Asking explicitly doesn't repeat the three requests either, since the view remembers which
    // rooms it has asked about.
    view.RequestAffiliationLists();
    QApplication::processEvents();
    EXPECT_EQ(asked.size(), 3u);

    const struct {
        const char* room;
        const char* picture;
        bool owner, remove, leave;
        const char* info;
    } cases[] = {{"team", "manage-row-owner.png", true, true, false, "2 members"},
                 {"ops", "manage-row-member.png", false, false, true, "2 members"},
                 {"quiet", "manage-row-none.png", false, false, false, "2 members"}};
    // Checks the row widget alone, at a fixed size, instead of the ones inside the view. It is
    // shown first because isVisible() is false for the children of a hidden widget, which would
    // make every "true" in the table fail.
    for (const auto& c : cases) {
        ManageGroupChatsItemWidget row;
        row.resize(698, 63);
        row.SetModelIndex(RowOfRoom(c.room));
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        EXPECT_EQ(row.findChild<QWidget*>("labOwner")->isVisible(), c.owner) << c.room;
        EXPECT_EQ(row.findChild<QWidget*>("btnDelete")->isVisible(), c.remove) << c.room;
        EXPECT_EQ(row.findChild<QWidget*>("btnLeave")->isVisible(), c.leave) << c.room;
        // Compares the beginning, because a room with a recorded activity has more text after its
        // member count.
        EXPECT_TRUE(row.findChild<QLabel*>("labInfo")->text().startsWith(c.info)) << c.room;
        const QImage picture = row.grab().toImage();
        EXPECT_FALSE(picture.isNull());
        EXPECT_TRUE(KeepPicture(picture, c.picture));
    }
    // Binding and showing rows, even those with a delete or leave button, runs none of the hooks
    // that change a room.
    EXPECT_TRUE(quit.empty() && destroyed.empty() && deleted.empty());
    ManageGroupChatsHooks::Set(saved);
}

}  // namespace

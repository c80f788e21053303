// The group chat's participant pickers offscreen on the room's member model and the chat
// lists' contact proxy: the member selector's filter, order and check boxes, the call
// window's count and list, and the add-participants window's suggestions and invitations.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/groupchat/ChatMemberSelector.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChatParticipantDialogs.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/InviteUserList.h"
#include "support/QtWaitUntil.h"

namespace {

// The fixture works on process-wide state: the current domain, the user's own address, the address
// book instance, the chat pane hooks and the room calls. SetUp installs test values and TearDown
// puts back or clears all of them but the domain, so a test that replaces another global has to
// restore it there too. Two sources feed the dialogs: Member fills the room's member model,
// Contact fills the contact list that the hook hands out.
class ParticipantDialogs : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("me", GetDefaultUserDomain(), "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        members = std::make_unique<MUCChatMemberListModel>(UIDBare("team_chat", GetDefaultConferenceDomain()));
        // The hooks are copied before one of them is replaced, so the others stay in force during
        // the test and TearDown can put back the whole set.
        saved = ChatPaneHooks::Get();
        ChatPaneHooks hooks = saved;
        // The hook hands out the address of a fixture member and captures this, so it may not stay
        // installed after the fixture is destroyed.
        hooks.environment.contactsList = [this](QWidget*) -> QAbstractItemModel* { return &contacts; };
        ChatPaneHooks::Set(hooks);
    }
    void TearDown() override {
        ChatPaneHooks::Set(saved);
        // Done for every test, because some install an invite callback that captures a local of
        // the test body by reference, and that local is gone by now.
        GroupRoomCalls::Set(GroupRoomCalls::Defaults());
        members.reset();
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    // With both names empty the address book gets no entry, so the member can be shown by account
    // name only, as "carl" is in the sort test.
    void Member(const std::string& account, const std::string& first = "", const std::string& last = "") {
        if (!first.empty() || !last.empty()) book->AddContactLocal(account, GetDefaultUserDomain(), first, last, "", true);
        members->AddMember(U(account));
    }
    // A contact in a group of the address book and a row of the main window's contact list.
    void Contact(const std::string& account, const std::string& first, const std::string& last = "",
                 std::string server = "") {
        // An empty server stands for the user's own domain. Two calls with the same account but
        // different servers make two separate contacts, which the test of clicked suggestions
        // relies on.
        if (server.empty()) server = GetDefaultUserDomain();
        book->AddContactLocal(account, server, first, last, "", true);
        book->AddGroup("Friends", false);
        book->AddContactToGroup(account, server, "Friends", false);
        // The list row carries its own record, built apart from the address book entry above. Both
        // take the same arguments, so the name in a suggestion and the name looked up in the book
        // agree.
        auto contact = std::make_shared<contactInfo_t>();
        contact->account = account;
        contact->server = server;
        contact->firstName = first;
        contact->lastName = last;
        auto* item = new QStandardItem;
        item->setData(QVariant::fromValue(contact), Qt::DisplayRole);
        contacts.appendRow(item);
    }
    // Gives the accounts in the model's row order, so one comparison checks both filter and order.
    // The server is dropped: two contacts with one account on different domains look alike here. A
    // row with neither a contact nor a member is skipped, so compare rowCount() where the number
    // of rows matters.
    static std::vector<std::string> Shown(const QAbstractItemModel& model) {
        std::vector<std::string> accounts;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QVariant value = model.index(row, 0).data(Qt::DisplayRole);
            // value() gives a null pointer when the variant holds another type, and that is how a
            // member row falls through to the member role below.
            if (const auto contact = value.value<contactInfoPtr_t>()) accounts.push_back(contact->account);
            else if (const auto member = model.index(row, 0).data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>())
                accounts.push_back(member->user.account_name());
        }
        return accounts;
    }
    std::shared_ptr<CAddressBookModel> book;
    std::unique_ptr<MUCChatMemberListModel> members;
    QStandardItemModel contacts;
    ChatPaneHooks saved;
};

using Accounts = std::vector<std::string>;

// A bounded wait that keeps the event loop running and fails the test when it runs out.
template <class Done>
bool Within(Done&& done) {
    return zumi_test::PumpUntil(std::forward<Done>(done), std::chrono::seconds(10));
}

TEST_F(ParticipantDialogs, TheSelectorSortsByNameHidesTheUserAndFiltersNamesAndAccounts) {
    ChatMemberSelectorSortFilterModel proxy;
    // Members are added after the sort() call below, so the proxy has to filter and place rows as
    // the source model changes.
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(members.get());
    proxy.sort(0, Qt::AscendingOrder);
    members->AddMember(U("me"));
    EXPECT_EQ(proxy.rowCount(), 0);  // a room of only the user shows nothing

    // The accounts are chosen so that sorting by them would give bob, carl, dan, zed, which
    // differs from the order by name. The lower-case "anna" tells a case-blind sort from a plain
    // one, which would put "Bob" and "Zoe" before "anna".
    Member("zed", "anna", "Berg");
    Member("bob", "Bob", "Stone");
    Member("carl");
    Member("dan", "Zoe", "Dan");
    struct Case {
        QString text;
        Accounts shown;
    };
    // The cases run on one proxy, so each text also has to replace the filter before it. "o" is
    // found in "Bob Stone" and "Zoe Dan" but in neither name nor account of the other two. "me"
    // matches the user's own account, yet the row stays hidden: leaving out the user goes before
    // the filter.
    for (const Case& c : {Case{"", {"zed", "bob", "carl", "dan"}},  // "anna Berg" < "Bob Stone" < "carl" < "Zoe Dan"
                          Case{"ANNA", {"zed"}},                     // capitals find the name in any case
                          Case{"ZE", {"zed"}},                       // the account name, not "Zoe"
                          Case{"DAN", {"dan"}},
                          Case{"o", {"bob", "dan"}},
                          Case{"me", {}}}) {
        proxy.SetFilterText(c.text);
        EXPECT_EQ(Shown(proxy), c.shown) << c.text.toStdString();
    }
}

TEST_F(ParticipantDialogs, ClickingARowTogglesItsBoxOnceWhereverItIsClicked) {
    Member("bob", "Bob", "Stone");
    const auto record = members->GetMember(U("bob"));
    // Set before SetData, so the checked box asserted below shows the record's value.
    record->selected = true;
    ChatMemberSelectorItemWidget row(U("bob"));
    row.resize(400, 46);
    row.SetData(members->index(0, 0));
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy toggled(&row, &ChatMemberSelectorItemWidget::checkboxToggled);
    EXPECT_TRUE(row.CheckBox()->isChecked());
    EXPECT_EQ(row.DisplayNameLabel()->text(), "Bob Stone");
    EXPECT_EQ(row.AccountLabel()->text(), "bob");

    // The event goes to the row itself, so the label's place is given by geometry(), in its
    // parent's coordinates. The box below is clicked directly and takes rect(), in its own.
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.DisplayNameLabel()->geometry().center());
    EXPECT_FALSE(row.CheckBox()->isChecked());
    QTest::mouseClick(row.CheckBox(), Qt::LeftButton, {}, row.CheckBox()->rect().center());
    EXPECT_TRUE(row.CheckBox()->isChecked());
    // One signal for each click: the label turns the box off, the box turns itself on. Were the
    // second click handled by both the box and the row, the box would end unchecked and the count
    // would be 3.
    EXPECT_EQ(toggled.count(), 2);
}

TEST_F(ParticipantDialogs, TheCallWindowStartsWithEveryoneAndCallsTheCheckedEvenWhenHidden) {
    members->AddMember(U("me"));
    Member("ann", "Ann");
    Member("bob", "Bob");
    Member("cy", "Cy");
    Member("dee", "Dee");
    // Unchecked before the window opens, yet the button below says 4: opening the window selects
    // everyone again. The room has five members, and the user is not counted.
    members->GetMember(U("bob"))->selected = false;
    auto* window = new GroupChatSelectCallParticipants(members.get());
    // Nothing here deletes the window. The guard turns null when the window has deleted itself,
    // which the end of the test waits for.
    QPointer<GroupChatSelectCallParticipants> guard(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->CallButton()->text(), "Call (4)");
    EXPECT_TRUE(window->CallButton()->isEnabled());
    EXPECT_EQ(window->Proxy()->rowCount(), 4);

    // Unchecking everyone through the rows disables the button.
    auto* delegate = qobject_cast<ChatMemberSelectorItemDelegate*>(window->MemberList()->itemDelegate());
    ASSERT_TRUE(delegate);
    // Brings the row widgets into being now, without waiting for the event loop, since the loop
    // below needs one for each of the four rows.
    delegate->UpdateVisibleEditors();
    for (int row = 0; row < window->Proxy()->rowCount(); ++row) {
        auto* widget = qobject_cast<ChatMemberSelectorItemWidget*>(
            window->MemberList()->indexWidget(window->Proxy()->index(row, 0)));
        ASSERT_TRUE(widget) << row;
        widget->CheckBox()->setChecked(false);
    }
    EXPECT_FALSE(window->CallButton()->isEnabled());
    EXPECT_EQ(window->CallButton()->text(), "Call");

    // Two checked, then one of them hidden by the search: both are called, in model order.
    members->GetMember(U("dee"))->selected = true;
    // Writing the records goes round the row widgets. "dee" is set before "ann", so the result
    // below cannot be in the order of choosing. A disabled button ignores clicks, so the click
    // below also shows that the button came back to life.
    members->GetMember(U("ann"))->selected = true;
    window->SearchInput()->setText("dee");
    EXPECT_EQ(window->Proxy()->rowCount(), 1);
    std::vector<UIDBare> called;
    // The slot runs inside the click, so the list is filled by the time it is compared.
    QObject::connect(window, &GroupChatSelectCallParticipants::callMembersListDone,
                     [&](std::vector<UIDBare> users) { called = users; });
    QTest::mouseClick(window->CallButton(), Qt::LeftButton);
    EXPECT_EQ(called, (std::vector<UIDBare>{U("ann"), U("dee")}));
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
}

// A large room: only the rows in sight carry a row widget, at the top and again after a
// scroll to the end, and a row widget scrolled back into sight shows its member's choice.
TEST_F(ParticipantDialogs, ALongCallListKeepsRowWidgetsOnlyForTheRowsInSight) {
    members->AddMember(U("me"));
    // Two-digit numbers make the order by text the same as by number: user10 is row 0 and user39
    // is row 29.
    for (int n = 10; n < 40; ++n) Member("user" + std::to_string(n));
    auto* window = new GroupChatSelectCallParticipants(members.get());
    QPointer<GroupChatSelectCallParticipants> guard(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ChatMemberSelectorView* list = window->MemberList();
    QAbstractItemModel* rows = window->Proxy();
    ASSERT_EQ(rows->rowCount(), 30);
    // The list is shown, sized to its rows up to its cap, on the next turn of the event loop.
    ASSERT_TRUE(Within([&] { return list->isVisible(); }));
    const int rowHeight = list->sizeHintForRow(0);
    // The height is a divisor below, and sizeHintForRow() gives -1 when there is no such row.
    ASSERT_GT(rowHeight, 0);
    // As many rows as the capped list can show, with those partly in sight at both edges.
    const int inSight = list->maximumHeight() / rowHeight + 2;
    // If all the rows fitted in sight, the checks below would say nothing about widgets being
    // taken away.
    ASSERT_LT(inSight, rows->rowCount());
    const auto widgetRows = [&] {
        std::vector<int> out;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (list->indexWidget(rows->index(row, 0))) out.push_back(row);
        return out;
    };
    const auto Describe = [](const std::vector<int>& rowsWithWidgets) {
        std::string text = "rows with widgets:";
        for (int row : rowsWithWidgets) text += " " + std::to_string(row);
        return text;
    };
    const auto rowWidget = [&](int row) {
        return qobject_cast<ChatMemberSelectorItemWidget*>(list->indexWidget(rows->index(row, 0)));
    };

    ASSERT_TRUE(Within([&] { return rowWidget(0) != nullptr; }));
    EXPECT_LE(static_cast<int>(widgetRows().size()), inSight);
    EXPECT_EQ(rowWidget(rows->rowCount() - 1), nullptr);
    // The first member unchecked through its row, then scrolled away.
    rowWidget(0)->CheckBox()->setChecked(false);

    // To the end: the window's layout may still resize the list, which moves the end.
    QScrollBar* bar = list->verticalScrollBar();
    // The condition runs again and again, and each run scrolls to the maximum of that moment. It
    // holds once the last row has its widget and the first row has lost its own.
    ASSERT_TRUE(Within([&] {
        bar->setValue(bar->maximum());
        return rowWidget(rows->rowCount() - 1) != nullptr && rowWidget(0) == nullptr;
    })) << Describe(widgetRows());
    const std::vector<int> atEnd = widgetRows();
    EXPECT_LE(static_cast<int>(atEnd.size()), inSight);
    // The rows are collected in ascending order, and the wait has made sure of at least the last
    // one, so front() exists. With 8 rows in sight of 30, the first row with a widget has to be 22
    // or later.
    EXPECT_GE(atEnd.front(), rows->rowCount() - inSight);

    bar->setValue(0);
    ASSERT_TRUE(Within([&] { return rowWidget(0) != nullptr && rowWidget(rows->rowCount() - 1) == nullptr; }));
    // The old widget of row 0 was gone at the end of the list, so the unchecked box comes from the
    // member's record. Row 1 is the counterpart: it shows that a new widget is not simply
    // unchecked.
    EXPECT_FALSE(rowWidget(0)->CheckBox()->isChecked());
    EXPECT_TRUE(rowWidget(1)->CheckBox()->isChecked());
    EXPECT_EQ(window->CallButton()->text(), "Call (29)");
    window->close();
    ASSERT_TRUE(Within([&] { return guard.isNull(); }));
}

TEST_F(ParticipantDialogs, SuggestionsLeaveOutRoomMembersAndChosenContactsUntilTheirTokenGoes) {
    Contact("ann", "Ann", "Lee");
    Contact("bob", "Bob", "Stone");
    Contact("bobby", "Bobby", "Tables");
    auto* window = new GroupChatAddParticipantWindow({U("me"), U("bobby")});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    CChatListSortFilterModel* model = window->SuggestionModel();
    ASSERT_TRUE(model);
    // Both contacts are in the model before anything is typed, but the list stays hidden until
    // there is text.
    EXPECT_EQ(Shown(*model), (Accounts{"ann", "bob"}));  // bobby is already in the room
    EXPECT_FALSE(window->SuggestionList()->isVisible());

    QtMultiSelectInput* input = window->Input();
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(input->Delegate()->CurrentEditor() != nullptr, 10000);
    QTest::keyClicks(input->Delegate()->CurrentEditor(), "bo");
    // "bo" would match bobby as well, so this also shows that typing does not bring back a member
    // of the room.
    EXPECT_EQ(Shown(*model), (Accounts{"bob"}));
    EXPECT_TRUE(window->SuggestionList()->isVisible());

    window->p_onInviteUserSelected("bob");
    ASSERT_EQ(input->GetItems().size(), 1u);
    EXPECT_EQ(input->GetItems()[0]->displayName, "Bob Stone");
    EXPECT_TRUE(input->Text().isEmpty());
    EXPECT_FALSE(window->SuggestionList()->isVisible());
    // Ann does not match "bo", so her row shows that the typed filter went with the text, while
    // bob is left out as already chosen.
    EXPECT_EQ(Shown(*model), (Accounts{"ann"}));

    window->p_OnRemoveInviteUserFromSelection(input->GetItems()[0]);
    EXPECT_EQ(Shown(*model), (Accounts{"ann", "bob"}));
    window->close();
}

TEST_F(ParticipantDialogs, DoneInvitesTheChosenAccountsAndAnEmptyChoiceInvitesNobody) {
    Contact("ann", "Ann", "Lee");
    Contact("bob", "Bob", "Stone");
    // The first round presses Done with nothing chosen: no signal comes, but the window still has
    // to go away.
    for (const bool choose : {false, true}) {
        auto* window = new GroupChatAddParticipantWindow({U("me")});
        QPointer<GroupChatAddParticipantWindow> guard(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QSignalSpy invited(window, &GroupChatAddParticipantWindow::OnInviteUsers);
        if (choose) {
            window->p_onInviteUserSelected("bob");
            // Chosen after bob, so the expected list shows that the order of choosing is kept and
            // not the order of names.
            window->p_onInviteUserSelected("ann");
        }
        QTest::mouseClick(window->DoneButton(), Qt::LeftButton);
        if (choose) {
            ASSERT_EQ(invited.count(), 1);
            EXPECT_EQ(invited.at(0).at(0).value<std::vector<std::string>>(), (std::vector<std::string>{"bob", "ann"}));
        } else {
            EXPECT_EQ(invited.count(), 0);
        }
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    }
}

// A suggestion clicked in the picker is invited at its row's address: a contact of another
// domain, also one who shares the account name of a colleague, is invited there alone.
TEST_F(ParticipantDialogs, AClickedSuggestionIsInvitedAtTheAddressOfItsRow) {
    std::vector<std::string> invited;
    GroupRoomCalls calls = GroupRoomCalls::Defaults();
    // Only this call is replaced; the others keep their defaults. Room and invitee are joined into
    // one string so that a single comparison covers both.
    calls.invite = [&](const std::string& room, const std::string& who) { invited.push_back(room + ":" + who); };
    GroupRoomCalls::Set(calls);
    Contact("bob", "Bob", "Stone");
    Contact("eve", "Eve", "Far", "other.example");
    Contact("bob", "Bob", "Away", "other.example");
    QWidget top;
    top.resize(700, 500);
    auto* chat = new GroupChat(UIDBare("team_chat", GetDefaultConferenceDomain()), &top);
    chat->resize(700, 500);
    chat->MemberModel()->AddMember(U("me"));
    chat->MemberModel()->SetMemberRoleAffiliation(U("me"), 2, 4);
    chat->SetGroupChatUIState(GroupChat::Member);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    const struct {
        const char* typed;
        std::string shown, invitee;
    } rows[] = {
        {"Stone", "Bob Stone", "bob@" + GetDefaultUserDomain()},
        {"Far", "Eve Far", "eve@other.example"},
        {"Away", "Bob Away", "bob@other.example"},
    };
    // All rounds use one chat, and the add button opens a new picker in each.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        invited.clear();
        QTest::mouseClick(chat->AddParticipantButton(), Qt::LeftButton);
        GroupChatAddParticipantWindow* picker = nullptr;
        // The search is repeated inside the condition, so the pointer is set by the same run that
        // ends the wait.
        ZUMI_TRY_VERIFY_WITH_TIMEOUT((picker = top.findChild<GroupChatAddParticipantWindow*>()) != nullptr, 10000);
        QtMultiSelectInput* input = picker->Input();
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(input->Delegate()->CurrentEditor() != nullptr, 10000);
        QTest::keyClicks(input->Delegate()->CurrentEditor(), row.typed);
        CInviteUserListView* list = picker->SuggestionList();
        // Each typed surname belongs to one contact, so the first row is the one meant, even for
        // the two that share the account "bob".
        ASSERT_EQ(picker->SuggestionModel()->rowCount(), 1);
        ASSERT_TRUE(list->isVisible());
        // The list takes its height from the event loop once the suggestions are known.
        const QModelIndex first = list->model()->index(0, 0);
        // Until the list has its height the row's centre can lie outside the viewport, and a click
        // there would miss it.
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(list->viewport()->rect().contains(list->visualRect(first).center()), 10000);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        ASSERT_EQ(input->GetItems().size(), 1u);
        EXPECT_EQ(input->GetItems()[0]->displayName, row.shown);
        QTest::mouseClick(picker->DoneButton(), Qt::LeftButton);
        // The room arrives as "team", without the "_chat" of its address. A clicked row gives the
        // full address even in the user's own domain, unlike the bare "bob" in the test below.
        EXPECT_EQ(invited, (std::vector<std::string>{"team:" + row.invitee}));
        // The next round searches for a picker by type, so the old one has to be gone or it would
        // be found again.
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(top.findChild<GroupChatAddParticipantWindow*>() == nullptr, 10000);
    }
}

TEST_F(ParticipantDialogs, TheRoomsAddButtonOpensThePickerAndInvitesWhomItReports) {
    std::vector<std::string> invited;
    GroupRoomCalls calls = GroupRoomCalls::Defaults();
    calls.invite = [&](const std::string& room, const std::string& who) { invited.push_back(room + ":" + who); };
    GroupRoomCalls::Set(calls);
    Contact("ann", "Ann", "Lee");
    Contact("bob", "Bob", "Stone");
    QWidget top;
    top.resize(700, 500);
    auto* chat = new GroupChat(UIDBare("team_chat", GetDefaultConferenceDomain()), &top);
    chat->resize(700, 500);
    MUCChatMemberListModel* roomMembers = chat->MemberModel();
    roomMembers->AddMember(U("me"));
    roomMembers->SetMemberRoleAffiliation(U("me"), 2, 4);
    // Joins before the picker is opened, so she has to be missing from its suggestions although
    // she is in the contact list.
    roomMembers->AddMember(U("ann"));
    chat->SetGroupChatUIState(GroupChat::Member);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    // isVisible() is true only when the parents are shown too, so this has to come after
    // top.show().
    ASSERT_TRUE(chat->AddParticipantButton()->isVisible());
    QTest::mouseClick(chat->AddParticipantButton(), Qt::LeftButton);
    GroupChatAddParticipantWindow* picker = nullptr;
    ZUMI_TRY_VERIFY_WITH_TIMEOUT((picker = top.findChild<GroupChatAddParticipantWindow*>()) != nullptr, 10000);
    ASSERT_TRUE(picker->SuggestionModel());
    EXPECT_EQ(Shown(*picker->SuggestionModel()), (Accounts{"bob"}));  // ann is in the room
    picker->p_onInviteUserSelected("bob");
    QTest::mouseClick(picker->DoneButton(), Qt::LeftButton);
    EXPECT_EQ(invited, (std::vector<std::string>{"team:bob"}));
    // Waits while the parent window and the recorded list are still alive, since both are locals
    // of this test.
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(top.findChild<GroupChatAddParticipantWindow*>() == nullptr, 10000);
}

}  // namespace

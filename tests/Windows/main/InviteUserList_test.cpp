// The invite pickers offscreen: the contact filter (chosen people hidden, names and ids matched
// ignoring ASCII case), the list view reporting the row under the release of a press, and the
// meeting's add-participants panel showing its suggestions by name.
#include "Windows/main/InviteUserList.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <set>
#include <string>

#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "support/WaitUntil.h"

namespace {

class InviteUserList : public QtTest {
protected:
    void SetUp() override {
        Add("annb", "Annabel", "Quist");
        Add("CarlX", "", "");
        Add("dora", "Theodora", "Lee");
        Add("evan", "  ", "\t");
        proxy.setSourceModel(&source);
        proxy.setDynamicSortFilter(true);
        proxy.sort(0, Qt::AscendingOrder);
    }
    void Add(const std::string& account, const std::string& first, const std::string& last) {
        auto contact = std::make_shared<contactInfo_t>();
        contact->account = account;
        contact->server = "localhost";
        contact->firstName = first;
        contact->lastName = last;
        auto* item = new QStandardItem;
        item->setData(QVariant::fromValue(contact), Qt::DisplayRole);
        source.appendRow(item);
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> accounts;
        for (int row = 0; row < proxy.rowCount(); ++row)
            accounts.push_back(proxy.index(row, 0).data().value<contactInfoPtr_t>()->account);
        return accounts;
    }
    // The meeting's add-participant panels take their contacts from `source` from now on.
    void PanelsUseTheSource() {
        AddParticipantServices services;
        services.contactModel = [this] { return static_cast<QAbstractItemModel*>(&source); };
        AddParticipantServices::Set(services);
    }
    // Shows the panel; its suggestion list, or null when the panel never showed. The offscreen
    // platform gives every window it shows the focus, which a desktop does not give a window
    // shown without activating; as a tool tip the list keeps out of it.
    static CInviteUserListView* ShowPanel(MeetingAddParticipantWidget& panel) {
        CInviteUserListView* list = panel.SuggestionList();
        list->setWindowFlags((list->windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip);
        panel.show();
        return QTest::qWaitForWindowExposed(&panel) ? list : nullptr;
    }
    QStandardItemModel source;
    CInviteUserListProxyModel proxy;
};

TEST_F(InviteUserList, TheFilterMatchesNamesAndIdsAndHidesTheChosen) {
    using Accounts = std::vector<std::string>;
    struct Case {
        std::string text;
        std::set<std::string> excluded;
        Accounts shown;
    };
    const Case cases[] = {
        {"", {}, {"annb", "CarlX", "dora", "evan"}},      // the source order is kept
        {"NAB", {}, {"annb"}},                             // middle of the first name, any case
        {"bel q", {}, {"annb"}},                           // end of first, space, start of last
        {"carlx", {}, {"CarlX"}},                          // no name: matched through the id
        {"ODOR", {}, {"dora"}},
        {"DORA", {}, {"dora"}},                            // id and name both hold it
        {"EVA", {}, {"evan"}},                             // blank names fall back to the id
        {"", {"dora", "annb"}, {"CarlX", "evan"}},
        {"theo", {"dora"}, {}},                            // an excluded contact stays hidden
        {"zzz", {}, {}},
    };
    for (const Case& c : cases) {
        proxy.filterText = c.text;
        proxy.excludedIds = c.excluded;
        proxy.invalidate();
        EXPECT_EQ(Shown(), c.shown) << "'" << c.text << "'";
    }
    // A row without a contact is never offered.
    source.appendRow(new QStandardItem("not a contact"));
    proxy.filterText.clear();
    proxy.excludedIds.clear();
    proxy.invalidate();
    EXPECT_EQ(proxy.rowCount(), 4);
}

TEST_F(InviteUserList, TheViewReportsTheRowUnderTheReleaseOfAPressInsideIt) {
    CInviteUserListView view;
    view.setModel(&proxy);
    view.resize(200, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy selected(&view, &CInviteUserListView::onContactSelected);
    auto centre = [&](int row) { return view.visualRect(proxy.index(row, 0)).center(); };

    // Pressed on one row, released over another: the row under the release.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(0));
    QTest::mouseMove(view.viewport(), centre(2));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(2));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<std::string>(), "dora@localhost");

    // The empty area below the last row selects nothing.
    const QPoint below(10, view.visualRect(proxy.index(proxy.rowCount() - 1, 0)).bottom() + 40);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(selected.count(), 1);

    // A release whose press was elsewhere (a drag into the view) selects nothing.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(selected.count(), 1);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(1));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.at(1).at(0).value<std::string>(), "carlx@localhost");
}

// Runs the test thread's events until `done` holds, within the tests' bound.
template <class Done>
bool EventsUntil(Done&& done) {
    return zumi_test::PollUntil(done, zumi_test::kWaitLimit, [] { QTest::qWait(10); });
}

// The rows hold contact records: each suggestion of the meeting's panel must show its
// contact's name, not a blank row.
TEST_F(InviteUserList, TheMeetingPanelsSuggestionsShowTheNamesOfTheContactsTheTextMatches) {
    PanelsUseTheSource();
    {
        MeetingAddParticipantWidget panel;
        CInviteUserListView* list = ShowPanel(panel);
        ASSERT_TRUE(list);
        QtMultiSelectInput* input = panel.Input();
        ASSERT_TRUE(EventsUntil([&] { return input->Delegate()->CurrentEditor() != nullptr; }));
        QTest::keyClicks(input->Delegate()->CurrentEditor(), "quist");
        ASSERT_TRUE(EventsUntil([&] { return list->isVisible(); }));
        std::set<std::string> names;
        const bool named = EventsUntil([&] {
            names.clear();
            // The row widget has no meta-object of its own: found among the list's widgets by its type.
            for (QWidget* child : list->findChildren<QWidget*>())
                if (auto* row = dynamic_cast<ChatListItemWidget*>(child); row && row->isVisible())
                    names.insert(row->DisplayName().toStdString());
            return names == std::set<std::string>{"Annabel Quist"};
        });
        std::string shown;
        for (const auto& name : names) shown += " '" + name + "'";
        EXPECT_TRUE(named) << "shown:" << shown;
    }
    AddParticipantServices::Set({});
}

// A contact once chosen in the meeting's panel is no longer offered: the panel hides what the
// list reported, whatever form of the id it carries.
TEST_F(InviteUserList, AContactChosenInTheMeetingPanelIsNoLongerSuggested) {
    PanelsUseTheSource();
    {
        MeetingAddParticipantWidget panel;
        CInviteUserListView* list = ShowPanel(panel);
        ASSERT_TRUE(list);
        QtMultiSelectInput* input = panel.Input();
        auto type = [&](const char* text) {
            ASSERT_TRUE(EventsUntil([&] { return input->Delegate()->CurrentEditor() != nullptr; }));
            QTest::keyClicks(input->Delegate()->CurrentEditor(), text);
        };
        type("quist");
        ASSERT_TRUE(EventsUntil([&] { return list->isVisible() && list->model()->rowCount() == 1; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        QSignalSpy chosen(list, &CInviteUserListView::onContactSelected);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(input->GetItems().size(), 1u);

        // The same letters again: the chosen contact is not offered a second time, while
        // another contact still is (control).
        type("quist");
        ASSERT_TRUE(EventsUntil([&] { return input->Text() == "quist"; }));
        EXPECT_EQ(list->model()->rowCount(), 0);
        input->ClearText();
        type("theo");
        ASSERT_TRUE(EventsUntil([&] { return list->model()->rowCount() == 1; }));
        EXPECT_EQ(list->model()->index(0, 0).data().value<contactInfoPtr_t>()->account, "dora");
    }
    AddParticipantServices::Set({});
}

}  // namespace

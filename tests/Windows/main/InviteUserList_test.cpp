// The invite pickers offscreen: the contact filter (chosen people hidden, names and ids matched
// ignoring ASCII case) and the list view reporting the row under the release of a press.
#include "Windows/main/InviteUserList.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/ContactsTreeTypes.h"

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

}  // namespace

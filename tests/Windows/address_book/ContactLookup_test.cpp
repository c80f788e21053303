// The contact lookup over the real contacts model: typing filters the tree that drops up above
// the field, the same text again (spaces aside) changes nothing, clearing and typing again shows
// it again, a contact row calls that contact whatever its presence, and a group row calls only
// its reachable members other than the signed-in user.
#include <QLineEdit>
#include <QTest>
#include <mutex>
#include <regex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ContactsTestSupport.h"
#include "support/QtWaitUntil.h"
#include "Windows/address_book/ContactLookupWindow.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeItemDelegate.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeView.h"

namespace contacts_test {
namespace {

// The tree's rows without their presence.
std::string Names(const QAbstractItemModel& model) {
    return std::regex_replace(DumpTree(model), std::regex(" [0-9]+( req)?\n"), "\n");
}

class ContactLookupTest : public ContactsModelTest {
protected:
    void SetUp() override {
        ContactsModelTest::SetUp();
        CAddressBookModel::SetInstance(model);
        ZumiRuntimeSettings::Instance().userName = std::string("Alice");
        ContactLookupCalls::Get().callUser = [this](const UID& uid) {
            std::lock_guard<std::mutex> g(lock);
            called.push_back(uid.account_name());
        };
        model->Reload({Entry("alice", {"Team"}), Entry("bob", {"Team"}), Entry("carol", {"Team"}),
                       Entry("dave", {"Team"}), Entry("erin", {"Team"}, "Erin"), Entry("zed", {"Other"})});
        model->SetContactStatus("alice", kServer, CONTACT_STATUS_ONLINE, "pc", false);
        model->SetContactStatus("bob", kServer, CONTACT_STATUS_BUSY, "pc", false);
        model->SetContactStatus("carol", kServer, CONTACT_STATUS_IDLE, "pc", false);
        // dave offline, erin invited: not reachable.
        model->SetContactStatus("erin", kServer, CONTACT_STATUS_INVITED, "pc", false);
        tree = std::make_unique<ContactsTreeModel>();
        tree->SetAddressbookModelObserver(observer);
        tree->Rebuild();
        Flush();
    }
    void TearDown() override {
        lookup.reset();
        tree.reset();
        ContactLookupCalls::Get() = {};
        CAddressBookModel::SetInstance(nullptr);
        ZumiRuntimeSettings::Instance().userName = std::string();
        ContactsModelTest::TearDown();
    }
    std::vector<std::string> Called() {
        std::lock_guard<std::mutex> g(lock);
        return called;
    }
    ContactLookupWidget* Open() {
        lookup = std::make_unique<ContactLookupWidget>(nullptr, tree.get());
        lookup->move(200, 400);
        lookup->show();
        Flush();
        return lookup.get();
    }
    std::unique_ptr<ContactsTreeModel> tree;
    std::unique_ptr<ContactLookupWidget> lookup;
    std::mutex lock;
    std::vector<std::string> called;
};

TEST_F(ContactLookupTest, TypingFiltersTheTreeShownAboveTheField) {
    ContactLookupWidget* w = Open();
    EXPECT_EQ(w->editSearch->placeholderText().toStdString(), "Add participant / group to this call");
    EXPECT_EQ(w->ResultWindow(), nullptr);
    w->editSearch->setText("ER");
    CContactLookupResultWindow* results = w->ResultWindow();
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return results->isVisible(); }));
    // Erin matches by her name; the groups stand, empty or not.
    QAbstractItemModel* shown = results->View()->model();
    EXPECT_EQ(Names(*shown), "Other\nTeam\n  erin\n");
    EXPECT_EQ(results->width(), w->width());
    EXPECT_EQ(results->height(), 200);
    const QPoint fieldTop = w->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(results->geometry().bottom() + 1, fieldTop.y() - 1);
    EXPECT_EQ(results->x(), fieldTop.x());

    // The same text with spaces round it changes nothing; emptied, the list keeps its place but
    // the filter is gone; the same text again shows it again.
    w->editSearch->setText("  ER ");
    EXPECT_EQ(Names(*shown), "Other\nTeam\n  erin\n");
    w->editSearch->clear();
    EXPECT_TRUE(w->SortFilter()->searchText.empty());
    results->hide();
    w->editSearch->setText("er");
    EXPECT_TRUE(results->isVisible());
    EXPECT_EQ(w->ResultWindow(), results);
    // Hiding the field hides the list.
    w->hide();
    EXPECT_FALSE(results->isVisible());
}

TEST_F(ContactLookupTest, AContactRowCallsItWhateverItsPresenceAGroupRowOnlyReachableOthers) {
    CallReachableGroupMembers("Team");
    EXPECT_EQ(Called(), (std::vector<std::string>{"bob", "carol"}));
    called.clear();
    CallReachableGroupMembers("Nobody");
    EXPECT_TRUE(Called().empty());

    // Through the result rows: dave (offline) is called on a click of his row.
    ContactLookupWidget* w = Open();
    w->editSearch->setText("dave");
    CContactLookupResultWindow* results = w->ResultWindow();
    ASSERT_NE(results, nullptr);
    ContactsTreeView* view = results->View();
    QModelIndex dave;
    ASSERT_TRUE(zumi_test::PumpUntil([&] {
        const QModelIndex team = view->model()->index(1, 0);
        dave = view->model()->index(0, 0, team);
        return dave.isValid() && view->isExpanded(team);
    }));
    // The row under the mouse is a live widget; its release inside the row is the click.
    view->Delegate()->cellEntered(dave);
    auto* row = qobject_cast<ContactsItemWidget*>(view->indexWidget(dave));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return !Called().empty(); }));
    EXPECT_EQ(Called(), std::vector<std::string>{"dave"});
}

TEST_F(ContactLookupTest, WithoutAMainWindowTheLookupWindowIsEmpty) {
    CContactLookupWindow window;
    EXPECT_EQ(window.Lookup(), nullptr);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace
}  // namespace contacts_test

// The General tab's automatic acceptance: the flags and their controls, suggestions only for
// the query the user typed last, adding a suggestion and removing it with a right click, the
// list keyed in lower case, and entries too long for the list refused with the text kept.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <mutex>

#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "Windows/settings/auto_accept_option_widget.h"
#include "support/QtWaitUntil.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

// Runs the page against a real CAutoAcceptService on a test database, without a directory search:
// the tests hand the answers straight to the page's slots. Each test starts with automatic
// acceptance on and limited to listed users.
class AutoAcceptOptionTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("zumi.test");
        dbtest::StartOpen();
        // A service left running by an earlier test would bring its list along, so it is stopped
        // before a new one starts on the database just opened.
        if (auto service = CAutoAcceptService::Instance()) service->StopService();
        CAutoAcceptService::StartService();
        SetFlags(true, false);
    }
    void TearDown() override {
        // Taken down in the reverse order of the setup: the page goes while the service still
        // runs, and the service stops before its database does.
        page.reset();
        if (auto service = CAutoAcceptService::Instance()) service->StopService();
        dbtest::Stop();
    }
    // Call it before Open() when a test needs other flags than those of SetUp. Both flags change
    // under one lock, so no reader that takes the lock sees half of the change.
    static void SetFlags(bool on, bool all) {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard g(user.lock);
        user.autoAccept = on;
        user.autoAcceptAll = all;
    }
    AutoAcceptOptionWidget* Open() {
        page = std::make_unique<AutoAcceptOptionWidget>();
        page->resize(500, 400);
        // The page must be shown, since isVisible() is false for a child of a window that isn't,
        // and the visibility checks would then mean nothing.
        page->show();
        return page.get();
    }
    static std::vector<std::string> Rows(QListWidget* list) {
        std::vector<std::string> rows;
        for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
        return rows;
    }
    dbtest::Sandbox box_;
    std::unique_ptr<AutoAcceptOptionWidget> page;
};

TEST_F(AutoAcceptOptionTest, TheFlagsEnableTheirControls) {
    SetFlags(false, false);
    AutoAcceptOptionWidget* w = Open();
    EXPECT_FALSE(w->panelOptions->isEnabled());
    EXPECT_FALSE(w->editSearch->isEnabled());
    EXPECT_FALSE(w->labRightClickDelete->isVisible());
    w->chkAutoAccept->click();
    EXPECT_TRUE(w->panelOptions->isEnabled());
    EXPECT_TRUE(w->editSearch->isEnabled());
    // With all users accepted the list of single users has no effect, so the search field and the
    // list are both disabled.
    w->radioBtnAllUsers->click();
    EXPECT_FALSE(w->editSearch->isEnabled());
    EXPECT_FALSE(w->listUsers->isEnabled());
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    // The page is still open here: the clicks themselves store the flags, with no closing or
    // confirming step.
    EXPECT_TRUE(user.autoAccept);
    EXPECT_TRUE(user.autoAcceptAll);
}

TEST_F(AutoAcceptOptionTest, OnlyTheNewestQuerysAnswerIsShownAndAContactIsAddedAndRemoved) {
    AutoAcceptOptionWidget* w = Open();
    w->editSearch->setText("  bo ");
    w->editSearch->setText("bob");
    // The answer to the older text comes late: it is never shown.
    w->p_OnDirectorySearchResult({"bo", {"boris"}, {"Boris"}, {"B"}});
    EXPECT_FALSE(w->Popup()->isVisible());
    EXPECT_EQ(w->Popup()->count(), 0);
    // The answer carries its query and then parallel lists of ids, first names and last names.
    // Entry 1 is "bobby" with an empty first name, so its row reads "Tables (bobby)" with no stray
    // space in front.
    w->p_OnDirectorySearchResult({"bob", {"Bob.Smith", "bobby"}, {"Bob", ""}, {"Smith", "Tables"}});
    ASSERT_TRUE(w->Popup()->isVisible());
    // The typed text first, as it is no exact match.
    EXPECT_EQ(Rows(w->Popup()), (std::vector<std::string>{"bob", "Bob Smith (Bob.Smith)", "Tables (bobby)"}));
    // Row 0 is the typed text, so item 1 is Bob Smith.
    w->p_OnSearchItemClick(w->Popup()->item(1));
    EXPECT_FALSE(w->Popup()->isVisible());
    EXPECT_EQ(Rows(w->listUsers), std::vector<std::string>{"Bob Smith (Bob.Smith@zumi.test)"});
    EXPECT_TRUE(w->labRightClickDelete->isVisible());
    const auto list = CAutoAcceptService::Instance()->GetList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->first, CAutoAcceptService::Key("bob.smith"));
    EXPECT_EQ(list.begin()->second.userId, "Bob.Smith@zumi.test");
    // A listed contact is not offered again.
    w->p_OnDirectorySearchResult({"bob", {"Bob.Smith", "bobby"}, {"Bob", ""}, {"Smith", "Tables"}});
    // The directory answers with the bare "Bob.Smith" while the list holds the id with its domain;
    // the two must still be recognised as the same contact.
    EXPECT_EQ(Rows(w->Popup()), (std::vector<std::string>{"bob", "Tables (bobby)"}));
    // A right click on the row removes it; beside the rows, nothing.
    const QRect row = w->listUsers->visualItemRect(w->listUsers->item(0));
    // The list has a single row, so a point 40 pixels below its bottom edge hits no item.
    w->p_OnUserListRightClick(QPoint(row.center().x(), row.bottom() + 40));
    EXPECT_EQ(w->listUsers->count(), 1);
    w->p_OnUserListRightClick(row.center());
    EXPECT_EQ(w->listUsers->count(), 0);
    EXPECT_TRUE(CAutoAcceptService::Instance()->GetList().empty());
    // The hint about deleting with a right click goes away with the last row.
    EXPECT_FALSE(w->labRightClickDelete->isVisible());
}

TEST_F(AutoAcceptOptionTest, AnEntryTooLongForTheListIsRefusedAndTheTextStays) {
    AutoAcceptOptionWidget* w = Open();
    const std::string longName(300, 'a');
    w->editSearch->setText(QString::fromStdString(longName));
    // The directory finds nobody, so the popup's only row is the typed text itself, which can
    // still be picked.
    w->p_OnDirectorySearchResult({longName, {}, {}, {}});
    ASSERT_EQ(w->Popup()->count(), 1);
    w->p_OnSearchItemClick(w->Popup()->item(0));
    // The refusal has to hold in the service and on the page alike; a row shown without a stored
    // entry would be gone the next time the page opens. The text stays so that the user can
    // shorten it.
    EXPECT_TRUE(CAutoAcceptService::Instance()->GetList().empty());
    EXPECT_EQ(w->listUsers->count(), 0);
    EXPECT_EQ(w->editSearch->text().toStdString(), longName);
}

}  // namespace

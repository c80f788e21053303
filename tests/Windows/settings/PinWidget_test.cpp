// The General tab's PIN lock block over the real encrypted account database: what it shows for
// each stored state, a required PIN greying the box, unchecking clearing the PIN, checking
// without a PIN asking for the set-PIN window, and a failed clear springing the box back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "Windows/settings/pin_widget.h"
#include "support/QtWaitUntil.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

class PinWidgetTest : public QtTest {
protected:
    void SetUp() override {
        db = dbtest::StartOpen();
        NoRequiredPin();
        PinLockCalls::Get() = {};
        PinLockCalls::Get().createPINSetWindow = [this](bool required) { opened.push_back(required); };
        PinLockCalls::Get().unlockApp = [this] { ++unlocks; };
    }
    void TearDown() override {
        widget.reset();
        PinLockCalls::Get() = {};
        NoRequiredPin();
        if (db) db->StopService();
    }
    // As a session starts: the idle time-out at its default, no time-out from the server.
    static void NoRequiredPin() {
        ZumiRuntimeSettings::Instance().requiredPinTimeout = 300;
        ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven = false;
    }
    PinWidget* Open() {
        widget = std::make_unique<PinWidget>();
        widget->show();
        return widget.get();
    }
    dbtest::Sandbox box_;
    std::shared_ptr<DatabaseService> db;
    std::unique_ptr<PinWidget> widget;
    std::vector<bool> opened;
    int unlocks = 0;
};

TEST_F(PinWidgetTest, TheBlockShowsTheStoredStateAndARequiredPinGreysTheBox) {
    struct Case {
        const char* pin;
        bool enabled;
        // The account's parameters: a time-out (0: none sent, the idle time-out keeps its
        // default of 300 seconds).
        int requiredTimeout;
        bool checked, checkable, linkShown;
    };
    const Case cases[] = {
        {"", false, 0, false, true, false},    {"", true, 0, true, true, false},
        {"2580", true, 0, true, true, true},   {"2580", false, 0, false, true, true},
        {"", false, 300, true, false, false},  {"2580", false, 60, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pin '") + c.pin + "' enabled " + std::to_string(c.enabled) + " required " +
                     std::to_string(c.requiredTimeout));
        ASSERT_TRUE(db->StorePIN(c.pin));
        ASSERT_TRUE(db->StoreEnablePINLock(c.enabled));
        NoRequiredPin();
        if (c.requiredTimeout > 0) {
            ZumiRuntimeSettings::Instance().requiredPinTimeout = c.requiredTimeout;
            ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven = true;
        }
        PinWidget* w = Open();
        EXPECT_EQ(w->chkEnablePIN->text().toStdString(), "Enable idle PIN lock");
        EXPECT_EQ(w->btnModifyPIN->text().toStdString(), "Modify PIN");
        EXPECT_EQ(w->chkEnablePIN->isChecked(), c.checked);
        EXPECT_EQ(w->chkEnablePIN->isEnabled(), c.checkable);
        EXPECT_EQ(w->btnModifyPIN->isVisible(), c.linkShown);
        EXPECT_FALSE(w->grab().isNull());
    }
}

TEST_F(PinWidgetTest, UncheckingClearsThePinInTheDatabaseAndUnlocks) {
    ASSERT_TRUE(db->StorePIN("2580"));
    ASSERT_TRUE(db->StoreEnablePINLock(true));
    PinWidget* w = Open();
    ASSERT_TRUE(w->chkEnablePIN->isChecked());
    w->chkEnablePIN->click();
    EXPECT_FALSE(w->chkEnablePIN->isChecked());
    EXPECT_FALSE(w->btnModifyPIN->isVisible());
    EXPECT_EQ(unlocks, 1);
    EXPECT_FALSE(db->CheckPIN("2580"));
    EXPECT_FALSE(db->RetrievePIN());
    EXPECT_FALSE(db->RetrieveEnablePINLock());
    // The account's own file, read under its key: the PIN column is empty.
    const auto rows = dbtest::Rows(*dbtest::Connect(db->DatabasePath()), "SELECT PIN, EnablePINLock FROM ConfigParameters2");
    EXPECT_EQ(rows, (std::vector<std::string>{"|0"}));
}

TEST_F(PinWidgetTest, CheckingWithoutAPinAsksForOneAfterTheClickAndStaysUnchecked) {
    ASSERT_TRUE(db->StorePIN(""));
    ASSERT_TRUE(db->StoreEnablePINLock(false));
    PinWidget* w = Open();
    w->chkEnablePIN->click();
    EXPECT_FALSE(w->chkEnablePIN->isChecked());
    EXPECT_TRUE(opened.empty());  // posted: it opens once the click has been handled
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<bool>{false});
    EXPECT_TRUE(db->RetrieveEnablePINLock());  // the switch stays on meanwhile

    w->btnModifyPIN->click();
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(unlocks, 0);
}

TEST_F(PinWidgetTest, AClearThatFailsLeavesTheBoxCheckedAndTheLockAsItWas) {
    ASSERT_TRUE(db->StorePIN("2580"));
    ASSERT_TRUE(db->StoreEnablePINLock(true));
    PinWidget* w = Open();
    db->StopService();  // no database: both stores answer false
    w->chkEnablePIN->click();
    EXPECT_TRUE(w->chkEnablePIN->isChecked());
    EXPECT_TRUE(w->btnModifyPIN->isVisible());
    EXPECT_EQ(unlocks, 0);
    db = dbtest::StartOpen();
    EXPECT_TRUE(db->CheckPIN("2580"));
    EXPECT_TRUE(db->RetrieveEnablePINLock());
}

}  // namespace

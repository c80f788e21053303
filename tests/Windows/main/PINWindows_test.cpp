// The PIN lock over the real encrypted account database, on the Qt thread, with the program's
// edges (sign-out, call acceptance, notification hold, the windows' snapshot) recorded: the
// set-PIN window's rules, the lock after the idle time of the account on a virtual clock, wrong
// PINs counting down to the sign-out, the right PIN restoring everything, and a compulsory PIN
// that cannot be dismissed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/main/PINWindows.h"
#include "Windows/settings/pin_widget.h"
#include "support/WaitUntil.h"
#include "../QtGUI/QtGUITestSupport.h"

namespace {

using zumi_test::WaitUntil;

class PinLock : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        db = dbtest::StartOpen();
        ASSERT_TRUE(db);
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        rs.requiredPinTimeout = 300;
        rs.requiredPinTimeoutGiven = false;
        PinLockEnvironment env = PinLockEnvironment::Defaults();
        env.logout = [this] { ++logouts; };
        env.autoAccept = [this] { return autoAccept.load(); };
        env.setAutoAccept = [this](bool on) { autoAccept = on; };
        env.holdNotifications = [this](bool on) { held = on; };
        env.saveWindows = [this] { ++saves; };
        env.restoreWindows = [this] { ++restores; };
        env.takesFocus = [] { return true; };
        // The account's kept count of tries and how the session signed in.
        env.storedAttempts = [this] { return kept.load(); };
        env.storeAttempts = [this](int left) { kept = left; };
        env.signedInWithPassword = [this] { return withPassword.load(); };
        SetPinLockEnvironment(std::move(env));
        RegisterPinLock();
    }
    void TearDown() override {
        OnQt([] { ClosePinWindows(); });
        OnQt([] {});
        SetPinLockEnvironment(PinLockEnvironment::Defaults());
        ZumiRuntimeSettings::Instance().requiredPinTimeout = 300;
        ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven = false;
        IdleStatusWorker::Instance().SetEnvironment(IdleStatusWorker::DefaultEnvironment());
        if (db) db->StopService();
        QtGUIFixture::TearDown();
    }
    // The window the posted opening made.
    PINLockWindow* LockWindow() {
        PINLockWindow* w = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            OnQt([&] { w = OpenPINLockWindow(); });
            return w != nullptr;
        }));
        return w;
    }
    PINSetWindow* SetWindow() {
        PINSetWindow* w = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            OnQt([&] { w = OpenPINSetWindow(); });
            return w != nullptr;
        }));
        return w;
    }
    std::string OnQtText(QLabel* label) {
        std::string text;
        OnQt([&] { text = label->isVisible() ? label->text().toStdString() : std::string("(hidden)"); });
        return text;
    }
    // Types a PIN and presses OK; returns once the try's answer shows.
    void TryPin(PINLockWindow* w, const std::string& pin) {
        OnQt([&] {
            w->lineEditPIN->clear();
            QTest::keyClicks(w->lineEditPIN, QString::fromStdString(pin));
            w->btnOk->click();
        });
    }

    dbtest::Sandbox box_;
    std::shared_ptr<DatabaseService> db;
    std::atomic<int> logouts{0}, saves{0}, restores{0};
    std::atomic<bool> autoAccept{true}, held{false};
    std::atomic<int> kept{5};
    std::atomic<bool> withPassword{false};
};

TEST_F(PinLock, TheSetWindowTakesFourToTwelveMatchingCharactersAndStoresThePin) {
    ASSERT_TRUE(db->StorePIN(""));
    createPINSetWindow(false);
    PINSetWindow* w = SetWindow();
    ASSERT_TRUE(w);
    OnQt([&] {
        EXPECT_TRUE(w->btnClose->isVisible());
        EXPECT_FALSE(w->btnLogout->isVisible());
        EXPECT_EQ(w->lineEditEnterPIN->echoMode(), QLineEdit::Password);
    });
    struct Case {
        const char* first;
        const char* second;
        bool saveOn;
        int firstLength;  // what the field holds: a 13th character cannot be typed
    };
    const Case cases[] = {
        {"123", "123", false, 3},
        {"1234", "123", false, 4},
        {"1234", "1234", true, 4},
        {"abcdefghijkl", "abcdefghijkl", true, 12},
        {"abcdefghijklm", "abcdefghijkl", true, 12},
        {"1234", "4321", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        OnQt([&] {
            w->lineEditEnterPIN->clear();
            w->lineEditConfirmPIN->clear();
            QTest::keyClicks(w->lineEditEnterPIN, c.first);
            QTest::keyClicks(w->lineEditConfirmPIN, c.second);
            EXPECT_EQ(w->btnSavePIN->isEnabled(), c.saveOn);
            EXPECT_EQ(w->lineEditEnterPIN->text().size(), c.firstLength);
        });
    }
    // Two PINs of the same length that differ: said after the pause, fields emptied.
    OnQt([&] { w->btnSavePIN->click(); });
    ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelStatus) == "PIN values don't match. Try again."; }));
    OnQt([&] {
        EXPECT_TRUE(w->lineEditEnterPIN->text().isEmpty());
        EXPECT_FALSE(w->btnSavePIN->isEnabled());
    });
    EXPECT_FALSE(db->RetrievePIN());

    // The settings page's block learns of the new PIN.
    PinWidget* block = nullptr;
    OnQt([&] {
        block = new PinWidget;
        block->show();
        QTest::keyClicks(w->lineEditEnterPIN, "2580");
        QTest::keyClicks(w->lineEditConfirmPIN, "2580");
        QTest::keyClick(w->lineEditConfirmPIN, Qt::Key_Return);
    });
    ASSERT_TRUE(WaitUntil([&] {
        PINSetWindow* open = nullptr;
        OnQt([&] { open = OpenPINSetWindow(); });
        return open == nullptr;
    }));
    EXPECT_TRUE(db->CheckPIN("2580"));
    EXPECT_FALSE(db->CheckPIN("0852"));
    OnQt([&] {
        EXPECT_TRUE(block->chkEnablePIN->isChecked());
        EXPECT_TRUE(block->btnModifyPIN->isVisible());
        delete block;
    });
}

TEST_F(PinLock, TheIdleTimeOfTheAccountLocksOnlyWithAPinAndTheLockHoldsEverything) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    // A virtual clock: the idle time the worker reads.
    std::atomic<uint32_t> idleMs{0};
    IdleStatusWorker::Environment idle = IdleStatusWorker::DefaultEnvironment();
    idle.idleMs = [&] { return idleMs.load(); };
    idle.connected = [] { return true; };
    idle.breakoutHold = [] { return false; };
    idle.breakoutParticipants = [] { return 0; };
    idle.meetingActiveUsers = [] { return 0; };
    IdleStatusWorker::Instance().SetEnvironment(idle);
    struct Case {
        const char* what;
        const char* pin;
        bool enabled;
        int accountTimeout;  // 0: none sent (the default of 300 s)
        uint32_t idle;
        bool locks;
    };
    const Case cases[] = {
        {"lock on, no PIN", "", true, 0, 301000, false},
        {"PIN, lock off", "2580", false, 0, 301000, false},
        {"PIN and lock, not idle long enough", "2580", true, 0, 299000, false},
        {"PIN and lock, idle past the default", "2580", true, 0, 301000, true},
        {"the account's short time-out", "2580", false, 5, 6000, true},
        {"the account's short time-out, not yet", "2580", false, 5, 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->StorePIN(c.pin));
        ASSERT_TRUE(db->StoreEnablePINLock(c.enabled));
        rs.requiredPinTimeout = c.accountTimeout > 0 ? c.accountTimeout : 300;
        rs.requiredPinTimeoutGiven = c.accountTimeout > 0;
        autoAccept = true;
        idleMs = c.idle;
        IdleStatusWorker::Instance().RunOnce();
        EXPECT_EQ(gAppLocked.load(), c.locks);
        if (!c.locks) continue;
        PINLockWindow* w = LockWindow();
        ASSERT_TRUE(w);
        EXPECT_TRUE(held.load());
        EXPECT_FALSE(autoAccept.load());
        EXPECT_EQ(saves.load(), 1);
        // A second idle check while locked changes nothing.
        IdleStatusWorker::Instance().RunOnce();
        EXPECT_EQ(saves.load(), 1);
        TryPin(w, "2580");
        EXPECT_FALSE(gAppLocked.load());
        EXPECT_TRUE(autoAccept.load());
        EXPECT_FALSE(held.load());
        EXPECT_EQ(restores.load(), 1);
        OnQt([] { ClosePinWindows(); });
        saves = 0;
        restores = 0;
    }
}

TEST_F(PinLock, WrongPinsCountDownToTheSignOutAndTheWindowCannotBeDismissed) {
    ASSERT_TRUE(db->StorePIN("2580"));
    ASSERT_TRUE(db->StoreEnablePINLock(true));
    zumiLockApp();
    PINLockWindow* w = LockWindow();
    ASSERT_TRUE(w);
    OnQt([&] {
        EXPECT_EQ(w->labelTitle->text().toStdString(), "Enter PIN code to unlock");
        EXPECT_EQ(w->lineEditPIN->maxLength(), 12);
    });
    // The close button brings a new lock window at once.
    OnQt([&] { w->btnClose->click(); });
    PINLockWindow* again = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        OnQt([&] { again = OpenPINLockWindow(); });
        return again != nullptr && again != w;
    }));
    w = again;
    const std::string expected[] = {
        "You have 4 attempts left before application logouts.",
        "You have 3 attempts left before application logouts.",
        "You have 2 attempts left before application logouts.",
        "You have 1 attempt left before application logouts.",
    };
    for (const std::string& attempts : expected) {
        TryPin(w, "0000");
        ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelAttemptsLeft) == attempts; })) << OnQtText(w->labelAttemptsLeft);
        EXPECT_EQ(OnQtText(w->labelStatus), "Incorrect PIN. Try again.");
        EXPECT_EQ(logouts.load(), 0);
        EXPECT_TRUE(gAppLocked.load());
    }
    TryPin(w, "1111");
    ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelStatus) == "Logging out..."; }));
    EXPECT_EQ(logouts.load(), 1);
    // The lock's sign-out takes the PIN with it: the password alone opens the account again.
    EXPECT_FALSE(db->RetrievePIN());
    EXPECT_FALSE(ZumiRuntimeSettings::Instance().pinIsSet);
    EXPECT_EQ(kept.load(), 5);
    OnQt([&] { EXPECT_FALSE(w->btnOk->isVisible()); });
    EXPECT_TRUE(gAppLocked.load());
    // The session's end takes the windows and the lock away.
    OnQt([] { ClosePinWindows(); });
    EXPECT_FALSE(gAppLocked.load());
}

TEST_F(PinLock, ACompulsoryPinMustBeSetBeforeTheClientUnlocks) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    struct Case {
        const char* what;
        bool required;
        const char* pin;
        bool asks, locks;
    };
    const Case cases[] = {
        {"no compulsory PIN, none stored", false, "", false, false},
        {"compulsory, none stored", true, "", true, false},
        {"compulsory, one stored", true, "2580", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->StorePIN(c.pin));
        ASSERT_TRUE(db->StoreEnablePINLock(false));
        rs.requiredPinTimeout = c.required ? 60 : 300;
        rs.requiredPinTimeoutGiven = c.required;
        ZumiWebCommandGate().Reset();
        EXPECT_EQ(zumiPinSessionStart(), c.asks || c.locks);
        EXPECT_EQ(gAppLocked.load(), c.asks || c.locks);
        OnQt([] {});
        PINSetWindow* set = nullptr;
        PINLockWindow* lock = nullptr;
        OnQt([&] {
            set = OpenPINSetWindow();
            lock = OpenPINLockWindow();
        });
        EXPECT_EQ(set != nullptr, c.asks);
        EXPECT_EQ(lock != nullptr, c.locks);
        if (c.asks) {
            OnQt([&] {
                EXPECT_TRUE(set->Mandatory());
                EXPECT_FALSE(set->btnClose->isVisible());
                EXPECT_TRUE(set->btnLogout->isVisible());
                // Closed without a PIN, it comes back.
                set->close();
            });
            PINSetWindow* again = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                OnQt([&] { again = OpenPINSetWindow(); });
                return again != nullptr && again != set;
            }));
            EXPECT_TRUE(gAppLocked.load());
            OnQt([&] {
                QTest::keyClicks(again->lineEditEnterPIN, "97531");
                QTest::keyClicks(again->lineEditConfirmPIN, "97531");
                again->btnSavePIN->click();
            });
            EXPECT_FALSE(gAppLocked.load());
            // The web commands held back while locked may run.
            EXPECT_TRUE(ZumiWebCommandGate().IsSet());
            EXPECT_TRUE(db->CheckPIN("97531"));
            EXPECT_EQ(restores.load(), 1);
        }
        OnQt([] { ClosePinWindows(); });
        restores = 0;
        saves = 0;
    }
}

}  // namespace

namespace {

// The tries left go with the account across restarts (a session's end and the next start): a
// restart gives none back, a new lock gives none back, only the right PIN does; a start with
// none left signs out at once.
TEST_F(PinLock, TheTriesLeftSurviveARestartAndOnlyTheRightPinGivesThemBack) {
    ASSERT_TRUE(db->StorePIN("2580"));
    ASSERT_TRUE(db->StoreEnablePINLock(true));
    ASSERT_TRUE(zumiPinSessionStart());
    PINLockWindow* w = LockWindow();
    ASSERT_TRUE(w);
    TryPin(w, "0000");
    ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelAttemptsLeft).find(" 4 attempts") != std::string::npos; }));
    TryPin(w, "0001");
    ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelAttemptsLeft).find(" 3 attempts") != std::string::npos; }));
    EXPECT_EQ(kept.load(), 3);
    // The program ends and starts again.
    OnQt([] { ClosePinWindows(); });
    ASSERT_TRUE(zumiPinSessionStart());
    EXPECT_EQ(PinAttemptsLeft(), 3);
    w = LockWindow();
    ASSERT_TRUE(w);
    TryPin(w, "0002");
    ASSERT_TRUE(WaitUntil([&] { return OnQtText(w->labelAttemptsLeft).find(" 2 attempts") != std::string::npos; }));
    // The right PIN gives every try back, kept as well.
    TryPin(w, "2580");
    ASSERT_TRUE(WaitUntil([] { return !gAppLocked.load(); }));
    EXPECT_EQ(kept.load(), 5);
    EXPECT_EQ(logouts.load(), 0);
    OnQt([] { ClosePinWindows(); });

    // None left at a start (the program ended before its sign-out): signed out at once, the
    // PIN gone with it.
    kept = 0;
    EXPECT_TRUE(zumiPinSessionStart());
    ASSERT_TRUE(WaitUntil([&] { return logouts.load() == 1; }));
    EXPECT_FALSE(db->RetrievePIN());
}

// The lock window's Logout is the lock's sign-out too; the set-PIN window's is a plain one.
TEST_F(PinLock, TheLockWindowsLogoutResetsThePin) {
    ASSERT_TRUE(db->StorePIN("2580"));
    ASSERT_TRUE(db->StoreEnablePINLock(true));
    kept = 2;
    ASSERT_TRUE(zumiPinSessionStart());
    PINLockWindow* w = LockWindow();
    ASSERT_TRUE(w);
    OnQt([&] { w->btnLogout->click(); });
    EXPECT_EQ(logouts.load(), 1);
    EXPECT_FALSE(db->RetrievePIN());
    EXPECT_FALSE(db->RetrieveEnablePINLock());
    EXPECT_EQ(kept.load(), 5);
}

// A sign-in with the account's password: the PIN is reset and the client does not lock; the
// same start with a kept sign-in locks with the PIN (the control).
TEST_F(PinLock, ASignInWithThePasswordResetsThePin) {
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "kept sign-in");
        ASSERT_TRUE(db->StorePIN("2580"));
        ASSERT_TRUE(db->StoreEnablePINLock(true));
        kept = 1;
        withPassword = password;
        EXPECT_EQ(zumiPinSessionStart(), !password);
        EXPECT_EQ(gAppLocked.load(), !password);
        EXPECT_EQ(db->CheckPIN("2580"), !password);
        EXPECT_EQ(kept.load(), password ? 5 : 1);
        EXPECT_EQ(logouts.load(), 0);
        OnQt([] { ClosePinWindows(); });
    }
}

}  // namespace

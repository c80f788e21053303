// The update notice offscreen: its two forms, no Install Now where it cannot install, the notes
// as plain text, Install Now's dots, a failed download and a finished one; the peer's
// need-to-update box with and without updates.
#include "Windows/updateWarning/UpdateWarningWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/login/Welcome/WelcomeStates.h"
#include "Windows/main/UpdaterInterface.h"

namespace {

// Holds the process's one application object, built on the first call and not deleted. argc and
// argv are static because QApplication keeps using them by reference for as long as it lives.
QApplication& WarningApp() {
    static int argc = 1;
    static char name[] = "update_warning_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The last argument 0 keeps a platform the environment already names, so a run can still
        // be watched on a real screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Without TEST_ARTEFACT_DIR nothing is grabbed. The result of save() is not looked at, so a
// picture that cannot be written fails no test.
void KeepWarning(QWidget& w, const char* name) {
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR")) w.grab().save(QString(dir) + "/" + name);
}

// gRestartMode is global and a finished download leaves 3 in it, so it is set to 0 on both sides
// of each test; otherwise the check for 0 after a failed download would depend on the order of the
// tests.
class UpdateWarning : public ::testing::Test {
protected:
    void SetUp() override {
        WarningApp();
        QCoreApplication::setApplicationName("Zumi");
        gRestartMode = 0;
    }
    void TearDown() override { gRestartMode = 0; }
    // One above the running build, so it counts as newer whatever number this build carries.
    const int newer_ = GetAppBuildNumber() + 1;
};

TEST_F(UpdateWarning, TheRequiredAndTheAvailableFormsDiffer) {
    UpdateWarningWindow required(true, false, "Fixes.", "", "2.0", newer_);
    // isVisible() is false for every child of a window not yet shown, so each window is shown
    // before its buttons are checked.
    required.show();
    EXPECT_EQ("Update Required", required.windowTitle());
    EXPECT_FALSE(required.findChild<QPushButton*>("btnClose")->isVisible());
    EXPECT_FALSE(required.findChild<QPushButton*>("btnRemindLater")->isVisible());
    EXPECT_TRUE(required.findChild<QPushButton*>("btnExit")->isVisible());
    EXPECT_EQ("Exit Zumi", required.findChild<QPushButton*>("btnExit")->text());
    EXPECT_TRUE(required.findChild<QPushButton*>("btnInstallNow")->isVisible());
    KeepWarning(required, "update-warning-required.png");

    UpdateWarningWindow available(false, false, "<b>bold</b> & more", "Restart after.", "2.0", newer_);
    available.show();
    EXPECT_EQ("Update Available", available.windowTitle());
    EXPECT_TRUE(available.findChild<QPushButton*>("btnClose")->isVisible());
    EXPECT_TRUE(available.findChild<QPushButton*>("btnRemindLater")->isVisible());
    EXPECT_FALSE(available.findChild<QPushButton*>("btnExit")->isVisible());
    // Notes taken as HTML would come back from toPlainText() as "bold & more"; the tags still
    // being there proves they went in as plain text. The second text follows on a line of its own.
    EXPECT_EQ("Release Notes:\n\n<b>bold</b> & more\nRestart after.",
              available.findChild<QTextEdit*>("editRelNotes")->toPlainText());
    KeepWarning(available, "update-warning-available.png");

    // The offered build equals the running one, so there is nothing to install. With both texts
    // empty the heading stands alone, with no extra line for the second.
    UpdateWarningWindow same(false, false, "", "", "1.0", GetAppBuildNumber());
    same.show();
    EXPECT_FALSE(same.findChild<QPushButton*>("btnInstallNow")->isVisible());
    EXPECT_EQ("Release Notes:\n\n", same.findChild<QTextEdit*>("editRelNotes")->toPlainText());
    // The build is newer here, so it is the second flag alone that takes Install Now away.
    UpdateWarningWindow machineWide(false, true, "", "", "2.0", newer_);
    machineWide.show();
    EXPECT_FALSE(machineWide.findChild<QPushButton*>("btnInstallNow")->isVisible());
}

TEST_F(UpdateWarning, InstallNowShowsMovingDotsThenHidesOnFailure) {
    UpdateWarningWindow window(false, false, "", "", "2.0", newer_);
    std::promise<bool> result;
    // A shared_future can be copied into the callback, and its get() is const, so the lambda need
    // not be mutable.
    std::shared_future<bool> answer = result.get_future().share();
    std::atomic<int64_t> clock{10000};
    // The window takes its time from here, so the dots can be checked without waiting in real
    // time. The clock is atomic because it is changed while the window may be reading it.
    window.now = [&] { return clock.load(); };
    // Blocks until the test sets the result. The click below can return only if the window runs
    // the download off the GUI thread.
    window.download = [answer](uint32_t) { return answer.get(); };
    window.show();
    auto* install = window.findChild<QPushButton*>("btnInstallNow");
    install->click();
    EXPECT_FALSE(install->isEnabled());
    clock = 11200;  // 1.2 s: three dots
    ASSERT_TRUE(QTest::qWaitFor([&] { return install->text() == "Installing..."; }, 5000)) << install->text().toStdString();
    KeepWarning(window, "update-warning-installing.png");
    // The time goes back to 100 ms after the click at 10000, and three dots become one: the text
    // follows the elapsed time and is not a count of timer ticks.
    clock = 10100;
    ASSERT_TRUE(QTest::qWaitFor([&] { return install->text() == "Installing."; }, 5000));
    // A failed download must leave the notice open with no restart asked for; just the button
    // goes.
    result.set_value(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !install->isVisible(); }, 5000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(0, gRestartMode.load());
    KeepWarning(window, "update-warning-failed.png");
}

TEST_F(UpdateWarning, AFinishedDownloadInstallsAsTheClientEnds) {
    UpdateWarningWindow window(true, false, "", "", "2.0", newer_);
    int exits = 0;
    window.download = [](uint32_t) { return true; };
    // Stands in for the real exit, which would end the test process. Counting the calls also shows
    // that the client is asked to end once, not repeatedly.
    window.exitApplication = [&] { ++exits; };
    window.show();
    window.findChild<QPushButton*>("btnInstallNow")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 5000));
    EXPECT_EQ(3, gRestartMode.load());
}

// The Escape key: a required notice stays, Exit being its only way out; an optional one closes
// as its close button does, so the notice the next parameters bring can open again. The
// sign-out's sweep of open dialogs closes either, also as the close button does.
TEST_F(UpdateWarning, EscapeClosesOnlyTheOptionalNoticeAndTheSignOutSweepClosesBoth) {
    struct Row {
        bool mandatory;
        bool escapeCloses;
    };
    for (const Row& row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(row.mandatory);
        QWidget parent;
        parent.show();
        // The parent owns the window, and the QPointer turns null should the window be deleted
        // elsewhere, which keeps the delete at the end of the loop from freeing it twice.
        QPointer<UpdateWarningWindow> window = new UpdateWarningWindow(row.mandatory, false, "", "", "2.0", newer_, &parent);
        int closes = 0;
        QObject::connect(window, &UpdateWarningWindow::OnClose, [&closes] { ++closes; });
        window->open();
        // A key sent before the window is exposed could get lost, and the required notice would
        // then seem to have withstood Escape.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(!row.escapeCloses, window->isVisible());
        EXPECT_EQ(row.escapeCloses ? 1 : 0, closes);
        if (window->isVisible()) {
            // The control: Exit still ends the client from the required notice.
            int quits = 0;
            window->quit = [&quits] { ++quits; };
            window->findChild<QPushButton*>("btnExit")->click();
            EXPECT_EQ(1, quits);
            CloseOwnDialogBoxes();
            QCoreApplication::processEvents();
            EXPECT_FALSE(window->isVisible());
            // Exit and the sweep together report one close.
            EXPECT_EQ(1, closes);
        }
        // Deleted here and not left to the parent, which outlives the counter: a close reported by
        // the destructor must still find a live variable, and is caught by the next check.
        delete window.data();
        EXPECT_EQ(1, closes) << "reported once";
    }
    // The close button reports once too.
    UpdateWarningWindow optional(false, false, "", "", "2.0", newer_);
    int closes = 0;
    QObject::connect(&optional, &UpdateWarningWindow::OnClose, [&closes] { ++closes; });
    optional.show();
    optional.findChild<QPushButton*>("btnClose")->click();
    EXPECT_FALSE(optional.isVisible());
    EXPECT_EQ(1, closes);
}

// The peer's notice, markup and all, as plain text; Dismiss is the default; Check for Updates
// only while updates are allowed, and it opens the service's update page.
TEST_F(UpdateWarning, TheNeedToUpdateBoxOffersTheUpdatePageOnlyWhileUpdatesAreAllowed) {
    std::vector<std::string> opened;
    // Records each address and returns true as handled, so no browser is started.
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const std::string notice = "<b>Please update</b> to call me";
    struct Row {
        bool allowed;
        std::vector<std::string> buttons;
    };
    for (const Row& row : {Row{true, {"Dismiss", "Check for Updates"}}, Row{false, {"Dismiss"}}}) {
        SCOPED_TRACE(row.allowed);
        // The box deletes itself once closed; the QPointer lets the end of the loop wait for that.
        QPointer<QtMessageBox> box = BuildNeedToUpdateBox(notice, "Update Needed", row.allowed);
        box->show();
        EXPECT_EQ("Update Needed", box->windowTitle());
        EXPECT_FALSE(box->isModal());
        QLabel* text = box->Form().labDescription;
        EXPECT_EQ(Qt::PlainText, text->textFormat());
        EXPECT_EQ(notice, text->text().toStdString());
        std::vector<std::string> buttons;
        for (auto* b : box->findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
        // Compares the whole list, so an extra button or another order fails too.
        EXPECT_EQ(row.buttons, buttons);
        auto* dismiss = box->findChild<QPushButton*>("btnDismiss");
        ASSERT_TRUE(dismiss);
        EXPECT_TRUE(dismiss->isDefault());
        // The first row leaves through Check for Updates and the second through Dismiss, so each
        // button is seen to close the box.
        if (auto* check = box->findChild<QPushButton*>("btnCheckForUpdates")) {
            KeepWarning(*box, "need-to-update-box.png");
            check->click();
            ASSERT_EQ(1u, opened.size());
            EXPECT_NE(std::string::npos, opened[0].rfind("/update")) << opened[0];
            // rfind() with position 0 can match only at the start, so this tests the prefix.
            EXPECT_EQ(0u, opened[0].rfind("https://", 0)) << opened[0];
        } else {
            dismiss->click();
        }
        // Either button closes it, and it goes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
    }
    // Still one after both rows: Dismiss opened nothing.
    EXPECT_EQ(1u, opened.size());
    // The handler refers to a local vector, so it must be gone before the test returns.
    SetOpenLinkHandlerForTesting(nullptr);
}

}  // namespace

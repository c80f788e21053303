// The required-update dialog offscreen, on a clock of the test's: the bar follows whole MiB,
// Update waits for the dialog's five seconds, a stall after the first progress and a failed
// download end in the failure text, and each button ends the client its own way.
#include "Windows/update/RequiredUpdateDialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "Windows/main/UpdaterInterface.h"

namespace {

// Creates the one QApplication a process may have, at first use, and never deletes it. argc and
// argv are static because Qt keeps referring to them. The platform is set before the constructor,
// which picks the plugin, and the 0 leaves a value already in the environment alone.
QApplication& UpdateDialogApp() {
    static int argc = 1;
    static char name[] = "updater_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Replaces the dialog's clock, quit, logout and download with functions under the test's control.
// The download blocks until the test calls Finish, so each test decides when and how it ends.
class RequiredUpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateDialogApp();
        // The restart mode is global to the process, so it is reset before and after each test.
        gRestartMode = 0;
        state_->now = [this] { return clock_.load(); };
        state_->quit = [this] { ++quits_; };
        state_->logout = [this] { ++logouts_; };
        // Runs on another thread than the test and blocks there. The version and the counter's
        // address are stored before ready_ is set, so a test that has waited for ready_ can read
        // both. It can run once per test, since a promise takes one value.
        state_->download = [this](uint32_t version, std::atomic<uint64_t>& bytes) {
            asked_ = version;
            bytes_ = &bytes;
            ready_.set_value();
            return finish_.get_future().get();
        };
        state_->version = 4012;
    }
    void TearDown() override {
        // Releases a download that is still blocked. finished_ guards it because setting the
        // promise a second time would throw.
        if (!finished_) finish_.set_value(false);
        gRestartMode = 0;
    }
    void Finish(bool result) {
        finished_ = true;
        finish_.set_value(result);
    }
    // Saves a picture of the widget only when the environment names a folder; otherwise it does
    // nothing.
    static void Keep(QWidget& w, const char* name) {
        if (const char* dir = std::getenv("TEST_ARTEFACT_DIR")) w.grab().save(QString(dir) + "/" + name);
    }
    QString Text(QWidget& w) { return w.findChild<QLabel*>("updateText")->text(); }
    // Returns null when the dialog has no such button.
    QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }

    std::shared_ptr<zumiUI::UpdateUI> state_ = std::make_shared<zumiUI::UpdateUI>();
    std::atomic<int64_t> clock_{1000};
    std::atomic<int> quits_{0}, logouts_{0};
    std::atomic<uint32_t> asked_{0};
    // Points at the counter handed to the download; null until ready_ is set.
    std::atomic<uint64_t>* bytes_ = nullptr;
    std::promise<void> ready_;
    std::promise<bool> finish_;
    bool finished_ = false;
};

TEST_F(RequiredUpdateDialogTest, TheBarFollowsWholeMiBAndUpdateWaitsForFiveSeconds) {
    RequiredUpdateDialog dialog(state_);
    dialog.show();
    ASSERT_EQ(std::future_status::ready, ready_.get_future().wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(4012u, asked_.load());
    auto* bar = dialog.findChild<QProgressBar*>("updateProgress");
    EXPECT_EQ(25, bar->maximum());
    EXPECT_FALSE(Button(dialog, "btnUpdate")->isEnabled());
    *bytes_ = (3u << 20) + 1000;
    // 3,146,728 bytes are three whole MiB and a rest of 1000, and the rest is dropped. qWaitFor
    // keeps the event loop running, without which the dialog could not update itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 3; }, 5000)) << bar->value();
    Keep(dialog, "required-update-downloading.png");
    clock_ = 3000;  // finished after 2 s
    Finish(true);
    // Real time for the dialog to notice the finished download, while its own clock stands at 2
    // seconds.
    QTest::qWait(400);
    EXPECT_FALSE(Button(dialog, "btnUpdate")->isEnabled());
    // 6000 against a start of 1000 makes exactly five seconds, which is already enough.
    clock_ = 6000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(dialog, "btnUpdate")->isEnabled(); }, 5000));
    EXPECT_FALSE(Button(dialog, "btnExit")->isEnabled());
    // Completion fills the bar, although the counter never went beyond 3 MiB.
    EXPECT_EQ(25, bar->value());
    EXPECT_EQ("A Zumi update is required. Please click Update to install.", Text(dialog));
    Keep(dialog, "required-update-ready.png");
    Button(dialog, "btnUpdate")->click();
    EXPECT_EQ(1, dialog.Result());
    EXPECT_EQ(3, gRestartMode.load());
    EXPECT_EQ(1, quits_.load());
}

TEST_F(RequiredUpdateDialogTest, AStallAfterTheFirstProgressFailsButNoProgressAtAllKeepsWaiting) {
    RequiredUpdateDialog dialog(state_);
    dialog.show();
    ASSERT_EQ(std::future_status::ready, ready_.get_future().wait_for(std::chrono::seconds(10)));
    // That is 499 seconds after the start, far beyond the stall limit.
    clock_ = 500000;  // no progress yet: the stall rule has not started
    QTest::qWait(400);
    EXPECT_TRUE(Text(dialog).startsWith("A Zumi update is required. Please wait"));
    *bytes_ = 2048;
    // Lets the dialog see the first bytes while the clock still shows 500000, so that the stall is
    // measured from there. 2048 bytes do not move the bar but count as progress.
    QTest::qWait(400);
    clock_ = 500000 + 121000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dialog).startsWith("Update download failed!"); }, 5000));
    Keep(dialog, "required-update-stalled.png");
    EXPECT_FALSE(Button(dialog, "btnUpdate")->isEnabled());
    // The download is still blocked when the dialog is destroyed at the end of this test; TearDown
    // releases it later. A destructor that waited for the download would hang here.
    Button(dialog, "btnExit")->click();
    EXPECT_EQ(2, dialog.Result());
    EXPECT_EQ(0, gRestartMode.load());
    EXPECT_EQ(1, quits_.load());
}

TEST_F(RequiredUpdateDialogTest, AFailedDownloadShowsTheFailureAndLogoutSignsOut) {
    state_->showLogout = true;
    RequiredUpdateDialog dialog(state_);
    dialog.show();
    ASSERT_EQ(std::future_status::ready, ready_.get_future().wait_for(std::chrono::seconds(10)));
    Finish(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dialog).startsWith("Update download failed!"); }, 5000));
    Button(dialog, "btnLogout")->click();
    // Logging out has its own result and calls both hooks: the session is signed out and the
    // client still quits.
    EXPECT_EQ(8, dialog.Result());
    EXPECT_EQ(1, quits_.load());
    EXPECT_EQ(1, logouts_.load());
    EXPECT_EQ(0, gRestartMode.load());
}

// The same button serves as OK here and gives result 1 as before, but the restart mode stays 0 and
// no download is asked for.
TEST_F(RequiredUpdateDialogTest, TheTooOldFormOnlySaysSoAndOkQuits) {
    state_->cannotUpdate = true;
    state_->showLogout = true;
    RequiredUpdateDialog dialog(state_);
    dialog.show();
    EXPECT_EQ("Your Zumi version is too old to run :-(", dialog.windowTitle());
    EXPECT_TRUE(Text(dialog).startsWith("Your Zumi version is too old to run but cannot be updated automatically."));
    EXPECT_EQ("OK", Button(dialog, "btnUpdate")->text());
    EXPECT_NE(nullptr, Button(dialog, "btnLogout"));
    EXPECT_EQ(nullptr, dialog.findChild<QProgressBar*>("updateProgress"));
    Keep(dialog, "required-update-too-old.png");
    Button(dialog, "btnUpdate")->click();
    EXPECT_EQ(1, dialog.Result());
    EXPECT_EQ(0, gRestartMode.load());  // nothing to install
    EXPECT_EQ(1, quits_.load());
    EXPECT_EQ(0u, asked_.load());
    finished_ = true;  // no download was started
}

}  // namespace

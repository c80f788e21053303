// The Settings page's General tab: each option writes its own key and nothing else, showing
// and leaving the page writes nothing, the start-at-login entry comes and goes, the snapshot
// folder is chosen and stored, and the tabs' place and rows follow the run's settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <json/json.h>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Autostart.h"
#include "Windows/QtGUI/HorizontalWestTabWidget.h"
#include "Windows/settings/settings_widget.h"
#include "support/ButtonText.h"
#include "support/QtWaitUntil.h"
#include "support/TestFolders.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

namespace fs = std::filesystem;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// One scratch data and configuration folder for the whole process: the data folder is fixed
// the first time it is read.
struct Folders {
    zumi_test::TempFolder data{"zumi-settings-data"};
    zumi_test::TempFolder config{"zumi-settings-config"};
    zumi_test::EnvScope env;
    Folders() {
        env.Set("XDG_DATA_HOME", data.path());
        env.Set("XDG_CONFIG_HOME", config.path());
    }
};
Folders& TheFolders() {
    static Folders* folders = new Folders;
    return *folders;
}

class SettingsGeneralTest : public QtTest {
protected:
    void SetUp() override {
        TheFolders();
        if (GetDataFolder().rfind(TheFolders().data.path(), 0) != 0) GTEST_SKIP() << "data folder fixed elsewhere";
        ZumiRuntimeSettings::Instance().userName = "alice";
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        user.Load();
        ASSERT_TRUE(user.SetFilename());
        ZumiRuntimeSettings::Instance().disableSnapshot.value = false;
        // Both files exist before the page opens.
        ZumiConfig::Instance().Save();
        user.Save();
        Flush();
        fs::remove(zplat::AutostartEntryPath());
    }
    void TearDown() override { page.reset(); }
    static void Flush() {
        ASSERT_TRUE(ZumiConfig::Instance().Flush());
        ASSERT_TRUE(ZumiConfigUser::Instance().Flush());
    }
    static std::string GlobalFile() { return zumi_test::ReadFile(ZumiConfig::Instance().filename); }
    static std::string UserFile() { return zumi_test::ReadFile(ZumiConfigUser::Instance().filename); }
    SettingsWidget* Open() {
        page = std::make_unique<SettingsWidget>();
        page->resize(900, 700);
        page->show();
        return page.get();
    }
    std::unique_ptr<SettingsWidget> page;
};

TEST_F(SettingsGeneralTest, EachBoxWritesOnlyItsOwnKey) {
    struct Case {
        const char* box;
        bool userFile;
        const char* key;
        bool inverted;
    };
    const Case cases[] = {
        {"chkMergeVideoWindows", false, "mergeVideoWindows", false},
        {"chkShowNetworkWarnings", false, "suppressNetworkConditionsWarningV2", true},
        {"chkShowAppShareButton", false, "showFloatingAppshareButton", false},
        {"chkMuteChatNotificationsWhenInCall", true, "muteAlertsInCall", false},
    };
    SettingsWidget* w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const Json::Value globalBefore = Parse(GlobalFile()), userBefore = Parse(UserFile());
        auto* box = w->findChild<QCheckBox*>(c.box);
        ASSERT_TRUE(box);
        const bool was = box->isChecked();
        const Json::Value& before = c.userFile ? userBefore : globalBefore;
        EXPECT_EQ(before[c.key].asBool(), c.inverted ? !was : was);
        box->click();
        Flush();
        Json::Value globalAfter = Parse(GlobalFile()), userAfter = Parse(UserFile());
        Json::Value& after = c.userFile ? userAfter : globalAfter;
        EXPECT_EQ(after[c.key].asBool(), c.inverted ? was : !was);
        // Everything else stays as it was.
        after[c.key] = before[c.key];
        EXPECT_EQ(globalAfter, globalBefore);
        EXPECT_EQ(userAfter, userBefore);
    }
    EXPECT_EQ(static_cast<bool>(ZumiRuntimeSettings::Instance().suppressNetworkConditionsWarning),
              !w->chkShowNetworkWarnings->isChecked());
}

TEST_F(SettingsGeneralTest, StartAtLoginEntryComesAndGoesAndNothingElseIsWritten) {
    const std::string global = GlobalFile(), user = UserFile();
    const std::string entry = zplat::AutostartEntryPath();
    SettingsWidget* w = Open();
    EXPECT_FALSE(w->chkStartZumiWhenComputerStarts->isChecked());
    w->chkStartZumiWhenComputerStarts->click();
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(zumi_test::ReadFile(entry).find("-quiet_start"), std::string::npos);
    // A new page reads the entry back.
    page.reset();
    w = Open();
    EXPECT_TRUE(w->chkStartZumiWhenComputerStarts->isChecked());
    w->chkStartZumiWhenComputerStarts->click();
    EXPECT_FALSE(fs::exists(entry));
    // An entry made elsewhere shows when the General tab is chosen again.
    ASSERT_EQ(zplat::SetAutoLaunchOn("/usr/bin/zumi"), zplat::AutostartStatus::Ok);
    w->tabWidget->setCurrentIndex(1);
    w->tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(w->chkStartZumiWhenComputerStarts->isChecked());
    fs::remove(entry);
    Flush();
    EXPECT_EQ(GlobalFile(), global);
    EXPECT_EQ(UserFile(), user);
}

TEST_F(SettingsGeneralTest, OpeningAndLeavingThePageWritesNothing) {
    const std::string global = GlobalFile(), user = UserFile();
    const auto globalTime = fs::last_write_time(ZumiConfig::Instance().filename);
    const auto userTime = fs::last_write_time(ZumiConfigUser::Instance().filename);
    for (int visit = 0; visit < 2; ++visit) {
        SettingsWidget* w = Open();
        for (int tab : {1, 2, 0}) {
            w->tabWidget->setCurrentIndex(tab);
            QCoreApplication::processEvents();
        }
        w->hide();
        page.reset();
    }
    EXPECT_FALSE(ZumiConfig::Instance().HasUnsavedChanges());
    EXPECT_FALSE(ZumiConfigUser::Instance().HasUnsavedChanges());
    Flush();
    EXPECT_EQ(GlobalFile(), global);
    EXPECT_EQ(UserFile(), user);
    EXPECT_EQ(fs::last_write_time(ZumiConfig::Instance().filename), globalTime);
    EXPECT_EQ(fs::last_write_time(ZumiConfigUser::Instance().filename), userTime);
    EXPECT_FALSE(fs::exists(zplat::AutostartEntryPath()));
}

TEST_F(SettingsGeneralTest, AChosenSnapshotFolderIsStoredAndShown) {
    zumi_test::TempFolder chosen("zumi-snapshots-here");
    SettingsWidget* w = Open();
    EXPECT_EQ(w->snapshotLocation->text().toStdString(), GetSnapshotsFolder());
    bool answered = false;
    // The chooser is a modal dialog: answer it as the user does, by the folder's path.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A warning the chooser raises would wait for a click for good: it fails the case instead.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << box->text().toStdString();
            box->reject();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || answered) return;
        answered = true;
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        // Inside the folder with no name typed, as a user chooses the folder they are in (a
        // typed name is read against the folder list, which a busy machine may not have yet).
        dialog->setDirectory(QString::fromStdString(chosen.path()));
        // The chooser opens on the current folder's name, which would be read inside the new one.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->clear();
        // Queued: a box the accept raises runs its own loop, in which this timer's handler
        // must be able to run again.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll.start(20);
    w->snapshotLocation->click();
    poll.stop();
    ASSERT_TRUE(answered);
    EXPECT_EQ(w->snapshotLocation->text().toStdString(), chosen.path());
    Flush();
    EXPECT_EQ(Parse(GlobalFile())["SnapshotLocation"].asString(), chosen.path());
    EXPECT_EQ(GetSnapshotsFolder(), chosen.path());
    // A cancelled chooser stores nothing.
    const std::string global = GlobalFile();
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    cancel.start(20);
    w->snapshotLocation->click();
    cancel.stop();
    Flush();
    EXPECT_EQ(GlobalFile(), global);
    EXPECT_EQ(w->snapshotLocation->text().toStdString(), chosen.path());
    ZumiConfig& config = ZumiConfig::Instance();
    {
        std::lock_guard g(config.lock);
        config.SnapshotLocation.reset();
        config.Save();
    }
    Flush();
}

// The snapshot folder's button shows the folder's path as the file system spells it: an
// ampersand in a folder's name is drawn and gives the button no keyboard shortcut.
TEST_F(SettingsGeneralTest, TheSnapshotFolderIsShownAsSpelledWithItsAmpersands) {
    zumi_test::TempFolder parent("zumi-snapshot-names");
    ZumiConfig& config = ZumiConfig::Instance();
    for (const char* name : {"plain snapshots", "Tom & Jerry", "Tom &Jerry", "a&&b", "<b>x</b>"}) {
        SCOPED_TRACE(name);
        const std::string folder = parent.path() + "/" + name;
        {
            std::lock_guard g(config.lock);
            config.SnapshotLocation = folder;
        }
        page.reset();
        SettingsWidget* w = Open();
        EXPECT_EQ(ShownOnButton(w->snapshotLocation->text()).toStdString(), folder);
        EXPECT_TRUE(w->snapshotLocation->shortcut().isEmpty()) << w->snapshotLocation->shortcut().toString().toStdString();
    }
    {
        std::lock_guard g(config.lock);
        config.SnapshotLocation.reset();
        config.Save();
    }
    Flush();
}

TEST_F(SettingsGeneralTest, DisabledSnapshotsHideTheRowAndTheOtherRowsStay) {
    ZumiRuntimeSettings::Instance().disableSnapshot.value = true;
    SettingsWidget* w = Open();
    EXPECT_FALSE(w->snapshotContainer->isVisible());
    EXPECT_TRUE(w->chkMergeVideoWindows->isVisible());
    EXPECT_FALSE(w->appearanceWidget->isVisible());
    ZumiRuntimeSettings::Instance().disableSnapshot.value = false;
    page.reset();
    w = Open();
    EXPECT_TRUE(w->snapshotContainer->isVisible());
}

TEST_F(SettingsGeneralTest, TabsStandWestOrEastAndAllAreAsHighAsTheWidest) {
    SettingsWidget* w = Open();
    EXPECT_EQ(w->tabWidget->tabPosition(), QTabWidget::West);
    ASSERT_EQ(w->tabWidget->count(), 3);
    EXPECT_EQ(w->tabWidget->tabText(0), "General");
    EXPECT_EQ(w->tabWidget->tabText(1), "Audio");
    EXPECT_EQ(w->tabWidget->tabText(2), "Video");
    const QRect first = w->tabWidget->tabBar()->tabRect(0);
    EXPECT_LT(first.center().x(), w->tabWidget->width() / 2);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(w->tabWidget->tabBar()->tabRect(i).size(), first.size());
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir) + "/settings");
        for (int i = 0; i < 3; ++i) {
            w->tabWidget->setCurrentIndex(i);
            QCoreApplication::processEvents();
            w->grab().save(QString::fromUtf8(dir) + "/settings/settings_tab_" + QString::number(i) + ".png");
        }
    }
    page.reset();
    QApplication::setLayoutDirection(Qt::RightToLeft);
    w = Open();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(w->tabWidget->tabPosition(), QTabWidget::East);
}

}  // namespace

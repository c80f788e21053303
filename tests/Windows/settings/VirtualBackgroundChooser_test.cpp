// The background chooser: its list model, the stored choice it reselects, and what Apply and
// Cancel store and announce.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"
#include "Windows/settings/virtual_background_settings_widget.h"
#include "support/PrivateDeviceSettings.h"
#include "support/QtWaitUntil.h"
#include "../QtGUI/QtGUITestSupport.h"

namespace {

namespace fs = std::filesystem;
using File = ZumiVirtualBackgroundService::VirtualBackgroundFile_t;

// Rows 0 to 2 are fixed and hold no file; file i of the list sits in row 3 + i. The tester runs in
// Fatal mode, so an inconsistent insert, removal or change signal from the model aborts the run
// instead of failing one check.
TEST(VirtualBackgroundListModel, PassesTheModelTesterAndGrowsAtTheEnd) {
    CVirtualBackgroundListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetFiles({{"/a.png", true, false, false}});
    model.SetFiles({{"/a.png", true, false, false}, {"/b.png", false, true, false}, {"/c.png", false, false, true}});
    // Each growing call makes one insertion that covers only the new files. "/a.png" already holds
    // row 3 when the second call comes, so "/b.png" and "/c.png" arrive as rows 4 to 5.
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[1][1].toInt(), 4);
    EXPECT_EQ(inserted[1][2].toInt(), 5);
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.data(model.index(4, 0)).value<File>().path, "/b.png");
    // The same files with new flags: every row is announced as changed.
    model.SetFiles({{"/a.png", true, false, false}, {"/b.png", true, false, false}, {"/c.png", false, false, true}});
    // The spy has listened since before the first SetFiles, so a single entry also shows that the
    // two growing calls announced no change. The range runs from row 0 to row 5, fixed rows
    // included.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 5);
    EXPECT_TRUE(model.data(model.index(4, 0)).value<File>().exists);
    // A shorter list is followed too.
    model.SetFiles({{"/a.png", true, false, false}});
    EXPECT_EQ(model.rowCount(), 4);
}

// Runs the chooser against a temporary picture folder and private settings, and records what the
// feed service announces. Widgets belong to the Qt thread, so the test bodies and the chooser's
// deletion go through OnQt.
class ChooserTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        folder_ = fs::temp_directory_path() / "zumi-vb-chooser";
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "builtin");
        // Two real pictures make the row count predictable: 3 fixed rows plus 2 files gives the 5
        // rows that the reselection test expects.
        for (const char* name : {"background-One.png", "background-Two.png"}) {
            QImage image(32, 24, QImage::Format_RGB888);
            image.fill(Qt::darkGreen);
            image.save(QString::fromStdString((folder_ / "builtin" / name).string()));
        }
        ZumiVirtualBackgroundService::StartService(
            ZumiVirtualBackgroundService::Folders{(folder_ / "builtin").string(), (folder_ / "dl").string()});
        // A feed service that is already running is reused. Its signals can outlive this fixture,
        // and the handlers below capture this, so TearDown has to disconnect them.
        if (!ZumiVideoFeedService::Instance()) ZumiVideoFeedService::StartService();
        blurConnection_ = ZumiVideoFeedService::Instance()->CameraFeedBackgroundBlurChanged.Connect(
            [this](unsigned char feed, float level) {
                blurs_.push_back({feed, level});
                return true;
            });
        imageConnection_ = ZumiVideoFeedService::Instance()->CameraFeedBackgroundImageChanged.Connect(
            [this](unsigned char feed, std::string path) {
                images_.push_back({feed, path});
                return true;
            });
    }
    void TearDown() override {
        // The chooser goes first, on the Qt thread, while the background service it lists from
        // still runs. Deleting a null pointer does nothing, so a test that opened no chooser would
        // pass here too.
        OnQt([] { delete VirtualBackgroundSettingsWidget::Instance(false); });
        blurConnection_.Disconnect();
        imageConnection_.Disconnect();
        if (auto s = ZumiVirtualBackgroundService::Instance()) s->StopService();
        fs::remove_all(folder_);
        QtGUIFixture::TearDown();
    }
    std::string BuiltIn(const char* name) { return (folder_ / "builtin" / name).string(); }
    // Turns a path into its list row by adding the 3 fixed rows to its index, so the second file
    // is row 4. A path that is not listed gives -1.
    int FileRow(VirtualBackgroundSettingsWidget* chooser, const std::string& path) {
        const auto& files = chooser->Model()->Files();
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].path == path) return 3 + int(i);
        return -1;
    }
    static int SelectedRow(VirtualBackgroundSettingsWidget* chooser) {
        const auto rows = chooser->List()->selectionModel()->selectedIndexes();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Sends a real mouse press to the middle of the tile. visualRect answers in viewport
    // coordinates, so the event must go to the viewport and not to the list itself, and the tile
    // has to be laid out by then.
    static void Click(VirtualBackgroundSettingsWidget* chooser, int row) {
        QListView* list = chooser->List();
        const QRect r = list->visualRect(chooser->Model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    static QPushButton* Button(VirtualBackgroundSettingsWidget* chooser, const char* name) {
        return chooser->findChild<QPushButton*>(name);
    }

    zumi_test::PrivateDeviceSettings settings_;
    fs::path folder_;
    EventConnection blurConnection_, imageConnection_;
    std::vector<std::pair<int, float>> blurs_;
    std::vector<std::pair<int, std::string>> images_;
};

TEST_F(ChooserTest, ReselectsTheStoredChoice) {
    OnQt([&] {
        struct Case {
            const char* name;
            float blur;
            std::string file;
            int row;  // -1: the file's own row
        };
        // The listed file uses -1 because its row depends on the order in which the service lists
        // the folder; FileRow finds it. A stored file that is no longer listed falls back to row
        // 0.
        for (const Case& c : {Case{"slight", 0.5f, "", 1}, Case{"strong", 0.7f, "", 2}, Case{"none", 0.0f, "", 0},
                              Case{"listed file", 0.0f, BuiltIn("background-Two.png"), -1},
                              Case{"file no longer listed", 0.0f, BuiltIn("gone.png"), 0}}) {
            // Both values are written in each pass, so a blur level or file left by the case
            // before cannot decide the selection.
            SetVirtualBackgroundBlurLevel(c.blur);
            SetVirtualBackgroundFile(c.file);
            ShowVirtualBackgroundSettings(nullptr);
            auto* chooser = VirtualBackgroundSettingsWidget::Instance(false);
            ASSERT_NE(chooser, nullptr);
            ASSERT_TRUE(chooser->isVisible());
            EXPECT_EQ(chooser->Model()->rowCount(), 5) << c.name;
            EXPECT_EQ(SelectedRow(chooser), c.row >= 0 ? c.row : FileRow(chooser, c.file)) << c.name;
            // Hiding keeps the chooser alive. The next pass shows it again and has to pick up the
            // newly stored choice, not the row selected last time.
            chooser->hide();
        }
    });
}

TEST_F(ChooserTest, ApplyStoresAndAnnouncesCancelKeeps) {
    OnQt([&] {
        SetVirtualBackgroundBlurLevel(0.0f);
        SetVirtualBackgroundFile("");
        ShowVirtualBackgroundSettings(nullptr);
        auto* chooser = VirtualBackgroundSettingsWidget::Instance(false);
        // The clicks below aim at tile positions, so the window must be on screen and laid out
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));

        // Clicking through tiles and cancelling stores nothing.
        Click(chooser, 2);
        Click(chooser, FileRow(chooser, BuiltIn("background-One.png")));
        QTest::mouseClick(Button(chooser, "btnCancel"), Qt::LeftButton);
        EXPECT_FALSE(chooser->isVisible());
        EXPECT_EQ(GetVirtualBackgroundBlurLevel(0), 0.0f);
        EXPECT_EQ(GetVirtualBackgroundFile(0), "");
        // Both settings are unchanged and nothing was announced, so a click on a tile alone only
        // moves the selection; storing waits for Apply.
        EXPECT_TRUE(blurs_.empty() && images_.empty());

        ShowVirtualBackgroundSettings(nullptr);
        // Reopening after Cancel selects the stored choice, row 0, and not the picture tile
        // clicked last.
        EXPECT_EQ(SelectedRow(chooser), 0);
        Click(chooser, 2);
        QTest::mouseClick(Button(chooser, "btnApply"), Qt::LeftButton);
        EXPECT_FALSE(chooser->isVisible());
        EXPECT_EQ(GetVirtualBackgroundBlurLevel(0), 1.0f);
        EXPECT_EQ(GetVirtualBackgroundFile(0), "");
        // There is no wait between the click and this check, so the announcement must arrive
        // before the click returns. Row 2 stores and announces level 1.0, while the reselection
        // test shows that a stored 0.7 also selects row 2.
        ASSERT_EQ(blurs_.size(), 1u);
        EXPECT_EQ(blurs_[0], std::make_pair(0, 1.0f));

        ShowVirtualBackgroundSettings(nullptr);
        EXPECT_EQ(SelectedRow(chooser), 2);
        const std::string picture = BuiltIn("background-One.png");
        Click(chooser, FileRow(chooser, picture));
        QTest::mouseClick(Button(chooser, "btnApply"), Qt::LeftButton);
        EXPECT_EQ(GetVirtualBackgroundFile(0), picture);
        // Blur and picture exclude each other: applying the picture sets the level of 1.0 from the
        // previous visit back to 0.
        EXPECT_EQ(GetVirtualBackgroundBlurLevel(0), 0.0f);
        // The count covers the whole test, so one entry also shows that applying the blur
        // announced no picture.
        ASSERT_EQ(images_.size(), 1u);
        EXPECT_EQ(images_[0], std::make_pair(0, picture));
    });
}

TEST_F(ChooserTest, AGrowingListAddsTiles) {
    OnQt([&] {
        ShowVirtualBackgroundSettings(nullptr);
        auto* chooser = VirtualBackgroundSettingsWidget::Instance(false);
        const int before = chooser->Model()->rowCount();
        auto files = chooser->Model()->Files();
        // This path is never written to disk and its first flag, exists, is false. A tile is added
        // for it all the same.
        files.push_back({(folder_ / "dl" / "background-Late.png").string(), false, true, false});
        chooser->Model()->SetFiles(files);
        EXPECT_EQ(chooser->Model()->rowCount(), before + 1);
        // The old row count is also the index of the appended row: with 5 rows before, the new
        // tile is row 5. Its size must be right straight after SetFiles, without reopening the
        // chooser.
        const QRect tile = chooser->List()->visualRect(chooser->Model()->index(before, 0));
        EXPECT_EQ(tile.size(), QSize(102, 78));
    });
}

}  // namespace

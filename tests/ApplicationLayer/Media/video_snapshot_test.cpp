// Snapshots as files: the name a display name gives, the PNG a frame of each layout gives
// (upright when stored bottom-up, at zlib's strongest level), the notification with its
// actions, and what a write that cannot be made leaves behind.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicSnapshotUpload.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "MediaService/zumiVideoSample.h"
#include "UIAbstraction/NotificationUI.h"
#include "UIAbstraction/zumiUINotifications.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace {

namespace fs = std::filesystem;

class RecordingNotifications : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        added.push_back(std::move(info));
        return "n";
    }
    void UpdateNotificationUI(const std::string&, notificationUIItemInfo_t) override {}
    void RemoveNotificationUI(const std::string&) override {}
    std::vector<notificationUIItemInfo_t> added;
};

class VideoSnapshot : public ::testing::Test {
protected:
    void SetUp() override { zumiUI::SetNotificationUIService(notifications); }
    void TearDown() override {
        zumiUI::SetNotificationUIService({});
        ClinicSnapshotUpload::Set({});
    }
    std::vector<std::string> FilesIn(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    zumi_test::TempFolder folder{"zumi-snapshot"};
};

// A frame of packed B, G, R rows whose every pixel is (x * 20, y * 30, 200): rows tell apart.
struct BgrFrame {
    BgrFrame(int w, int h, bool bottomUp) : bytes(static_cast<size_t>(w) * h * 3) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = uint8_t(x * 20), p[1] = uint8_t(y * 30), p[2] = 200;
            }
        sample.VideoFormat()->Width = w;
        sample.VideoFormat()->Height = h;
        sample.VideoFormat()->ColorSpace = RGB24;
        sample.SetPlane(bytes.data(), int32_t(bytes.size()), w * 3);
        sample.BottomUp = bottomUp;
    }
    std::vector<uint8_t> bytes;
    ZumiVideoSample sample;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The FLEVEL field of the zlib stream that starts the PNG's first IDAT chunk (3: level 7 to 9).
int PngZlibLevel(const std::string& png) {
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const uint32_t length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                                uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        if (png.compare(at + 4, 4, "IDAT") == 0 && at + 10 <= png.size()) return (uint8_t(png[at + 9]) >> 6) & 3;
        at += 12 + length;
    }
    return -1;
}

TEST_F(VideoSnapshot, FileNamesLoseWhatNoFileNameMayHoldAndStayWithinTheirLength) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += e;
    struct Row {
        std::string name;
        std::string expected;  // empty: only the length and the character boundary are checked
    };
    const Row rows[] = {
        {"a<b>c:d", "abcd_3_2026-01-02-03-04-05.png"},
        {std::string("x\0y", 3), "xy_3_2026-01-02-03-04-05.png"},
        {"tab\there\x7f\n", "tabhere_3_2026-01-02-03-04-05.png"},
        {"<>:\"/\\|?*", "_3_2026-01-02-03-04-05.png"},
        {"Anna " + e, "Anna " + e + "_3_2026-01-02-03-04-05.png"},
        {longName, ""},
        {std::string(300, 'z'), ""},
    };
    for (const Row& row : rows) {
        const fs::path path = ZumiMediaManager::SnapshotPath("/shots", row.name, 3, "2026-01-02-03-04-05");
        const std::string file = path.filename().string();
        EXPECT_EQ(path.parent_path().string(), "/shots");
        if (!row.expected.empty()) {
            EXPECT_EQ(file, row.expected);
        }
        EXPECT_LE(file.size(), 255u) << row.name.size();
        EXPECT_TRUE(file.size() > 255 - 2 || row.name.size() + 26 <= 255) << file.size();
        EXPECT_TRUE(file.ends_with("_3_2026-01-02-03-04-05.png")) << file;
        // No character cut in half: every lead byte has its continuation bytes.
        for (size_t i = 0; i < file.size();) {
            const auto b = uint8_t(file[i]);
            const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
            ASSERT_LE(i + n, file.size()) << file;
            for (size_t k = 1; k < n; ++k) ASSERT_EQ(uint8_t(file[i + k]) & 0xC0, 0x80) << file;
            i += n;
        }
    }
}

TEST_F(VideoSnapshot, FramesOfEachLayoutAreSavedUprightAsPngAtTheStrongestCompression) {
    struct Row {
        const char* what;
        bool bottomUp;
    };
    for (const Row row : {Row{"top-down", false}, Row{"bottom-up", true}}) {
        SCOPED_TRACE(row.what);
        BgrFrame frame(8, 6, row.bottomUp);
        const std::string path = folder.path() + "/" + row.what + ".png";
        ZumiMediaManager::SaveVideoSnapshot(frame.sample, path);
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                // A bottom-up frame's first row in memory is the picture's last.
                const int source = row.bottomUp ? 5 - y : y;
                const QColor c = image.pixelColor(x, y);
                ASSERT_EQ(c.blue(), x * 20);
                ASSERT_EQ(c.green(), source * 30) << x << "," << y;
                ASSERT_EQ(c.red(), 200);
            }
        EXPECT_EQ(PngZlibLevel(ReadAll(path)), 3);
    }

    // A planar frame is converted: a flat colour survives within the conversion's rounding.
    std::vector<uint8_t> i420(16 * 8 * 3 / 2);
    std::fill(i420.begin(), i420.begin() + 128, uint8_t(81));             // Y
    std::fill(i420.begin() + 128, i420.begin() + 160, uint8_t(90));       // U
    std::fill(i420.begin() + 160, i420.end(), uint8_t(240));              // V
    ZumiVideoSample sample;
    sample.VideoFormat()->Width = 16;
    sample.VideoFormat()->Height = 8;
    sample.VideoFormat()->ColorSpace = IYUV;
    sample.SetData({i420.data(), i420.data() + 128, i420.data() + 160}, {128, 32, 32}, {16, 8, 8});
    const std::string path = folder.path() + "/i420.png";
    ZumiMediaManager::SaveVideoSnapshot(sample, path);
    const QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    const QColor c = image.pixelColor(7, 3);
    // BT.601 red: Y 81, U 90, V 240.
    EXPECT_NEAR(c.red(), 255, 3);
    EXPECT_NEAR(c.green(), 0, 3);
    EXPECT_NEAR(c.blue(), 0, 3);
}

TEST_F(VideoSnapshot, ASavedSnapshotIsAnnouncedWithItsActionsAndTheUploadOnlyInAVisit) {
    BgrFrame frame(4, 4, false);
    const std::string path = folder.path() + "/a.png";
    zumi_test::LogCapture log;
    ZumiMediaManager::SaveVideoSnapshot(frame.sample, path);
    EXPECT_TRUE(log.Has("[Video Snapshot] Image saved successfully to: " + path));
    ASSERT_EQ(notifications->added.size(), 1u);
    const auto& shown = notifications->added[0];
    EXPECT_EQ(shown.title, "Snapshot saved");
    EXPECT_EQ(shown.text, "Automatically saved to snapshot folder");
    EXPECT_EQ(shown.imagePath, path);
    ASSERT_EQ(shown.buttons.size(), 1u);
    EXPECT_EQ(shown.buttons[0].label, "Discard");
    ASSERT_EQ(shown.clickActions->actions.size(), 1u);

    ClinicSnapshotUpload upload;
    upload.target = [] { return ClinicSnapshotUpload::Target{"Anna", "{\"visit\":7}"}; };
    ClinicSnapshotUpload::Set(upload);
    ZumiMediaManager::SaveVideoSnapshot(frame.sample, path);
    ASSERT_EQ(notifications->added.size(), 2u);
    ASSERT_EQ(notifications->added[1].buttons.size(), 2u);
    EXPECT_EQ(notifications->added[1].buttons[0].label, "Upload for Anna");
}

TEST_F(VideoSnapshot, ASecondSnapshotReplacesTheFirstAndAFailedWriteLeavesNothing) {
    BgrFrame small(4, 4, false), large(10, 2, false);
    const std::string path = folder.path() + "/same.png";
    ZumiMediaManager::SaveVideoSnapshot(small.sample, path);
    ZumiMediaManager::SaveVideoSnapshot(large.sample, path);
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(10, 2));
    // Written beside the path and renamed: no other file stays.
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"same.png"});

    zumi_test::LogCapture log;
    const std::string missing = folder.path() + "/no/such/folder/x.png";
    ZumiMediaManager::SaveVideoSnapshot(small.sample, missing);
    EXPECT_TRUE(log.Has("[Video Snapshot] Error: Could not save the image to: " + missing));
    // A frame without planes writes nothing either.
    ZumiVideoSample empty;
    empty.VideoFormat()->Width = 4;
    empty.VideoFormat()->Height = 4;
    ZumiMediaManager::SaveVideoSnapshot(empty, folder.path() + "/empty.png");
    EXPECT_EQ(notifications->added.size(), 2u);
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"same.png"});
}

// The rows of a packed frame are read where they lie: a plane that does not hold them all
// (a camera's short buffer, a stride below the row) gives no file rather than bytes read past
// its end; the natural stride, given as 0, is taken as the row.
TEST_F(VideoSnapshot, APackedFrameIsSavedOnlyWhenItsPlaneHoldsEveryRow) {
    struct Row {
        const char* what;
        int32_t size;    // bytes the plane claims, of the 8 x 6 frame's 144
        int32_t stride;  // 24 is the row
        bool saved;
    };
    const Row rows[] = {
        {"whole", 144, 24, true},
        {"natural stride given as 0", 144, 0, true},
        {"one row short", 120, 24, false},
        {"one byte short", 143, 24, false},
        {"stride below the row", 144, 12, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BgrFrame frame(8, 6, false);
        // The buffer itself is only as long as the plane says: reading on is reading past it.
        std::vector<uint8_t> held(frame.bytes.begin(), frame.bytes.begin() + row.size);
        frame.sample.SetPlane(held.data(), row.size, row.stride);
        const std::string path = folder.path() + "/" + std::to_string(&row - rows) + ".png";
        notifications->added.clear();
        ZumiMediaManager::SaveVideoSnapshot(frame.sample, path);
        EXPECT_EQ(fs::exists(path), row.saved);
        EXPECT_EQ(notifications->added.size(), row.saved ? 1u : 0u);
        if (!row.saved) continue;
        const QImage image(QString::fromStdString(path));
        ASSERT_EQ(image.size(), QSize(8, 6));
        EXPECT_EQ(image.pixelColor(7, 5).blue(), 7 * 20);
        EXPECT_EQ(image.pixelColor(7, 5).green(), 5 * 30);
    }
}

TEST_F(VideoSnapshot, AFolderThatCannotBeMadeIsLoggedNotPrinted) {
    const std::string blocker = folder.path() + "/file";
    std::ofstream(blocker) << "x";
    SetSnapshotLocationSource([blocker] { return blocker + "/shots"; });
    zumi_test::LogCapture log;
    testing::internal::CaptureStderr();
    ZumiMediaManager::TakeVideoSnapshot(UID(), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    SetSnapshotLocationSource(nullptr);
    EXPECT_TRUE(log.Has("Error creating directory: ")) << log.Text();
    EXPECT_EQ(printed.find("Error creating directory"), std::string::npos) << printed;
}

}  // namespace

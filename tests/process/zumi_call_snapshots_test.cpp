// Snapshots through the real programs: alice (SMPTE bars) calls bob (plain blue) and, in the
// call, clicks the snapshot button of her own window and of her window of bob. Each click
// leaves one PNG in her snapshots folder, named by her name, the feed and the time, holding
// the picture of that camera upright, and the desktop's notification server is told with the
// folder and discard actions. Screenshots go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The PNG files below the home's snapshots folders, in name order.
std::vector<fs::path> Snapshots(const Home& home) {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home.dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().parent_path().filename() == "snapshots" &&
            it->path().extension() == ".png")
            out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// The seven bars of the SMPTE picture's top part, left to right, by hue (-1: grey).
bool ShowsSmpteBarsUpright(const QImage& image, std::string& seen) {
    const int expected[] = {-1, 60, 180, 120, 300, 0, 240};
    bool ok = true;
    seen.clear();
    for (int bar = 0; bar < 7; ++bar) {
        const QColor c = image.pixelColor((2 * bar + 1) * image.width() / 14, image.height() / 4);
        seen += " " + c.name().toStdString();
        const int hue = c.saturation() < 60 ? -1 : c.hue();
        const int want = expected[bar];
        if (want < 0 ? hue >= 0 : hue < 0 || std::min(std::abs(hue - want), 360 - std::abs(hue - want)) > 20) ok = false;
    }
    // The picture's bottom band is the dark part (upside down, the bars would be there).
    const QColor bottom = image.pixelColor(image.width() / 14, image.height() * 15 / 16);
    seen += " bottom " + bottom.name().toStdString();
    return ok && bottom.saturation() > 60;
}

TEST(ZumiCallSnapshots, TheSnapshotButtonsSaveTheOwnAndTheRemotePictureWithANotification) {
    AnsweredCallWindows call(61, 590, 660);
    // The server's "enableVideoSnapshot", given on the command line.
    call.aliceArguments = {"-enable_video_snapshot"};
    call.Answered();
    if (HasFatalFailure()) return;
    const auto windows = [&] { return call.AliceWindows(); };
    const std::string own = " local alice feed 0", bob = call.aliceSeesBob;
    // Both of her windows show live video and their snapshot buttons.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const std::string& who : {own, bob}) {
                const std::string entry = CallWindowEntry(windows(), who);
                if (entry.find(" snapshot at ") == std::string::npos || entry.find(" camera off") != std::string::npos ||
                    entry.find(" drawable") == std::string::npos || entry.find(" video 0x0") != std::string::npos)
                    return false;
            }
            return true;
        },
        120s))
        << windows() << "\n" << call.AliceLog();
    // bob's program was not asked to allow snapshots: his windows have no button.
    EXPECT_EQ(call.BobWindows().find(" snapshot at "), std::string::npos) << call.BobWindows();
    KeepScreenshot(call.display, "call-snapshot-buttons.png");

    const std::regex named(R"(.+_0_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.png)");
    struct Row {
        std::string window;
        bool smpte;  // else plain blue
    };
    std::vector<fs::path> before;
    for (const Row& row : {Row{own, true}, Row{bob, false}}) {
        SCOPED_TRACE(row.window);
        const size_t saved = call.desktop.notifications->Calls().size();
        ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, windows, row.window, " snapshot at ",
                                     [&] { return Snapshots(call.aliceHome).size() > before.size(); }))
            << windows() << "\n" << LastLinesOf(call.AliceLog(), 40);
        // The click asked for one picture, however many frames came after it.
        ASSERT_TRUE(WaitForText(call.aliceHome.Log(), "[Video Snapshot] Image saved successfully to: ", 30s));
        const std::vector<fs::path> now = Snapshots(call.aliceHome);
        ASSERT_EQ(now.size(), before.size() + 1);
        // The newest: the one file that was not there before.
        fs::path file;
        for (const fs::path& p : now)
            if (std::find(before.begin(), before.end(), p) == before.end()) file = p;
        ASSERT_FALSE(file.empty());
        before = now;
        EXPECT_TRUE(std::regex_match(file.filename().string(), named)) << file;

        const QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_GE(image.width(), 160);
        EXPECT_GE(image.height(), 120);
        if (row.smpte) {
            std::string seen;
            EXPECT_TRUE(ShowsSmpteBarsUpright(image, seen)) << seen;
        } else {
            // Plain blue, through bob's encoder and her decoder: a frame coded at a low rate (a busy
            // machine's first seconds) shifts a flat colour by a few steps.
            const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
            EXPECT_NEAR(c.red(), 0, 16) << c.name().toStdString();
            EXPECT_NEAR(c.green(), 0, 16) << c.name().toStdString();
            EXPECT_NEAR(c.blue(), 255, 16) << c.name().toStdString();
        }

        // The desktop is told, with the picture's folder and discard actions.
        std::vector<zumi_test::NotifyCall> calls;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                calls = call.desktop.notifications->Calls();
                return calls.size() > saved && calls.back().summary == "Snapshot saved";
            },
            30s))
            << calls.size();
        if (calls.size() > saved) {
            const zumi_test::NotifyCall& shown = calls.back();
            EXPECT_EQ(shown.body.toStdString(), "Automatically saved to snapshot folder");
            EXPECT_TRUE(shown.actions.contains("Discard")) << shown.actions.join(",").toStdString();
            EXPECT_TRUE(shown.actions.contains("default")) << shown.actions.join(",").toStdString();
        }
    }
    KeepScreenshot(call.display, "call-snapshots-taken.png");
    call.Quit();
}

}  // namespace

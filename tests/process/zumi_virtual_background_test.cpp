// The virtual background in a call between two real zumi on the test's desktop, alice with
// the SMPTE bars as her camera and the tests' segmentation model beside the program (its
// person is whatever is green: the four left bars). She opens "Select Background" from her own
// window's settings menu, picks "Blur" and applies it, all by pointer clicks: her choice is
// stored (blur 1.0, no picture) and bob's picture of her loses the sharp edges of the bars
// outside the green ones while the green ones keep theirs; the tile alone already blurs the
// chooser's own preview. Cancel after another tile stores and sends nothing. Screenshots go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "process/CallWindowsRig.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// Mean squared horizontal step (summed over red, green and blue) over a part of the picture
// given in fractions of it.
double StepEnergy(const QImage& picture, double left, double right, double top, double bottom) {
    if (picture.isNull()) return -1;
    const int x0 = int(left * picture.width()), x1 = int(right * picture.width());
    const int y0 = int(top * picture.height()), y1 = int(bottom * picture.height());
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0 + 1; x < x1; ++x) {
            const QRgb a = picture.pixel(x, y), b = picture.pixel(x - 1, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) sum += double(d) * d;
            ++n;
        }
    return n ? sum / double(n) : -1;
}

// The rectangle after `marker` ("x,y,w,h") in a watcher line.
bool RectAfter(const std::string& line, const std::string& marker, int& x, int& y, int& w, int& h) {
    const size_t at = line.find(marker);
    return at != std::string::npos && std::sscanf(line.c_str() + at + marker.size(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
}

// The text of every file below `home` that mentions `key`.
std::string FilesMentioning(const std::string& home, const std::string& key) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file(ec) || it->path().extension() != ".json") continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(key) != std::string::npos) out += text.str();
    }
    return out;
}

struct BackgroundCall {
    AnsweredCallWindows call{61, 440, 440};
    const std::string ownWindow = " local alice feed 0";

    std::string Menus() const { return NewestLineWith(call.AliceLog(), "Menus:"); }
    std::string Chooser() const { return NewestLineWith(call.AliceLog(), "Background chooser:"); }

    QImage BobsPictureOfAlice() const {
        int x = 0, y = 0, w = 0, h = 0;
        if (!CallWindowPicture(CallWindowEntry(call.BobWindows(), call.bobSeesAlice), x, y, w, h) || w < 40 || h < 40)
            return {};
        return GrabScreen(call.display, x, y, w, h);
    }
    // Right of the green bars (magenta, red, blue) and among them (white to green), in the
    // bars' upper part.
    double OutsideEdges() const { return StepEnergy(BobsPictureOfAlice(), 4.35 / 7, 0.97, 0.1, 0.55); }
    double InsideEdges() const { return StepEnergy(BobsPictureOfAlice(), 0.03, 3.65 / 7, 0.1, 0.55); }

    // The chooser's preview, the same part of the bars as in bob's picture.
    double PreviewOutsideEdges() const {
        int x = 0, y = 0, w = 0, h = 0;
        if (!RectAfter(Chooser(), " preview at ", x, y, w, h) || w < 40 || h < 40) return -1;
        // The picture fills the widget's width, letterboxed: its bars' upper part is mid-height.
        return StepEnergy(GrabScreen(call.display, x, y, w, h), 4.35 / 7, 0.97, 0.35, 0.5);
    }

    // Opens alice's own settings menu and clicks the entry `text`.
    bool ChooseFromOwnMenu(const std::string& text) {
        static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+))re");
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Her own window goes on top of her other windows (and of bob's).
            std::string own = CallWindowEntry(call.AliceWindows(), ownWindow);
            int px = 0, py = 0, pw = 0, ph = 0;
            if (CallWindowPicture(own, px, py, pw, ph))
                RaiseWindowsOf(call.display, call.aliceZumi->Pid(), px, py, pw, ph);
            else
                RaiseWindowsOf(call.display, call.aliceZumi->Pid());
            // Its settings button shows while the pointer is over the window: a menu that closed
            // at once (a dialog closing just then takes the activation) can leave it hidden.
            zumi_test::WaitUntil(
                [&] {
                    own = CallWindowEntry(call.AliceWindows(), ownWindow);
                    if (own.find(" settings at ") != std::string::npos) return true;
                    if (CallWindowPicture(own, px, py, pw, ph))
                        MovePointerTo(call.display, px + pw / 2 + (attempt % 2 ? 3 : -3), py + ph / 2);
                    return false;
                },
                10s);
            if (!ClickWhere(call.display, own, " settings at ")) continue;
            if (!zumi_test::WaitUntil([&] { return Menus().find("\"" + text + "\"") != std::string::npos; }, 10s)) {
                StrikeKey(call.display, "Escape");
                continue;
            }
            const std::string line = Menus();
            for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it) {
                if ((*it)[1].str() != text) continue;
                const int x = std::stoi((*it)[2].str()), y = std::stoi((*it)[3].str());
                const int w = std::stoi((*it)[4].str()), h = std::stoi((*it)[5].str());
                return MovePointerTo(call.display, x + w / 3, y + h / 2) && ClickPointer(call.display);
            }
        }
        return false;
    }
    bool ClickTile(int row) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!RectAfter(Chooser(), " tile " + std::to_string(row) + " at ", x, y, w, h)) return false;
        return MovePointerTo(call.display, x + w / 2, y + h / 2) && ClickPointer(call.display) &&
               zumi_test::WaitUntil(
                   [&] {
                       const std::string line = Chooser();
                       const size_t at = line.find(" tile " + std::to_string(row) + " at ");
                       return at != std::string::npos && line.find(" selected;", at) < line.find(';', at) + 1;
                   },
                   10s);
    }
    // The menu can close under the pointer just before the click (her windows are laid out anew
    // as the call's windows settle), so the entry is chosen again while no chooser came up.
    bool OpenChooser() {
        const auto shown = [&] { return Chooser().find(" tile 2 at ") != std::string::npos; };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!ChooseFromOwnMenu("Select Background")) return shown();
            if (zumi_test::WaitUntil(shown, 20s)) return true;
        }
        return false;
    }
};

TEST(ZumiVirtualBackground, BlurChosenInTheChooserReachesThePeersPicture) {
    BackgroundCall rig;
    rig.call.aliceExtra = {"ZUMI_TEST_MENUS=1"};
    rig.call.Answered();
    if (HasFatalFailure()) return;
    AnsweredCallWindows& call = rig.call;

    // bob sees the bars with their sharp edges (his windows on top: both programs share the screen).
    double outsideBefore = -1, insideBefore = -1;
    const bool bobSees = zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(call.display, call.bobZumi->Pid());
            outsideBefore = rig.OutsideEdges();
            insideBefore = rig.InsideEdges();
            return outsideBefore > 100 && insideBefore > 100;
        },
        120s);
    KeepScreenshot(call.display, "virtual-background-call.png");
    ASSERT_TRUE(bobSees) << outsideBefore << " " << insideBefore << "\n" << call.BobWindows();
    KeepPicture(rig.BobsPictureOfAlice(), "virtual-background-before.png");

    // Cancel after trying tiles stores nothing.
    ASSERT_TRUE(rig.OpenChooser()) << rig.Menus() << "\n" << rig.Chooser() << "\n" << LastLinesOf(call.AliceLog(), 80);
    EXPECT_NE(rig.Chooser().find(" tile 0 at "), std::string::npos);
    ASSERT_TRUE(rig.ClickTile(1)) << rig.Chooser();
    KeepScreenshot(call.display, "virtual-background-chooser.png");
    ASSERT_TRUE(ClickWhere(call.display, rig.Chooser(), " cancel at "));
    ASSERT_TRUE(WaitForLastState(call.aliceHome.Log(), "Background chooser:", " none", 10s)) << rig.Chooser();

    // Blur: first in the chooser's own preview, then, applied, in what is sent.
    ASSERT_TRUE(rig.OpenChooser()) << rig.Menus() << "\n" << rig.Chooser() << "\n" << LastLinesOf(call.AliceLog(), 80);
    double previewBefore = -1;
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return (previewBefore = rig.PreviewOutsideEdges()) > 100; }, 30s))
        << "the chooser's preview never showed the bars: " << previewBefore;
    ASSERT_TRUE(rig.ClickTile(2)) << rig.Chooser();
    double previewAfter = -1;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            previewAfter = rig.PreviewOutsideEdges();
            return previewAfter >= 0 && previewAfter < previewBefore / 4;
        },
        30s))
        << "the chooser's preview outside the green bars: " << previewBefore << " -> " << previewAfter;
    KeepScreenshot(call.display, "virtual-background-chooser-blur.png");
    ASSERT_TRUE(ClickWhere(call.display, rig.Chooser(), " apply at "));
    ASSERT_TRUE(WaitForLastState(call.aliceHome.Log(), "Background chooser:", " none", 10s)) << rig.Chooser();
    std::string stored;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            stored = FilesMentioning(call.aliceHome.dir, "VirtualBackgroundBlurLevel");
            return std::regex_search(stored, std::regex(R"("VirtualBackgroundBlurLevel"\s*:\s*1(\.0*)?\b)"));
        },
        30s))
        << stored;
    EXPECT_TRUE(std::regex_search(stored, std::regex(R"("VirtualBackgroundFile"\s*:\s*"")"))) << stored;
    // The slight blur tried before Cancel never reached the feed.
    EXPECT_EQ(call.AliceLog().find("Virtual background: blur 0.5 applied"), std::string::npos);

    double outsideAfter = -1, insideAfter = -1;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(call.display, call.bobZumi->Pid());
            outsideAfter = rig.OutsideEdges();
            insideAfter = rig.InsideEdges();
            // Both at once: until the first mask of the person is ready, a frame or two may come
            // blurred all over (longer in the unoptimised test build).
            return outsideAfter >= 0 && outsideAfter < outsideBefore / 4 && insideAfter > insideBefore / 2;
        },
        60s))
        << "outside the green bars: " << outsideBefore << " -> " << outsideAfter << ", among them: " << insideBefore
        << " -> " << insideAfter << "\n" << call.AliceLog();
    KeepPicture(rig.BobsPictureOfAlice(), "virtual-background-after.png");
    EXPECT_NE(call.AliceLog().find("ZumiMediaManager::ApplyBackground(0): blur 1"), std::string::npos);
    call.Quit();
}

}  // namespace

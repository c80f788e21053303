// The audio/video set-up wizard in the real program, on a desktop of the test's own with a
// sound server of its own (a null sink as the speaker, a 440 Hz sine source as the microphone)
// and a test-pattern camera: a pointer press on the Settings page's entry opens the wizard;
// the camera page shows the pattern, the speaker test's sound reaches the null sink, the
// microphone page's meter follows the tone and falls flat once the source is muted, and the
// summary calls the set-up complete. A picture of each page goes to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The newest state line's value after `marker` up to the next ';' ("" when absent).
std::string AVSetupField(const std::string& line, const std::string& marker) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    const size_t from = at + marker.size();
    return line.substr(from, line.find(';', from) - from);
}

QColor MeanColour(const QImage& image) {
    if (image.isNull()) return {};
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    const double n = static_cast<double>(image.width()) * image.height();
    return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

TEST(ZumiAVSetup, TheWizardTestsCameraSpeakerAndMicrophoneOnTheRigs) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.Start(false)) << sound.Error();
    ASSERT_GE(sound.AddNullSink("speaker"), 0);
    ASSERT_GE(sound.AddSineSource("mic", 440), 0);
    ASSERT_TRUE(sound.SetDefaultSink("speaker") && sound.SetDefaultSource("mic"));
    zumi_test::PulseRig::Recorder speaker(sound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}}, .modules = {"private", "carbons"}});
    XmppSignInService service(prosody);
    Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue"}}})");
    std::vector<std::string> env = service.Environment(38);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                           "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                           "ZUMI_TEST_ACTION=show_settings@WelcomeDisplayInfoState", "ZUMI_TEST_AVSETUP=1",
                           "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto log = [&] { return ReadFile(home.Log()); };
    const auto state = [&] { return NewestLineWith(log(), "AV setup:"); };
    const auto waitFor = [&](const std::function<bool(const std::string&)>& done, std::chrono::seconds bound) {
        return zumi_test::WaitUntil([&] { return done(state()); }, bound);
    };
    const auto press = [&](const std::string& button) {
        int x = 0, y = 0;
        if (!PointAfter(state(), " " + button + " at ", x, y)) return false;
        return MovePointerTo(display, x, y) && ClickPointer(display);
    };
    const auto has = [](const std::string& text) {
        return [text](const std::string& line) { return line.find(text) != std::string::npos; };
    };

    // The Settings page's entry opens the wizard on its camera page.
    ASSERT_TRUE(waitFor(has(" entry at "), 180s)) << log();
    ASSERT_TRUE(press("entry"));
    // The pattern's first frame lets the user answer.
    ASSERT_TRUE(waitFor(
        [](const std::string& l) { return l.find(" page 0;") != std::string::npos && l.find(" btnYes at ") != std::string::npos; },
        60s))
        << state() << "\n" << log();
    EXPECT_EQ("hidden", AVSetupField(state(), " status ")) << state();
    EXPECT_NE("", AVSetupField(state(), " camera ")) << state();
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_EQ(4, std::sscanf(AVSetupField(state(), " preview ").c_str(), "%d,%d,%d,%d", &px, &py, &pw, &ph)) << state();
    QColor mean;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        mean = MeanColour(GrabScreen(display).copy(px + 8, py + 8, pw - 16, ph - 16));
        return mean.blue() > 180 && mean.red() < 60 && mean.green() < 60;
    }, 20s)) << mean.name().toStdString();
    KeepScreenshot(display, "avsetup-camera.png");

    // Speaker: the test sound plays into the null sink until "Yes".
    ASSERT_TRUE(press("btnYes"));
    ASSERT_TRUE(waitFor(has(" page 1; "), 30s)) << state();
    ASSERT_TRUE(waitFor(has(" btnPlayTestSound at "), 60s)) << state() << "\n" << log();
    ASSERT_TRUE(press("btnPlayTestSound"));
    double level = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        const auto last = speaker.Last(4800);
        if (last.size() == 4800) level = std::max(level, zumi_test::RmsDbfs(last.data(), last.size()));
        return level > -40;
    }, 30s)) << "test sound at " << level << " dBFS\n" << log();
    // Its meter follows what plays out: ten loud samples of the last 25.
    EXPECT_TRUE(waitFor([](const std::string& l) { return std::atoi(AVSetupField(l, " dots ").c_str()) >= 20; }, 30s))
        << state();
    ASSERT_TRUE(waitFor(has(" btnYes at "), 30s)) << state();
    KeepScreenshot(display, "avsetup-speaker.png");
    ASSERT_TRUE(press("btnYes"));

    // Microphone: the tone moves the meter and turns the picture red; muted, all falls flat.
    ASSERT_TRUE(waitFor(has(" page 2; "), 30s)) << state();
    EXPECT_TRUE(waitFor(
        [](const std::string& l) {
            return l.find(" red 1;") != std::string::npos && std::atoi(AVSetupField(l, " dots ").c_str()) >= 20;
        },
        60s))
        << state() << "\n" << log();
    KeepScreenshot(display, "avsetup-microphone.png");
    ASSERT_TRUE(sound.Pactl({"set-source-mute", "mic", "1"}));
    EXPECT_TRUE(waitFor(
        [](const std::string& l) { return l.find(" dots 0;") != std::string::npos && l.find(" red 0;") != std::string::npos; },
        30s))
        << state();
    KeepScreenshot(display, "avsetup-microphone-muted.png");
    ASSERT_TRUE(waitFor(has(" btnYes at "), 30s)) << state();
    ASSERT_TRUE(press("btnYes"));

    // The summary: every device passed; "Done" closes the wizard.
    ASSERT_TRUE(waitFor(has(" page 3; "), 30s)) << state();
    EXPECT_NE(state().find(" complete;"), std::string::npos) << state();
    KeepScreenshot(display, "avsetup-summary.png");
    ASSERT_TRUE(press("btnDone"));
    EXPECT_TRUE(WaitForText(home.Log(), "CAVWizardWindow: setupwizard panel closed", 30s)) << log();
    EXPECT_TRUE(waitFor(has(" wizard none"), 30s)) << state();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace

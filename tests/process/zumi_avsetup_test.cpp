// The audio/video set-up wizard in the real program, on a desktop of the test's own with a
// sound server of its own (null sinks as speakers, a 440 Hz sine source as the microphone)
// and a test-pattern camera: a pointer press on the Settings page's entry opens the wizard;
// the camera page shows the pattern, the speaker test's sound reaches the null sink, the
// microphone page's meter follows the tone and falls flat once the source is muted, and the
// summary calls the set-up complete. A picture of each page goes to TEST_ARTEFACT_DIR.
// A second speaker picked in the wizard is the wizard's choice again after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process/CallRig.h"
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

// One run of zumi signed in with the Settings page shown, read through the watcher's lines
// and driven by the pointer and the keyboard of the private desktop.
class AVSetupRun {
public:
    AVSetupRun(const Home& home, const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string display)
        : home_(home), display_(std::move(display)), logStart_(ReadLog(home.Log()).size()), zumi_(home, args, env) {}

    // What this run logged: a restart writes on after the earlier run's lines.
    std::string Log() const {
        const std::string all = ReadLog(home_.Log());
        return all.size() >= logStart_ ? all.substr(logStart_) : all;
    }
    std::string State() const { return NewestLineWith(Log(), "AV setup:"); }
    std::string Settings() const { return NewestLineWith(Log(), "Settings general:"); }
    std::string SettingsPage() const { return NewestLineWith(Log(), "Settings page:"); }
    bool WaitForSettings(const std::string& text, std::chrono::seconds bound) const {
        return zumi_test::WaitUntil([&] { return Settings().find(text) != std::string::npos; }, bound);
    }
    // A pointer press on a control of the Settings page's line.
    bool PressSetting(const std::string& control) const {
        int x = 0, y = 0;
        if (!PointAfter(Settings(), " " + control + " at ", x, y)) return false;
        return MovePointerTo(display_, x, y) && ClickPointer(display_);
    }
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::seconds bound) const {
        return zumi_test::WaitUntil([&] { return done(State()); }, bound);
    }
    bool WaitFor(const std::string& text, std::chrono::seconds bound) const {
        return WaitFor([&](const std::string& line) { return line.find(text) != std::string::npos; }, bound);
    }
    // A pointer press on a control the newest line places (" <name> at x,y").
    bool Press(const std::string& control) const {
        int x = 0, y = 0;
        if (!PointAfter(State(), " " + control + " at ", x, y)) return false;
        return MovePointerTo(display_, x, y) && ClickPointer(display_);
    }
    // Presses `control` until the newest line shows `shown`, as a user clicks again when the
    // first click finds the window still busy and nothing opens; each press gets a few
    // seconds to show before the next.
    bool PressUntilShown(const std::string& control, const std::string& shown, std::chrono::seconds bound) const {
        return zumi_test::WaitUntil(
            [&] {
                if (State().find(shown) != std::string::npos) return true;
                return Press(control) && WaitFor(shown, std::chrono::seconds(5));
            },
            bound);
    }
    // The Settings page's entry opens the wizard; the camera pattern's first frame lets the
    // user answer on its camera page.
    bool OpenWizard() const {
        return WaitFor(" entry at ", 180s) && Press("entry") &&
               WaitFor(
                   [](const std::string& l) {
                       return l.find(" page 0;") != std::string::npos && l.find(" btnYes at ") != std::string::npos;
                   },
                   60s);
    }
    // A clean exit on SIGTERM, as a user's quit.
    void Quit() {
        zumi_.Signal(SIGTERM);
        const int status = zumi_.Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi_.Stderr();
    }

private:
    const Home& home_;
    std::string display_;
    size_t logStart_;
    Child zumi_;
};

// A signed-in desktop of the test's own, its sound server (two speakers, the first the
// default, and a 440 Hz microphone), a test-pattern camera and the XMPP server to sign in to.
class ZumiAVSetup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(sound.Start(false)) << sound.Error();
        ASSERT_GE(sound.AddNullSink("speaker"), 0);
        ASSERT_GE(sound.AddNullSink("speaker2"), 0);
        ASSERT_GE(sound.AddSineSource("mic", 440), 0);
        ASSERT_TRUE(sound.SetDefaultSink("speaker") && sound.SetDefaultSource("mic"));
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue"}}})");
        env = service.Environment(38);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                               "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                               "ZUMI_TEST_ACTION=show_settings@WelcomeDisplayInfoState", "ZUMI_TEST_AVSETUP=1",
                               "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    }
    std::vector<std::string> Arguments() { return service.Arguments("alice", "Alice-Pw-9"); }

    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig sound;
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", "Alice-Pw-9"}}, .modules = {"private", "carbons"}}};
    XmppSignInService service{prosody};
    Home home;
    std::vector<std::string> env;
};

TEST_F(ZumiAVSetup, TheWizardTestsCameraSpeakerAndMicrophoneOnTheRigs) {
    zumi_test::PulseRig::Recorder speaker(sound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());
    AVSetupRun zumi(home, Arguments(), env, display);

    // The Settings page's entry opens the wizard on its camera page.
    ASSERT_TRUE(zumi.OpenWizard()) << zumi.State() << "\n" << zumi.Log();
    EXPECT_EQ("hidden", AVSetupField(zumi.State(), " status ")) << zumi.State();
    EXPECT_NE("", AVSetupField(zumi.State(), " camera ")) << zumi.State();
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_EQ(4, std::sscanf(AVSetupField(zumi.State(), " preview ").c_str(), "%d,%d,%d,%d", &px, &py, &pw, &ph)) << zumi.State();
    QColor mean;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        mean = MeanColour(GrabScreen(display).copy(px + 8, py + 8, pw - 16, ph - 16));
        return mean.blue() > 180 && mean.red() < 60 && mean.green() < 60;
    }, 20s)) << mean.name().toStdString();
    KeepScreenshot(display, "avsetup-camera.png");

    // Speaker: the test sound plays into the null sink until "Yes".
    ASSERT_TRUE(zumi.Press("btnYes"));
    ASSERT_TRUE(zumi.WaitFor(" page 1; ", 30s)) << zumi.State();
    ASSERT_TRUE(zumi.WaitFor(" btnPlayTestSound at ", 60s)) << zumi.State() << "\n" << zumi.Log();
    ASSERT_TRUE(zumi.Press("btnPlayTestSound"));
    double level = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        level = std::max(level, zumi_test::RecentLevelDbfs(speaker));
        return level > -40;
    }, 30s)) << "test sound at " << level << " dBFS\n" << zumi.Log();
    // Its meter follows what plays out: ten loud samples of the last 25.
    EXPECT_TRUE(zumi.WaitFor([](const std::string& l) { return std::atoi(AVSetupField(l, " dots ").c_str()) >= 20; }, 30s))
        << zumi.State();
    ASSERT_TRUE(zumi.WaitFor(" btnYes at ", 30s)) << zumi.State();
    KeepScreenshot(display, "avsetup-speaker.png");
    ASSERT_TRUE(zumi.Press("btnYes"));

    // Microphone: the tone moves the meter and turns the picture red; muted, all falls flat.
    ASSERT_TRUE(zumi.WaitFor(" page 2; ", 30s)) << zumi.State();
    EXPECT_TRUE(zumi.WaitFor(
        [](const std::string& l) {
            return l.find(" red 1;") != std::string::npos && std::atoi(AVSetupField(l, " dots ").c_str()) >= 20;
        },
        60s))
        << zumi.State() << "\n" << zumi.Log();
    KeepScreenshot(display, "avsetup-microphone.png");
    ASSERT_TRUE(sound.Pactl({"set-source-mute", "mic", "1"}));
    EXPECT_TRUE(zumi.WaitFor(
        [](const std::string& l) { return l.find(" dots 0;") != std::string::npos && l.find(" red 0;") != std::string::npos; },
        30s))
        << zumi.State();
    KeepScreenshot(display, "avsetup-microphone-muted.png");
    ASSERT_TRUE(zumi.WaitFor(" btnYes at ", 30s)) << zumi.State();
    ASSERT_TRUE(zumi.Press("btnYes"));

    // The summary: every device passed; "Done" closes the wizard.
    ASSERT_TRUE(zumi.WaitFor(" page 3; ", 30s)) << zumi.State();
    EXPECT_NE(zumi.State().find(" complete;"), std::string::npos) << zumi.State();
    KeepScreenshot(display, "avsetup-summary.png");
    ASSERT_TRUE(zumi.Press("btnDone"));
    EXPECT_TRUE(WaitForText(home.Log(), "CAVWizardWindow: setupwizard panel closed", 30s)) << zumi.Log();
    EXPECT_TRUE(zumi.WaitFor(" wizard none", 30s)) << zumi.State();

    zumi.Quit();
}

// A first sign-in opens the wizard before the main window: the main window shows only once the
// user has gone through its pages and pressed "Done", and the stored first-time flag is cleared.
// The next sign-in of the same account (the control) goes straight to the main window.
TEST_F(ZumiAVSetup, AFirstSignInOpensTheWizardAndTheMainWindowFollowsItsEnd) {
    std::vector<std::string> first;
    for (const std::string& e : env)
        if (e.rfind("ZUMI_TEST_ACTION=", 0) != 0) first.push_back(e);
    first.push_back("ZUMI_TEST_FIRST_AV_SETUP=1");
    {
        AVSetupRun zumi(home, Arguments(), first, display);
        ASSERT_TRUE(zumi.WaitFor(
            [](const std::string& l) { return l.find(" page 0;") != std::string::npos && l.find(" btnYes at ") != std::string::npos; },
            180s))
            << zumi.State() << "\n" << zumi.Log();
        EXPECT_NE(zumi.Log().find("Entering state WelcomeCameraSelectionState"), std::string::npos) << zumi.Log();
        EXPECT_EQ(zumi.Log().find("Main window shown"), std::string::npos) << "the main window came before the set-up";
        KeepScreenshot(display, "first-sign-in-wizard.png");
        // Camera, speaker (its test sound first), microphone, then the summary's "Done".
        ASSERT_TRUE(zumi.Press("btnYes"));
        ASSERT_TRUE(zumi.WaitFor(" btnPlayTestSound at ", 60s)) << zumi.State();
        ASSERT_TRUE(zumi.Press("btnPlayTestSound"));
        ASSERT_TRUE(zumi.WaitFor([](const std::string& l) {
            return l.find(" page 1;") != std::string::npos && l.find(" btnYes at ") != std::string::npos;
        }, 60s)) << zumi.State();
        ASSERT_TRUE(zumi.Press("btnYes"));
        ASSERT_TRUE(zumi.WaitFor([](const std::string& l) {
            return l.find(" page 2;") != std::string::npos && l.find(" btnYes at ") != std::string::npos;
        }, 60s)) << zumi.State();
        ASSERT_TRUE(zumi.Press("btnYes"));
        ASSERT_TRUE(zumi.WaitFor(" btnDone at ", 60s)) << zumi.State();
        EXPECT_EQ(zumi.Log().find("Main window shown"), std::string::npos) << "the main window came before the end";
        ASSERT_TRUE(zumi.Press("btnDone"));
        EXPECT_TRUE(zumi.WaitFor(" wizard none", 30s)) << zumi.State();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumi.Log().find("Main window shown") != std::string::npos; }, 60s))
            << zumi.Log();
        KeepScreenshot(display, "first-sign-in-main-window.png");
        // The settings file is written after the window shows: looked at until it holds the end.
        std::string config;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                config = ReadFile(home.Data("config.json"));
                std::erase_if(config, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
                return config.find("\"showFirstTimeUX\":false") != std::string::npos;
            },
            30s))
            << config;
        zumi.Quit();
    }
    AVSetupRun again(home, Arguments(), first, display);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return again.Log().find("Main window shown") != std::string::npos; }, 180s))
        << again.Log();
    EXPECT_EQ(again.Log().find("WelcomeCameraSelectionState"), std::string::npos) << again.Log();
    EXPECT_NE(again.State().find(" wizard none"), std::string::npos) << again.State();
    again.Quit();
}

// The signed-in user's Settings page: a pointer press on an option writes it at once (the
// global file, the autostart entry), the Video tab previews the test-pattern camera, and
// Ctrl+I opens the statistics window at the top right of the screen.
TEST_F(ZumiAVSetup, TheSettingsPageWritesItsOptionsAndCtrlIOpensTheStatistics) {
    AVSetupRun zumi(home, Arguments(), env, display);
    ASSERT_TRUE(zumi.WaitForSettings(" chkMergeVideoWindows at ", 180s)) << zumi.Settings() << "\n" << zumi.Log();
    EXPECT_NE(zumi.Settings().find(" tab 0;"), std::string::npos) << zumi.Settings();
    const std::string config = home.Data("config.json");
    const auto merged = [&] {
        const std::string text = ReadFile(config);
        const size_t key = text.find("\"mergeVideoWindows\"");
        return key != std::string::npos && text.find("false", key) < text.find_first_of(",}", key);
    };
    const bool mergedBefore = merged();
    ASSERT_TRUE(zumi.PressSetting("chkMergeVideoWindows"));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return merged() != mergedBefore; }, 30s)) << ReadFile(config);
    const std::string entry = home.dir + "/config/autostart/zumi.desktop";
    EXPECT_FALSE(std::filesystem::exists(entry));
    ASSERT_TRUE(zumi.PressSetting("chkStartZumiWhenComputerStarts"));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return std::filesystem::exists(entry); }, 30s));
    EXPECT_NE(ReadFile(entry).find("-quiet_start"), std::string::npos) << ReadFile(entry);
    EXPECT_TRUE(zumi.WaitForSettings(" chkStartZumiWhenComputerStarts at ", 10s));
    KeepScreenshot(display, "settings-general.png");
    ASSERT_TRUE(zumi.PressSetting("chkStartZumiWhenComputerStarts"));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !std::filesystem::exists(entry); }, 30s));

    // The Video tab: the preview shows the blue pattern.
    ASSERT_TRUE(zumi.PressSetting("tab2"));
    ASSERT_TRUE(zumi.WaitForSettings(" tab 2;", 30s)) << zumi.Settings();
    int px = 0, py = 0, pw = 0, ph = 0, fw = 0;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        const std::string line = zumi.Settings();
        const size_t at = line.find(" preview ");
        return at != std::string::npos &&
               std::sscanf(line.c_str() + at, " preview %d,%d,%d,%d frame %d", &px, &py, &pw, &ph, &fw) == 5 && fw > 0;
    }, 60s)) << zumi.Settings();
    QColor mean;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        mean = MeanColour(GrabScreen(display).copy(px + 8, py + 8, pw - 16, ph - 16));
        return mean.blue() > 180 && mean.red() < 60 && mean.green() < 60;
    }, 30s)) << mean.name().toStdString();
    KeepScreenshot(display, "settings-video.png");

    // The Audio tab: the system's default microphone first; its test sound plays on the speaker.
    zumi_test::PulseRig::Recorder speaker(sound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(zumi.PressSetting("tab1"));
    ASSERT_TRUE(zumi.WaitForSettings(" tab 1;", 30s)) << zumi.Settings();
    EXPECT_TRUE(zumi.WaitForSettings(" comboMicrophone at ", 60s)) << zumi.Settings();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumi.Settings().find("\"Default Device: [") != std::string::npos; }, 60s))
        << zumi.Settings();
    ASSERT_TRUE(zumi.WaitForSettings(" btnPlayTest at ", 30s)) << zumi.Settings();
    ASSERT_TRUE(zumi.PressSetting("btnPlayTest"));
    double level = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        level = std::max(level, zumi_test::RecentLevelDbfs(speaker));
        return level > -40;
    }, 30s)) << "test sound at " << level << " dBFS\n" << zumi.Log();
    KeepScreenshot(display, "settings-audio.png");

    // Ctrl+I: the statistics window at the top right.
    ASSERT_TRUE(StrikeChord(display, {"Control_L", "i"}));
    EXPECT_TRUE(zumi.WaitForSettings(" stats at ", 30s)) << zumi.Settings() << "\n" << zumi.Log();
    int sx = 0, sy = 0, sw = 0, sh = 0;
    const std::string line = zumi.Settings();
    const size_t at = line.find(" stats at ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(line.c_str() + at, " stats at %d,%d,%d,%d", &sx, &sy, &sw, &sh), 4);
    const QImage screen = GrabScreen(display);
    EXPECT_EQ(sy, 0);
    EXPECT_EQ(sx + sw, screen.width());
    KeepScreenshot(display, "settings-statistics.png");
    zumi.Quit();
}

// The main camera list of the Settings line (" comboCamera at x,y "text" of n[ open];").
struct AVSetupCombo {
    int x = 0, y = 0, count = 0;
    std::string text;
    bool open = false;
};
std::optional<AVSetupCombo> AVSetupComboOf(const std::string& line, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" " + name + R"re( at (-?\d+),(-?\d+) "([^"]*)" of (\d+)( open)?;)re")))
        return std::nullopt;
    return AVSetupCombo{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[4]), m[3].str(), m[5].matched};
}

// The colour a pattern camera draws: 'b' blue, 'r' red, 0 neither.
char AVSetupColourOf(const QColor& c) {
    if (c.blue() > 180 && c.red() < 60 && c.green() < 60) return 'b';
    if (c.red() > 180 && c.blue() < 60 && c.green() < 60) return 'r';
    return 0;
}
char AVSetupPatternOf(const std::string& cameraName) {
    if (cameraName.find("(blue)") != std::string::npos) return 'b';
    if (cameraName.find("(red)") != std::string::npos) return 'r';
    return 0;
}

// The Video tab with two test-pattern cameras: the preview shows the chosen camera's pattern
// (its pixels read off the screen), and choosing the other camera from the list turns it to the
// other's.
TEST_F(ZumiAVSetup, TheVideoTabPreviewsWhicheverOfTwoPatternCamerasIsChosen) {
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue,red"}}})");
    AVSetupRun zumi(home, Arguments(), env, display);
    ASSERT_TRUE(zumi.WaitForSettings(" tab0 at ", 180s)) << zumi.Settings() << "\n" << zumi.Log();
    ASSERT_TRUE(zumi.PressSetting("tab2"));
    ASSERT_TRUE(zumi.WaitForSettings(" tab 2;", 30s)) << zumi.Settings();
    const auto camera = [&] { return AVSetupComboOf(zumi.Settings(), "comboCamera"); };
    int px = 0, py = 0, pw = 0, ph = 0, fw = 0;
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        const std::string line = zumi.Settings();
        const size_t at = line.find(" preview ");
        const auto list = camera();
        return list && list->count >= 2 && at != std::string::npos &&
               std::sscanf(line.c_str() + at, " preview %d,%d,%d,%d frame %d", &px, &py, &pw, &ph, &fw) == 5 && fw > 0;
    }, 60s)) << zumi.Settings();
    const auto previewColour = [&] { return AVSetupColourOf(MeanColour(GrabScreen(display).copy(px + 8, py + 8, pw - 16, ph - 16))); };
    const std::string first = camera()->text;
    const char firstPattern = AVSetupPatternOf(first);
    ASSERT_NE(firstPattern, 0) << first;
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return previewColour() == firstPattern; }, 30s)) << first;
    KeepScreenshot(display, "settings-video-first-camera.png");

    // The list opened with a press; a key moves to the other camera and Return takes it (the
    // first camera may stand last: then the other is above it).
    for (const char* key : {"Down", "Up"}) {
        ASSERT_TRUE(zumi_test::WaitUntil([&] {
            const auto list = camera();
            if (list && list->open) return true;
            return zumi.PressSetting("comboCamera") &&
                   zumi_test::WaitUntil([&] { return camera() && camera()->open; }, 5s);
        }, 60s)) << zumi.Settings();
        ASSERT_TRUE(StrikeKey(display, key) && StrikeKey(display, "Return"));
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return camera() && !camera()->open; }, 20s)) << zumi.Settings();
        if (camera()->text != first) break;
    }
    const std::string second = camera()->text;
    const char secondPattern = AVSetupPatternOf(second);
    ASSERT_NE(second, first) << zumi.Settings();
    ASSERT_NE(secondPattern, 0) << second;
    const auto chosen = std::chrono::steady_clock::now();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return previewColour() == secondPattern; }, 30s)) << second;
    RecordProperty("preview_change_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chosen).count()));
    KeepScreenshot(display, "settings-video-second-camera.png");
    zumi.Quit();
}

// An extra camera added on the Video tab: its list starts at its header, and the camera chosen
// from it shows its own pattern in the section's own preview (its pixels read off the screen).
TEST_F(ZumiAVSetup, AnExtraCameraAddedOnTheVideoTabPreviewsTheCameraChosenForIt) {
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue,red"}}})");
    AVSetupRun zumi(home, Arguments(), env, display);
    ASSERT_TRUE(zumi.WaitForSettings(" tab0 at ", 180s)) << zumi.Settings() << "\n" << zumi.Log();
    ASSERT_TRUE(zumi.PressSetting("tab2"));
    ASSERT_TRUE(zumi.WaitForSettings(" btnAddCamera at ", 30s)) << zumi.Settings();
    const auto list = [&] { return AVSetupComboOf(zumi.Settings(), "aux1.comboCamera"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        return (list() && list()->count == 3) ||
               (zumi.PressSetting("btnAddCamera") && zumi_test::WaitUntil([&] { return list().has_value(); }, 5s));
    }, 60s)) << zumi.Settings();
    EXPECT_EQ(list()->text, "---- Select from list ----");
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        if (list() && list()->open) return true;
        return zumi.PressSetting("aux1.comboCamera") && zumi_test::WaitUntil([&] { return list() && list()->open; }, 5s);
    }, 60s)) << zumi.Settings();
    ASSERT_TRUE(StrikeKey(display, "Down") && StrikeKey(display, "Return"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return list() && !list()->open && list()->text.rfind("----", 0) != 0; }, 20s))
        << zumi.Settings();
    const std::string chosen = list()->text;
    const char pattern = AVSetupPatternOf(chosen);
    ASSERT_NE(pattern, 0) << chosen;
    int px = 0, py = 0, pw = 0, ph = 0, fw = 0;
    const auto preview = [&] {
        const std::string line = zumi.Settings();
        const size_t at = line.find(" aux1 preview ");
        return at != std::string::npos &&
               std::sscanf(line.c_str() + at, " aux1 preview %d,%d,%d,%d frame %d", &px, &py, &pw, &ph, &fw) == 5 && fw > 0;
    };
    ASSERT_TRUE(zumi_test::WaitUntil(preview, 60s)) << zumi.Settings();
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        preview();
        const QImage screen = GrabScreen(display);
        const QRect inside = QRect(px + 8, py + 8, pw - 16, ph - 16).intersected(screen.rect());
        return !inside.isEmpty() && AVSetupColourOf(MeanColour(screen.copy(inside))) == pattern;
    }, 30s)) << chosen << "\n" << zumi.Settings();
    KeepScreenshot(display, "settings-video-extra-camera.png");
    zumi.Quit();
}

// The percentage the sound server shows for a sink's first channel; -1 when unread.
int AVSetupSinkPercent(const zumi_test::PulseRig& rig, const std::string& sink) {
    const auto text = rig.Pactl({"get-sink-volume", sink});
    if (!text) return -1;
    const size_t slash = text->find('/');
    int percent = -1;
    return slash != std::string::npos && std::sscanf(text->c_str() + slash + 1, " %d%%", &percent) == 1 ? percent : -1;
}

// The Audio tab's speaker slider is the speaker's own volume on the sound server: it shows what
// the server has, and a press on the slider moves the server's volume with it.
TEST_F(ZumiAVSetup, TheSpeakerSliderIsTheSoundServersVolumeOfTheSpeaker) {
    ASSERT_TRUE(sound.Pactl({"set-sink-volume", "speaker", "40%"}));
    const int otherBefore = AVSetupSinkPercent(sound, "speaker2");
    AVSetupRun zumi(home, Arguments(), env, display);
    ASSERT_TRUE(zumi.WaitForSettings(" tab0 at ", 180s)) << zumi.Settings() << "\n" << zumi.Log();
    ASSERT_TRUE(zumi.PressSetting("tab1"));
    ASSERT_TRUE(zumi.WaitForSettings(" tab 1;", 30s)) << zumi.Settings();
    const auto slider = [&]() -> int {
        std::smatch m;
        const std::string line = zumi.Settings();
        return std::regex_search(line, m, std::regex(R"re( sliderSpeakerVol (\d+) end)re")) ? std::stoi(m[1]) : -1;
    };
    // 40 % of 255.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return std::abs(slider() - 102) <= 2; }, 60s)) << zumi.Settings();
    const int before = slider();
    int ex = 0, ey = 0;
    ASSERT_TRUE(PointAfter(zumi.Settings(), " sliderSpeakerVol " + std::to_string(before) + " end ", ex, ey));
    ASSERT_TRUE(MovePointerTo(display, ex, ey) && ClickPointer(display));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return slider() > before; }, 30s)) << zumi.Settings();
    int percent = -1;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        percent = AVSetupSinkPercent(sound, "speaker");
        return percent > 40 && std::abs(percent * 255 / 100 - slider()) <= 3;
    }, 30s)) << percent << "% against the slider's " << slider();
    EXPECT_EQ(AVSetupSinkPercent(sound, "speaker2"), otherBefore) << "the other speaker keeps its volume";
    KeepScreenshot(display, "settings-audio-speaker-volume.png");
    zumi.Quit();
}

// bob lists alice on his General tab's automatic acceptance ("selected users", alice picked
// from the suggestions as he types), and her call is then answered by his zumi itself.
TEST(ZumiAutoAccept, AListedContactsCallIsAnsweredByItself) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({"carbons"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home bobHome;
    std::vector<std::string> bobEnv = service.Environment(38);
    bobEnv.insert(bobEnv.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                                 "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                                 "ZUMI_TEST_ACTION=show_settings@WelcomeDisplayInfoState", "ZUMI_TEST_AVSETUP=1"});
    AVSetupRun bob(bobHome, service.Arguments("bob", "Bob-Pw-9"), bobEnv, display);
    ASSERT_TRUE(bob.WaitForSettings(" chkAutoAccept at ", 180s)) << bob.Settings() << "\n" << bob.Log();
    const auto shows = [&](const std::string& control, const std::string& state) {
        const std::string line = bob.Settings();
        const size_t at = line.find(" " + control + " at ");
        return at != std::string::npos && line.substr(at, line.find(';', at) - at).find(state) != std::string::npos;
    };
    // The block may lie below the page's fold: the wheel over an option brings it up.
    const auto blockShown = [&] {
        return shows("editSearch", " shown") && shows("radioBtnSelectedUsers", " at ") && !shows("radioBtnSelectedUsers", " hidden");
    };
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (blockShown()) return true;
            int x = 0, y = 0;
            if (!PointAfter(bob.Settings(), " chkAutoAccept at ", x, y)) return false;
            RollWheel(display, x + 40, y, 3);
            return zumi_test::WaitUntil(blockShown, 3s);
        },
        60s))
        << bob.Settings();
    ASSERT_TRUE(bob.PressSetting("chkAutoAccept"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return shows("chkAutoAccept", " on"); }, 30s)) << bob.Settings();
    ASSERT_TRUE(bob.PressSetting("radioBtnSelectedUsers"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return shows("editSearch", " enabled"); }, 30s)) << bob.Settings();
    int ex = 0, ey = 0;
    ASSERT_TRUE(PointAfter(bob.Settings(), " editSearch at ", ex, ey));
    ASSERT_TRUE(MovePointerTo(display, ex, ey) && ClickPointer(display));
    ASSERT_TRUE(TypeKeys(display, "alice"));
    // alice's suggestion, from bob's contacts.
    const std::regex suggestion(R"re( (suggestion\d+) at -?\d+,-?\d+ "[^"]*\(alice\)";)re");
    std::smatch m;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { const std::string l = bob.Settings(); return std::regex_search(l, m, suggestion); }, 60s))
        << bob.Settings();
    const std::string line = bob.Settings();
    ASSERT_TRUE(std::regex_search(line, m, suggestion));
    ASSERT_TRUE(PointAfter(line, " " + m[1].str() + " at ", ex, ey));
    ASSERT_TRUE(MovePointerTo(display, ex, ey) && ClickPointer(display));
    // Listed under her address.
    const std::regex listed(R"re( listed "[^"]*\(alice@[^"]*\)";)re");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { const std::string l = bob.Settings(); return std::regex_search(l, listed); }, 30s))
        << bob.Settings();
    KeepScreenshot(display, "settings-auto-accept.png");

    // alice calls: bob's zumi answers by itself.
    Home aliceHome;
    std::vector<std::string> aliceEnv = service.Environment(39);
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                                     "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child alice(aliceHome, service.Arguments("alice", "Alice-Pw-9"), aliceEnv);
    EXPECT_TRUE(WaitForText(bobHome.Log(), "Call establishment - Call request from alice: auto accepted", 240s))
        << ReadLog(aliceHome.Log()) << "\n" << bob.Log();
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "to CALL_STATE_ESTABLISHED", 120s)) << ReadLog(aliceHome.Log());
    callrig::Quit(alice);
    bob.Quit();
}

TEST_F(ZumiAVSetup, ASpeakerPickedInTheWizardIsItsChoiceAgainAfterARestart) {
    const auto speakerPage = [](AVSetupRun& zumi) {
        return zumi.OpenWizard() && zumi.Press("btnYes") && zumi.WaitFor(" speakerList at ", 60s);
    };
    {
        AVSetupRun zumi(home, Arguments(), env, display);
        ASSERT_TRUE(speakerPage(zumi)) << zumi.State() << "\n" << zumi.Log();
        EXPECT_EQ(AVSetupField(zumi.State(), " speakerRow "), "0") << zumi.State();
        // A press opens the list; the server lists the speakers in the order they came, so
        // two arrow presses from "Default Device" and Return choose the second.
        ASSERT_TRUE(zumi.PressUntilShown("speakerList", " speakerPopup 1;", 60s)) << zumi.State();
        ASSERT_TRUE(StrikeKey(display, "Down", 2) && StrikeKey(display, "Return"));
        ASSERT_TRUE(zumi.WaitFor(" speakerRow 2; speakerList at ", 30s)) << zumi.State();
        ASSERT_TRUE(zumi.WaitFor(" speakerPopup 0;", 30s)) << zumi.State();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumi.Log().find("(device_guid:speaker2)") != std::string::npos; }, 30s))
            << zumi.Log();
        zumi.Quit();
    }
    AVSetupRun again(home, Arguments(), env, display);
    ASSERT_TRUE(speakerPage(again)) << again.State() << "\n" << again.Log();
    EXPECT_TRUE(again.WaitFor(" speakerRow 2; ", 30s)) << again.State();
    again.Quit();
}

}  // namespace

// The PIN lock of the real zumi on a desktop of the test's own, driven by pointer clicks and
// typing. An organisation that makes the PIN compulsory with a short idle time-out: the
// signed-in user must set a PIN before any other window shows; left idle, every window hides
// behind the lock window, a wrong PIN costs an attempt, the right one brings the windows back,
// and five wrong PINs sign the user out. A server that sends no time-out leaves the settings
// page's box free: the user sets a PIN there, changes it with "Modify PIN" (the next start
// locks and takes only the new one) and clears it (the next start does not lock).
// Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "process/AccountArchive.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The titles of the visible windows, as the newest "PIN windows:" line lists them.
std::string Visible(const std::string& line) {
    const size_t at = line.find(" visible");
    if (at == std::string::npos) return {};
    const size_t end = line.find(';', at);
    return line.substr(at + 8, end - at - 8);
}

class PinDesktop {
public:
    explicit PinDesktop(SignedInDesktop& desktop) : desktop_(desktop) {}

    std::string Line(const Home& home, const std::string& log) const {
        return NewestLineWith(ReadLog(log.empty() ? home.Log() : log), "PIN windows:");
    }
    // Clicks the control after `marker` until `done` holds; three tries at most.
    bool Press(const Child& zumi, const std::function<std::string()>& line, const std::string& marker,
               const std::function<bool()>& done) {
        if (!zumi_test::WaitUntil([&] { return line().find(marker) != std::string::npos; }, 60s)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(desktop_.x.display(), zumi.Pid());
            if (!ClickWhere(desktop_.x.display(), line(), marker)) return false;
            if (zumi_test::WaitUntil(done, 10s)) return true;
        }
        return false;
    }
    // Clicks a field and types into the window `title` until the field holds `length`
    // characters (by default those of `text`: an empty field first).
    bool Type(const Child& zumi, const std::function<std::string()>& line, const std::string& field,
              const std::string& title, const std::string& text, size_t length = 0) {
        return Press(zumi, line, field + " at ", [&] { return true; }) && TypeHere(line, field, title, text, length);
    }
    // The same into the field that has the focus (a second click there would select its text).
    bool TypeHere(const std::function<std::string()>& line, const std::string& field, const std::string& title,
                  const std::string& text, size_t length = 0) {
        const std::string holds = field + " at ";
        const std::string want = " holding " + std::to_string(length ? length : text.size()) + ";";
        return TypeKeysTo(desktop_.x.display(), title, text) && zumi_test::WaitUntil(
                                                                    [&] {
                                                                        const std::string l = line();
                                                                        const size_t at = l.find(holds);
                                                                        return at != std::string::npos &&
                                                                               l.compare(l.find(" holding ", at), want.size(), want) == 0;
                                                                    },
                                                                    20s);
    }
    // Types a PIN into the lock window and presses OK; true once `answer` shows.
    bool TryPin(const Child& zumi, const std::function<std::string()>& line, const std::string& pin,
                const std::function<bool()>& answer) {
        return Type(zumi, line, "lock field", "PIN Lock", pin) && Press(zumi, line, "lock ok on at ", answer);
    }
    // The set-PIN window: the PIN twice, then Save; true once the window is gone.
    bool SetPin(const Child& zumi, const std::function<std::string()>& line, const std::string& pin) {
        return Type(zumi, line, "set enter", "Set PIN", pin) && Type(zumi, line, "set confirm", "Set PIN", pin) &&
               Press(zumi, line, "set save on at ", [&] { return line().find(" set ") == std::string::npos; });
    }

private:
    SignedInDesktop& desktop_;
};

TEST(ZumiPinLock, ACompulsoryPinIsSetFirstThenIdlenessLocksEveryWindowAndFiveWrongPinsSignOut) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-3"}}, .modules = {"private", "carbons"}});
    XmppSignInService service(prosody);
    // The organisation's short idle time-out, which also makes the PIN compulsory.
    service.SetPostLoginParameter("requiredPINTimeout", 8);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-3"),
               desktop.Environment(service, 81, {"ZUMI_TEST_PIN=1"}));
    PinDesktop pin(desktop);
    const auto line = [&] { return pin.Line(home, {}); };
    const auto log = [&] { return ReadLog(home.Log()); };

    // Signed in: only the mandatory set-PIN window shows, without a close button.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return line().find(" set mandatory;") != std::string::npos; }, 180s))
        << LastLinesOf(log(), 60);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()) == " \"Set PIN\""; }, 30s)) << line();
    EXPECT_EQ(line().find("set close"), std::string::npos) << line();
    EXPECT_NE(line().find("set logout on at "), std::string::npos) << line();
    KeepScreenshot(display, "pin-lock-compulsory-set.png");
    // Three characters keep Save off.
    ASSERT_TRUE(pin.Type(zumi, line, "set enter", "Set PIN", "246")) << line();
    ASSERT_TRUE(pin.Type(zumi, line, "set confirm", "Set PIN", "246")) << line();
    EXPECT_NE(line().find("set save off at "), std::string::npos) << line();
    ASSERT_TRUE(pin.TypeHere(line, "set confirm", "Set PIN", "8", 4)) << line();
    EXPECT_NE(line().find("set save off at "), std::string::npos) << line();
    // The click puts the cursor where it lands: the end of the field first.
    ASSERT_TRUE(pin.Press(zumi, line, "set enter at ", [] { return true; }));
    ASSERT_TRUE(PressKey(display, "End"));
    ASSERT_TRUE(pin.TypeHere(line, "set enter", "Set PIN", "8", 4)) << line();
    ASSERT_TRUE(pin.Press(zumi, line, "set save on at ", [&] { return line().find(" set ") == std::string::npos; }))
        << line();
    // The windows come back.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()).find("\"Zumi") != std::string::npos; }, 30s))
        << line();
    KeepScreenshot(display, "pin-lock-unlocked.png");

    // Idle past the time-out: the lock window alone.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()) == " \"PIN Lock\""; }, 90s))
        << line() << LastLinesOf(log(), 30);
    KeepScreenshot(display, "pin-lock-locked.png");
    ASSERT_TRUE(pin.TryPin(zumi, line, "1357", [&] {
        return line().find("lock attempts \"You have 4 attempts left before application logouts.\"") != std::string::npos;
    })) << line();
    EXPECT_NE(line().find("lock status \"Incorrect PIN. Try again.\""), std::string::npos) << line();
    KeepScreenshot(display, "pin-lock-wrong.png");
    ASSERT_TRUE(pin.TryPin(zumi, line, "2468", [&] { return line().find("lock field") == std::string::npos; })) << line();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()).find("\"Zumi") != std::string::npos; }, 30s))
        << line();

    // Locked again; five wrong PINs sign the user out.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()) == " \"PIN Lock\""; }, 90s)) << line();
    for (int left = 4; left >= 1; --left) {
        const std::string says = "You have " + std::to_string(left) + " attempt" + (left == 1 ? "" : "s");
        ASSERT_TRUE(pin.TryPin(zumi, line, "0000", [&] { return line().find(says) != std::string::npos; })) << line();
        EXPECT_EQ(log().find("Setting SessionEnded event"), std::string::npos);
    }
    ASSERT_TRUE(pin.TryPin(zumi, line, "0000", [&] { return log().find("Setting SessionEnded event") != std::string::npos; }))
        << line() << LastLinesOf(log(), 40);
    // The lock goes; the sign-in window asks again.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return line().find("\"PIN Lock\"") == std::string::npos && !Visible(line()).empty(); }, 60s))
        << line();
    KeepScreenshot(display, "pin-lock-signed-out.png");
    StopCallWindowsZumis({&zumi});
}

TEST(ZumiPinLock, WithoutATimeOutFromTheServerTheUserSetsChangesAndClearsAPinOnTheSettingsPage) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-4"}}, .modules = {"private", "carbons"}});
    XmppSignInService service(prosody);
    Home home;
    PinDesktop pin(desktop);
    int run = 0;
    // One start of the program on the Settings page, each with a log of its own.
    const auto start = [&](std::unique_ptr<Child>& zumi) {
        ++run;
        zumi = std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-4"),
                                       desktop.Environment(service, 82,
                                                           {"ZUMI_TEST_PIN=1", "ZUMI_TEST_AVSETUP=1",
                                                            "ZUMI_TEST_ACTION=show_settings@WelcomeDisplayInfoState"}),
                                       home.dir + "/zumi-" + std::to_string(run) + ".log");
    };
    const auto logName = [&] { return home.dir + "/zumi-" + std::to_string(run) + ".log"; };
    const auto line = [&] { return pin.Line(home, logName()); };
    const auto settings = [&] { return NewestLineWith(ReadLog(logName()), "Settings general:"); };
    std::unique_ptr<Child> zumi;
    start(zumi);
    // The box is free: unchecked and not greyed.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return settings().find(" chkEnablePIN at ") != std::string::npos; }, 180s))
        << LastLinesOf(ReadLog(logName()), 60);
    const std::string box = settings().substr(settings().find(" chkEnablePIN at "));
    EXPECT_EQ(box.substr(0, box.find(';')).find("greyed"), std::string::npos) << settings();
    EXPECT_NE(box.substr(0, box.find(';')).find(" off"), std::string::npos) << settings();
    // Ticking it asks for a PIN.
    ASSERT_TRUE(pin.Press(*zumi, settings, " chkEnablePIN at ",
                          [&] { return line().find(" set optional;") != std::string::npos; }))
        << settings() << "\n" << line();
    EXPECT_NE(line().find("set close on at "), std::string::npos) << line();
    ASSERT_TRUE(pin.SetPin(*zumi, line, "1111")) << line();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return settings().find(" btnModifyPIN at ") != std::string::npos; }, 30s))
        << settings();
    EXPECT_NE(settings().find(" chkEnablePIN at "), std::string::npos);
    KeepScreenshot(display, "pin-settings-set.png");
    // Modify PIN: a new one.
    ASSERT_TRUE(pin.Press(*zumi, settings, " btnModifyPIN at ",
                          [&] { return line().find(" set optional;") != std::string::npos; }))
        << settings();
    ASSERT_TRUE(pin.SetPin(*zumi, line, "7777")) << line();
    StopCallWindowsZumis({zumi.get()});

    // The next start locks at once; the old PIN is wrong, the new one opens.
    start(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return line().find("lock field at ") != std::string::npos; }, 180s))
        << LastLinesOf(ReadLog(logName()), 60);
    KeepScreenshot(display, "pin-settings-start-locked.png");
    ASSERT_TRUE(pin.TryPin(*zumi, line, "1111", [&] { return line().find("4 attempts left") != std::string::npos; }))
        << line() << LastLinesOf(ReadLog(logName()), 120);
    ASSERT_TRUE(pin.TryPin(*zumi, line, "7777", [&] { return line().find("lock field") == std::string::npos; })) << line();
    // Unticking the box clears the PIN.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return settings().find(" chkEnablePIN at ") != std::string::npos; }, 60s))
        << line() << LastLinesOf(ReadLog(logName()), 80);
    ASSERT_TRUE(pin.Press(*zumi, settings, " chkEnablePIN at ",
                          [&] { return settings().find(" btnModifyPIN at ") == std::string::npos; }))
        << settings();
    KeepScreenshot(display, "pin-settings-cleared.png");
    StopCallWindowsZumis({zumi.get()});

    // The start after that does not lock.
    start(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return settings().find(" chkEnablePIN at ") != std::string::npos; }, 180s));
    EXPECT_TRUE(WaitForText(logName(), "ZumiStartSession(): post login params initialized", 60s));
    EXPECT_EQ(line().find("lock field"), std::string::npos) << line();
    EXPECT_EQ(ReadLog(logName()).find("PIN lock: locking the application"), std::string::npos);
    StopCallWindowsZumis({zumi.get()});
}

// The tries left go with the account: two wrong PINs, a restart, and the lock says three are
// left (a restart gave all five back before); the lock's sign-out after the last one leaves
// the account without a PIN, so the next sign-in opens without a lock (it locked again with
// the forgotten PIN before).
TEST(ZumiPinLock, TheTriesLeftSurviveARestartAndTheLocksSignOutLeavesNoPin) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-13"}}, .modules = {"private", "carbons"}});
    XmppSignInService service(prosody);
    Home home;
    PinDesktop pin(desktop);
    int run = 0;
    const auto logName = [&] { return home.dir + "/zumi-" + std::to_string(run) + ".log"; };
    const auto start = [&](std::unique_ptr<Child>& zumi) {
        ++run;
        zumi = std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-13"),
                                       desktop.Environment(service, 87, {"ZUMI_TEST_PIN=1"}), logName());
    };
    const auto line = [&] { return pin.Line(home, logName()); };
    const auto log = [&] { return ReadLog(logName()); };
    const auto locked = [&] { return line().find("lock field at ") != std::string::npos; };
    const auto wrongPins = [&](Child& zumi, std::initializer_list<int> counts) {
        for (const int left : counts) {
            const std::string says = "You have " + std::to_string(left) + " attempt" + (left == 1 ? "" : "s") + " left";
            ASSERT_TRUE(pin.TryPin(zumi, line, "0000", [&] { return line().find(says) != std::string::npos; }))
                << line();
        }
    };
    std::unique_ptr<Child> zumi;
    // The first run makes the account's database; then the account gets a PIN.
    start(zumi);
    ASSERT_TRUE(WaitForText(logName(), "ZumiStartSession(): post login params initialized", 180s))
        << LastLinesOf(log(), 60);
    StopCallWindowsZumis({zumi.get()});
    ASSERT_TRUE(StoreAccountPin(prosody, home.dir, "alice", "2580"));

    start(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil(locked, 180s)) << LastLinesOf(log(), 60);
    EXPECT_NE(line().find(" attempts left 5;"), std::string::npos) << line();
    ASSERT_NO_FATAL_FAILURE(wrongPins(*zumi, {4, 3}));
    StopCallWindowsZumis({zumi.get()});

    // Started again: three left, not five.
    start(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil(locked, 180s)) << LastLinesOf(log(), 60);
    EXPECT_NE(line().find(" attempts left 3;"), std::string::npos) << line();
    KeepScreenshot(display, "pin-lock-tries-after-restart.png");
    ASSERT_NO_FATAL_FAILURE(wrongPins(*zumi, {2, 1}));
    ASSERT_TRUE(pin.TryPin(*zumi, line, "0000", [&] { return log().find("Setting SessionEnded event") != std::string::npos; }))
        << line() << LastLinesOf(log(), 40);
    EXPECT_NE(log().find("PIN lock: signing out, the PIN is reset"), std::string::npos);
    StopCallWindowsZumis({zumi.get()});

    // The account keeps no PIN, and the next sign-in shows the client without a lock.
    {
        xmpprig::XmppTestClient phone(prosody, "alice", "phone");
        const std::string key = AccountDatabaseKey(phone);
        EXPECT_EQ(AccountDatabaseRows(AccountDatabaseFile(home.dir, "alice"), key,
                                      "select PIN from ConfigParameters2 where PIN is not null and PIN != ''"),
                  0);
    }
    start(zumi);
    ASSERT_TRUE(WaitForText(logName(), "ZumiStartSession(): post login params initialized", 180s))
        << LastLinesOf(log(), 60);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()).find("\"Zumi") != std::string::npos; }, 60s))
        << line();
    EXPECT_EQ(log().find("PIN lock: locking the application"), std::string::npos);
    KeepScreenshot(display, "pin-lock-after-its-sign-out.png");
    StopCallWindowsZumis({zumi.get()});
}

// A PIN the organisation requires holds also while the user has chosen Busy: the status stays
// Busy and the idle lock comes all the same (Busy switched it off before).
TEST(ZumiPinLock, ARequiredPinLocksAnIdleClientAlsoWhileBusy) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-14"}}, .modules = {"private", "carbons"}});
    XmppSignInService service(prosody);
    service.SetPostLoginParameter("requiredPINTimeout", 8);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-14"),
               desktop.Environment(service, 88, {"ZUMI_TEST_PIN=1", "ZUMI_TEST_ACTION=choose_busy@WelcomeDisplayInfoState"}));
    PinDesktop pin(desktop);
    const auto line = [&] { return pin.Line(home, {}); };
    const auto log = [&] { return ReadLog(home.Log()); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return line().find(" set mandatory;") != std::string::npos; }, 180s))
        << LastLinesOf(log(), 60);
    ASSERT_TRUE(pin.SetPin(zumi, line, "2468")) << line();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()).find("\"Zumi") != std::string::npos; }, 30s))
        << line();
    ASSERT_TRUE(WaitForText(home.Log(), "Profile badge: status 7", 60s)) << LastLinesOf(log(), 40);
    // Left idle past the time-out while Busy: the lock window alone.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Visible(line()) == " \"PIN Lock\""; }, 90s))
        << line() << LastLinesOf(log(), 30);
    KeepScreenshot(display, "pin-lock-busy-locked.png");
    EXPECT_NE(NewestLineWith(log(), "Profile badge: status").find("Profile badge: status 7"), std::string::npos)
        << NewestLineWith(log(), "Profile badge: status");
    StopCallWindowsZumis({&zumi});
}

}  // namespace

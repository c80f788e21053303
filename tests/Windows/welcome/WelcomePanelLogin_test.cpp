// The sign-in panel inside its window: the organisation look-up, the steps, the payloads,
// the keys and the stay-signed-in setting.
#include <curl/curl.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/URL/URL_GETer.h"
#include "WelcomeTestSupport.h"
#include "Windows/WelcomePanelLogin.h"
#include "support/HttpsTestServer.h"
#include "support/JsonText.h"
#include "support/TestFolders.h"

namespace {

// Adds a local HTTPS server to the welcome window and makes it the identity host, so the look-up
// behind Continue runs over a real connection.
class WelcomePanelLoginTest : public WelcomeFixture {
protected:
    void SetUp() override {
        // libcurl takes its proxy from these variables, and a proxy would draw the look-up away
        // from the server on 127.0.0.1.
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}) unsetenv(n);
        ZumiWebSignIn::SetIdentityHost("127.0.0.1:" + std::to_string(server.Port()));
        // The server's certificate is checked against its own CA file, so each getter needs that
        // file before its request starts, or the TLS handshake fails.
        ZumiWebSignIn::SetGetterPreparer([this](zmt::URL_GETer& g) {
            curl_easy_setopt(g.handle, CURLOPT_CAINFO, server.CaFile().c_str());
        });
        // An empty type leads to the password step, which is what the tests that don't route a
        // type of their own rely on.
        RouteOrgType("");
        WelcomeFixture::SetUp();
    }
    void TearDown() override {
        // The window goes first, while the host and the getter preparer it may use are still in
        // place. The preparer captures this fixture, so it has to be taken out before the fixture
        // ends.
        WelcomeFixture::TearDown();
        ZumiWebSignIn::SetGetterPreparer(nullptr);
        ZumiWebSignIn::SetIdentityHost("");
        ZumiWebSignIn::ResetForTesting();
        // The settings object is shared by the whole process. A test that leaves the loop early
        // would otherwise pass its value on to the next one.
        ZumiRuntimeSettings::Instance().disableAccountOperations = false;
    }
    // Sets the organisation type the look-up answers with; a later call replaces the earlier
    // answer. The type is pasted into the JSON unescaped, so it must hold no quotes or
    // backslashes.
    void RouteOrgType(const std::string& type) {
        server.Route("GET", "/api/settings",
                     zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                            R"({"orgName":"Org","type":")" + type + R"("})"});
    }
    // Reaches through the window, so it needs an open one, and the widgets it gives out belong to
    // the Qt thread: use it inside OnQt.
    WelcomePanelLoginForm& Form() { return *gui->window->ui->panelLogin->ui; }
    // The sign-in panel after Continue with this user name.
    void ContinueWith(const QString& name) {
        // The look-up has to be finished when click() returns, since callers read the server's
        // requests and the new step straight afterwards. A failed ASSERT in here leaves just the
        // lambda, so the test itself goes on.
        OnQt([&] {
            Form().editUsername->setText(name);
            ASSERT_TRUE(Form().btnLogin->isEnabled());
            Form().btnLogin->click();
        });
    }
    // True when the password field is on screen and the user-name field has been hidden. The
    // result is carried out of the lambda because widgets are read on the Qt thread.
    bool PasswordStep() {
        bool shown = false;
        OnQt([&] { shown = Form().editPassword->isVisible() && Form().editUsername->isHidden(); });
        return shown;
    }

    // Built with the fixture, so its port is known when SetUp names the host, and it is still
    // there while TearDown removes the window.
    zumitest::HttpsTestServer server;
};

TEST_F(WelcomePanelLoginTest, OnlyTheExactTypeOIDCSkipsThePasswordStep) {
    // The comparison is case-sensitive: "oidc" still asks for a password, "OIDC" does not.
    struct Row {
        std::string type;
        bool passwordStep;
    } rows[] = {{"", true}, {"password", true}, {"oidc", true}, {"OIDC", false}};
    for (const Row& row : rows) {
        // All rows share one fixture, so what the previous window recorded is dropped before the
        // counts below.
        events.clear();
        boxes.clear();
        server.ClearRequests();
        RouteOrgType(row.type);
        OpenWindow(IWelcomeWindow::PanelLogin);
        ContinueWith("  ann@x.org ");
        ASSERT_EQ(1u, server.Requests().size()) << row.type;
        EXPECT_EQ("/api/settings?username=ann%40x.org", server.Requests()[0].target) << row.type;
        EXPECT_EQ(row.passwordStep, PasswordStep()) << row.type;
        // The look-up alone tells the state machine nothing, whichever way it turns out.
        EXPECT_TRUE(Events().empty()) << row.type;
        if (row.passwordStep) {
            EXPECT_TRUE(Boxes().empty()) << row.type;
            OnQt([&] {
                // text() gives back the label's markup, so the bold tags are part of the expected
                // string, with the trimmed name between them.
                EXPECT_EQ("Continue with <b>ann@x.org</b>", Form().labContinueWith->text());
                EXPECT_TRUE(Form().labContinueWith->isVisible());
                EXPECT_TRUE(Form().btnReset->isVisible());
                // The same button now signs in, and it stays disabled as long as the password is
                // empty.
                EXPECT_FALSE(Form().btnLogin->isEnabled());
                EXPECT_TRUE(Form().btnForgotPassword->isVisible());
            });
        } else {
            // No embedded browser in this build: the user is told and the panel stays put.
            ASSERT_EQ(1u, Boxes().size());
            EXPECT_EQ("Login failed|Due to the security requirements of your organization, sign in for this account is "
                      "only supported with the embedded sign-in browser, which is not installed.",
                      Boxes()[0]);
            OnQt([&] {
                EXPECT_TRUE(Form().editUsername->isVisible());
                EXPECT_FALSE(Form().labLoading->isVisible());
            });
        }
        // The window is deleted on the Qt thread, where it lives. The pointer is cleared so that
        // TearDown doesn't delete it a second time.
        OnQt([&] {
            delete gui->window;
            gui->window = nullptr;
        });
    }
}

TEST_F(WelcomePanelLoginTest, SignInTrimsBothFieldsForgotPasswordKeepsTheNameAsTyped) {
    OpenWindow(IWelcomeWindow::PanelLogin);
    ContinueWith("  ann@x.org ");
    ASSERT_TRUE(PasswordStep());
    // All clicks run in one go on the Qt thread, which fixes the order of the recorded events: the
    // sign-in, then the two requests for a new password.
    OnQt([&] {
        Form().chkStaySignedIn->setChecked(true);
        Form().editPassword->setText(" pass word  ");
        Form().btnLogin->click();
        // Signing in empties the password field, and the empty field disables the button again.
        EXPECT_TRUE(Form().editPassword->text().isEmpty());
        EXPECT_FALSE(Form().btnLogin->isEnabled());
        Form().btnForgotPassword->click();
        // This button sends the same event as the link before it. click() works on an enabled
        // button whether or not it is shown.
        Form().btnUpdatePassword->click();
    });
    const auto recorded = Events();
    ASSERT_EQ(3u, recorded.size());
    EXPECT_EQ(WelcomeEvent::StartLogin, recorded[0].code);
    EXPECT_EQ("ann@x.org", recorded[0].username);
    // Only the outer blanks go: " pass word  " becomes "pass word".
    EXPECT_EQ("pass word", recorded[0].password);
    EXPECT_TRUE(recorded[0].staySignedIn);
    for (int i : {1, 2}) {
        EXPECT_EQ(WelcomeEvent::ForgotPassword, recorded[i].code);
        // The name is passed on as it stands in the field, with its blanks, unlike the trimmed one
        // in the sign-in event.
        EXPECT_EQ("  ann@x.org ", recorded[i].username);
    }
}

TEST_F(WelcomePanelLoginTest, ReturnSignsInOnlyWithAPassword) {
    OpenWindow(IWelcomeWindow::PanelLogin);
    PressKey(Qt::Key_Return, "\r");  // no user name yet: Continue is disabled
    EXPECT_TRUE(server.Requests().empty());
    OnQt([&] { Form().editUsername->setText("bob"); });
    // The Enter key of the number pad has to act like Return, here as Continue.
    PressKey(Qt::Key_Enter, "\r");
    ASSERT_TRUE(PasswordStep());

    // Forgets the look-up Continue has just made, so that a second one set off by Return would
    // show up.
    server.ClearRequests();
    PressKey(Qt::Key_Return, "\r");
    EXPECT_TRUE(server.Requests().empty());
    // An empty password sends no sign-in event either.
    EXPECT_TRUE(Events().empty());

    OnQt([&] { Form().editPassword->setText("secret"); });
    PressKey(Qt::Key_Return, "\r");
    ASSERT_EQ(1u, Events().size());
    EXPECT_EQ(WelcomeEvent::StartLogin, Events()[0].code);
    EXPECT_EQ("secret", Events()[0].password);
    OnQt([&] { EXPECT_TRUE(Form().editPassword->text().isEmpty()); });
}

TEST_F(WelcomePanelLoginTest, TypedLettersGoToTheVisibleLineEdit) {
    OpenWindow(IWelcomeWindow::PanelLogin);
    OnQt([&] {
        Form().editUsername->setText("an");
        // With the focus on a button, the letters have to be handed on to the field. PressKey
        // gives them to the window itself.
        Form().btnLogin->setFocus();
    });
    PressKey(Qt::Key_N, "n");
    PressKey(Qt::Key_Space, " ");
    // "an" and the typed "n" make "ann"; the space is not added.
    OnQt([&] { EXPECT_EQ("ann", Form().editUsername->text()); });

    ContinueWith("ann");
    ASSERT_TRUE(PasswordStep());
    // The user-name field is hidden in this step, so "x" has to land in the password field and
    // leave the name alone.
    OnQt([&] { Form().btnReset->setFocus(); });
    PressKey(Qt::Key_X, "x");
    OnQt([&] {
        EXPECT_EQ("x", Form().editPassword->text());
        EXPECT_EQ("ann", Form().editUsername->text());
    });

    // Reset goes back to an empty user-name step.
    gui->StopLogin();
    // StopLogin reaches the panel through a queued signal, so the widgets are read after the queue
    // has run.
    Flush();
    OnQt([&] {
        EXPECT_TRUE(Form().editUsername->isVisible());
        EXPECT_TRUE(Form().editUsername->text().isEmpty());
        EXPECT_TRUE(Form().editPassword->isHidden());
        EXPECT_TRUE(Form().btnReset->isHidden());
        EXPECT_TRUE(Form().btnForgotPassword->isHidden());
        EXPECT_FALSE(Form().btnLogin->isEnabled());
        EXPECT_EQ("Continue", Form().btnLogin->text());
    });
}

// Keys reach the window the pointer is over also when it is not the active window (a desktop
// without a window manager gives it no focus): they go, as the window system hands them over, to
// the window's focus, and both steps take what is typed into the field they show.
TEST_F(WelcomePanelLoginTest, KeysTypedIntoAWindowThatIsNotActiveSignIn) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    QWidget* elsewhere = nullptr;
    // Types the keys through the native window instead of sending them to a widget, so they take
    // the window system's path to the focus.
    auto type = [&](const QString& keys) {
        OnQt([&] {
            for (const QChar c : keys) {
                // Qt's key codes for letters are those of the capitals, so "a" is sent as Key_A;
                // without a modifier it is still typed in lower case. This works for plain Latin
                // letters and the carriage return used here.
                const int key = c == '\r' ? int(Qt::Key_Return) : int(c.toUpper().unicode());
                QTest::keyClick(window->windowHandle(), Qt::Key(key), Qt::NoModifier);
            }
        });
    };
    OnQt([&] {
        elsewhere = new QWidget;
        elsewhere->show();
        // A second window takes the activation away. The check after it makes sure the keys really
        // meet an inactive window.
        QApplication::setActiveWindow(elsewhere);
        ASSERT_FALSE(window->isActiveWindow());
    });
    // The carriage return stands for Continue in the first step and for signing in after the
    // password.
    type("ann\r");
    ASSERT_TRUE(PasswordStep());
    type("secret\r");
    const auto recorded = Events();
    ASSERT_EQ(1u, recorded.size());
    EXPECT_EQ(WelcomeEvent::StartLogin, recorded[0].code);
    EXPECT_EQ("ann", recorded[0].username);
    EXPECT_EQ("secret", recorded[0].password);
    // A widget has to be deleted on the thread that made it.
    OnQt([&] { delete elsewhere; });
}

TEST_F(WelcomePanelLoginTest, AccountOperationsDisabledHidesBothLinks) {
    for (bool disabled : {false, true}) {
        // Set before the window is opened, so the panel is built with the value under test.
        ZumiRuntimeSettings::Instance().disableAccountOperations = disabled;
        OpenWindow(IWelcomeWindow::PanelLogin);
        OnQt([&] { EXPECT_EQ(!disabled, Form().btnCreateNewAccount->isVisible()) << disabled; });
        ContinueWith("ann");
        ASSERT_TRUE(PasswordStep());
        OnQt([&] {
            EXPECT_EQ(!disabled, Form().btnForgotPassword->isVisible()) << disabled;
            // The link for a new account is checked in both steps, since moving on to the password
            // must not bring it back.
            EXPECT_EQ(!disabled, Form().btnCreateNewAccount->isVisible()) << disabled;
            delete gui->window;
            gui->window = nullptr;
        });
    }
}

TEST_F(WelcomePanelLoginTest, GoogleAreaIsHiddenWithoutABrowserAndIgnoredWhileBusy) {
    // Counted on the Qt thread and read on the test's thread, hence atomic.
    std::atomic<int> googleStarts{0};
    WelcomeCollaborators hooks;
    hooks.browserAvailable = [] { return true; };
    hooks.startGoogleLogin = [&] { ++googleStarts; };
    // The hooks are in place before the window is made, because the area's visibility is checked
    // as soon as the window is open.
    WelcomeCollaborators::Set(hooks);
    OpenWindow(IWelcomeWindow::PanelLogin);
    // The area reacts to a mouse press, and sendEvent delivers it before it returns, so the result
    // can be checked at once.
    auto press = [&] {
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(Form().containerSignInGoogle, &click);
    };
    OnQt([&] {
        ASSERT_TRUE(Form().containerSignInGoogle->isVisible());
        press();
        EXPECT_TRUE(Form().labLoading->isVisible());
        EXPECT_TRUE(Form().btnLogin->isHidden());
        // The panel is busy now, so this second press must not start another sign-in: the count
        // stays at 1.
        press();
    });
    EXPECT_EQ(1, googleStarts.load());
    OnQt([&] {
        delete gui->window;
        gui->window = nullptr;
    });

    // Without hooks there is no browser, and a newly opened window hides the area.
    WelcomeCollaborators::Set({});
    OpenWindow(IWelcomeWindow::PanelLogin);
    OnQt([&] { EXPECT_TRUE(Form().containerSignInGoogle->isHidden()); });
}

TEST_F(WelcomePanelLoginTest, StaySignedInIsWrittenToConfigOnEveryChange) {
    // The data folder is fixed once per process: point it at a scratch folder first.
    zumi_test::TempFolder home("zumi-welcome-data");
    zumi_test::EnvScope env;
    env.Set("XDG_DATA_HOME", home.path());
    // The first call fixes the folder, so the variable has to be set before it. If an earlier test
    // in this process has already fixed it elsewhere, the test is skipped and leaves that folder's
    // config alone.
    if (GetDataFolder().rfind(home.path(), 0) != 0) GTEST_SKIP() << "data folder already fixed in this process";
    const std::filesystem::path file = GetDataFolder() + "/config.json";
    ZumiConfig& config = ZumiConfig::Instance();

    OpenWindow(IWelcomeWindow::PanelLogin);
    bool initial = false;
    OnQt([&] { initial = Form().chkStaySignedIn->isChecked(); });
    // Each click flips the box, so starting unticked the file should say true and then false. The
    // loop ends on the initial value, which the unchanged case below needs.
    for (bool value : {!initial, initial}) {
        OnQt([&] { Form().chkStaySignedIn->click(); });
        // Flush writes the pending change now, so the file can be read straight away.
        ASSERT_TRUE(config.Flush());
        EXPECT_EQ(value, Parse(zumi_test::ReadFile(file))["staySignedin"].asBool());
    }

    // The same value again changes nothing, so nothing is written.
    std::filesystem::remove(file);
    gui->SetStaySignedinChecked(initial);
    Flush();
    EXPECT_FALSE(config.HasUnsavedChanges());
    // The file was removed beforehand, so any write at all would show as a new file.
    EXPECT_FALSE(std::filesystem::exists(file));
    // The other value still gets through, which shows that the call before was dropped for being
    // equal and not because the signal is lost.
    gui->SetStaySignedinChecked(!initial);
    Flush();
    ASSERT_TRUE(config.Flush());
    EXPECT_EQ(!initial, Parse(zumi_test::ReadFile(file))["staySignedin"].asBool());
}

}  // namespace

// The welcome window driven through its proxy: panels, texts, closing and the picture.
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include <QMenu>
#include <QWidgetAction>
#include <filesystem>
#include <json/json.h>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "WelcomeTestSupport.h"
#include "Windows/WelcomePanelConnecting.h"
#include "Windows/WelcomePanelLogin.h"
#include "Windows/WelcomePanelSplash.h"
#include "support/TestFolders.h"

namespace {

// Adds a wait for work the window puts off with timers, which Flush alone doesn't cover, and a
// count of the events with a given code.
class WelcomeWindowTest : public WelcomeFixture {
protected:
    // Runs on the Qt thread after everything the window queued so far (its zero-delay timers).
    void AfterQueuedTimers() {
        std::atomic<bool> ran{false};
        // A zero-delay timer started now fires after those already waiting, so once it has run,
        // theirs have too.
        OnQt([&] { QTimer::singleShot(0, [&] { ran = true; }); });
        // Waits at most 500 times 10 ms, about five seconds, so a stuck Qt thread fails the test
        // instead of hanging it.
        for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ran);
    }
    int Count(int code) {
        int n = 0;
        // The comparison yields 0 or 1, so the sum is the number of matching events.
        for (const RecordedEvent& e : Events()) n += e.code == code;
        return n;
    }
};

TEST_F(WelcomeWindowTest, ProxyIsInertBeforeInitializeAndCreatesOneCenteredWindow) {
    // Made by hand, because OpenWindow would initialise the proxy straight away.
    gui.reset(static_cast<WelcomeWindowGui*>(WelcomeWindowGuiFactory().Create()));
    gui->Close();
    gui->Show();
    gui->SwitchPanel(IWelcomeWindow::PanelLogin);
    gui->SetUsername("ann");
    // A null name has to be accepted as well while there is no window.
    gui->SetUsername(nullptr);
    gui->SetMessage("x", WelcomeEvent::LoginFailed);
    gui->StopLogin();
    EXPECT_EQ(nullptr, gui->window);

    ASSERT_TRUE(gui->Initialize());
    WelcomeWindow* first = gui->window;
    ASSERT_NE(nullptr, first);
    // A second call reports success and keeps the window, so callers may repeat it without losing
    // the first one.
    EXPECT_TRUE(gui->Initialize());
    EXPECT_EQ(first, gui->window);

    OnQt([&] {
        // Initialize builds the window but leaves showing it to Show.
        EXPECT_TRUE(first->isHidden());
        const QPoint offset =
            QGuiApplication::primaryScreen()->availableGeometry().center() - first->geometry().center();
        // Centres are whole pixels, so halving an odd size may be off by one on each axis. An
        // offset of (1, 1) has length 2 and still passes.
        EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
        EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    });
}

TEST_F(WelcomeWindowTest, LogoFollowsTheVideoLogoSwitch) {
    for (bool hidden : {false, true}) {
        // Despite its name, the switch set to true hides the logo. It is set before the window is
        // made.
        ZumiRuntimeSettings::Instance().videoLogo = hidden;
        WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelSplash);
        OnQt([&] { EXPECT_EQ(hidden, window->ui->labLogo->isHidden()) << hidden; });
        OnQt([&] {
            delete gui->window;
            gui->window = nullptr;
        });
    }
    // The setting belongs to the whole process, so later tests need the default back.
    ZumiRuntimeSettings::Instance().videoLogo = false;
}

TEST_F(WelcomeWindowTest, SwitchPanelShowsOnePanelAndTheLanguageButtonOnlyForSignIn) {
    // The numbers are the panel values as the proxy takes them. The value 3 shows none of the
    // three panels, and the last row checks that sign-in comes back from that state.
    struct Row {
        int panel;
        bool splash, login, connecting;
    } rows[] = {{0, true, false, false}, {1, false, true, false}, {2, false, false, true}, {3, false, false, false},
                {1, false, true, false}};
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelSplash);
    for (const Row& row : rows) {
        gui->SwitchPanel(static_cast<IWelcomeWindow::EPanel>(row.panel));
        // SwitchPanel is carried out on the Qt thread from a queued signal; without the wait the
        // old panel might still be showing.
        Flush();
        OnQt([&] {
            EXPECT_EQ(row.splash, window->ui->panelSplash->isVisible()) << row.panel;
            EXPECT_EQ(row.login, window->ui->panelLogin->isVisible()) << row.panel;
            EXPECT_EQ(row.connecting, window->ui->panelConnecting->isVisible()) << row.panel;
            // The language button and the widget around it follow the sign-in panel, so both are
            // checked against the same column.
            EXPECT_EQ(row.login, window->ui->btnLanguage->isVisible()) << row.panel;
            EXPECT_EQ(row.login, window->ui->widgetLanguage->isVisible()) << row.panel;
            if (row.login) {
                // The flag when its picture loads, else the code itself.
                EXPECT_TRUE(window->ui->btnLanguage->text() == "en-US" || !window->ui->btnLanguage->icon().isNull());
            }
        });
    }
}

// Only the panel on screen animates: a hidden one stops its busy picture, shown again it restarts.
TEST_F(WelcomeWindowTest, OnlyTheShownPanelPlaysTheBusyAnimation) {
    // Splash and connecting each come up a second time, which shows that a stopped animation
    // starts again and doesn't merely run once.
    struct Row {
        IWelcomeWindow::EPanel panel;
        bool splash, connecting;
    } rows[] = {{IWelcomeWindow::PanelSplash, true, false},
                {IWelcomeWindow::PanelConnecting, false, true},
                {IWelcomeWindow::PanelLogin, false, false},
                {IWelcomeWindow::PanelSplash, true, false},
                {IWelcomeWindow::PanelConnecting, false, true}};
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelSplash);
    OnQt([&] {
        // The movies are checked first: a picture that failed to load would make the running
        // states below meaningless.
        const std::pair<QMovie*, QLabel*> shown[] = {
            {window->ui->panelSplash->movie, window->ui->panelSplash->ui->labLoading},
            {window->ui->panelConnecting->movie, window->ui->panelConnecting->ui->labLoading}};
        for (const auto& [movie, label] : shown) {
            ASSERT_NE(movie, nullptr);
            EXPECT_TRUE(movie->isValid()) << "the animation comes from the resource bundle";
            EXPECT_EQ(movie, label->movie());
        }
    });
    for (const Row& row : rows) {
        gui->SwitchPanel(row.panel);
        Flush();
        OnQt([&] {
            // The test is for Running against anything else, so it doesn't matter whether a hidden
            // panel pauses its movie or stops it.
            EXPECT_EQ(row.splash, window->ui->panelSplash->movie->state() == QMovie::Running) << row.panel;
            EXPECT_EQ(row.connecting, window->ui->panelConnecting->movie->state() == QMovie::Running) << row.panel;
        });
    }
    // The last row left the connecting panel on screen with its movie running, so hiding the
    // window is what has to stop it.
    gui->Hide();
    Flush();
    OnQt([&] {
        EXPECT_NE(QMovie::Running, window->ui->panelConnecting->movie->state()) << "a hidden window animates nothing";
    });
}

TEST_F(WelcomeWindowTest, TextsReachTheirLabelsAndOnlyFailuresReachTheErrorLine) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelConnecting);
    OnQt([&] {
        // The connecting panel has a text of its own from the start, while the splash panel's line
        // is empty until one is set.
        EXPECT_EQ("Connecting...", window->ui->panelConnecting->ui->labConnectingMsg->text());
        EXPECT_TRUE(window->ui->panelConnecting->ui->btnTryNow->isHidden());
        EXPECT_TRUE(window->ui->panelSplash->ui->labConnectingMsg->text().isEmpty());
    });
    // The three bytes are the UTF-8 form of the ellipsis character. They check that the proxy
    // reads its text as UTF-8 and not in a local encoding.
    gui->SetConnectingInfo("Verbindung wird hergestellt \xE2\x80\xA6");
    gui->SetWelcomeInfo("Willkommen");
    gui->SetVersionNr("1.2.3.4");
    // The code decides, not the text: a message with a code other than a failure must leave the
    // error line empty.
    gui->SetMessage("not a failure", WelcomeEvent::StartLogin);
    gui->SetMessage("", WelcomeEvent::Cancel);
    Flush();
    OnQt([&] {
        const QString expected = QString::fromUtf8("Verbindung wird hergestellt \xE2\x80\xA6");
        // One call fills the line on both panels, the hidden one included, so the text is already
        // there when the panels change.
        EXPECT_EQ(expected, window->ui->panelSplash->ui->labConnectingMsg->text());
        EXPECT_EQ(expected, window->ui->panelConnecting->ui->labConnectingMsg->text());
        EXPECT_EQ("Willkommen", window->ui->panelSplash->ui->labWelcome->text());
        EXPECT_EQ("1.2.3.4", window->ui->labVersion->text());
        EXPECT_TRUE(window->ui->panelLogin->ui->labError->text().isEmpty());
    });
    gui->SetMessage("Wrong password", WelcomeEvent::LoginFailed);
    gui->ShowReconnectNowButton(true);
    gui->ShowUpdatePasswordButton(true);
    Flush();
    OnQt([&] {
        EXPECT_EQ("Wrong password", window->ui->panelLogin->ui->labError->text());
        // isHidden asks about the widget's own flag. isVisible would be false for the update
        // button here whatever the call did, because its sign-in panel is not on screen.
        EXPECT_FALSE(window->ui->panelConnecting->ui->btnTryNow->isHidden());
        EXPECT_FALSE(window->ui->panelLogin->ui->btnUpdatePassword->isHidden());
    });
}

// What a label shows, measured the way it lays out: as wide as the text written out in full
// when it is plain text, narrower when its tags were taken as markup.
int PlainWidth(QLabel* like, const QString& text) {
    // Font and style sheet are taken over from the label, so the text format is the one thing left
    // that can change the width. It makes a widget, so call it on the Qt thread.
    QLabel plain;
    plain.setFont(like->font());
    plain.setStyleSheet(like->styleSheet());
    plain.setTextFormat(Qt::PlainText);
    plain.setText(text);
    return plain.sizeHint().width();
}

TEST_F(WelcomeWindowTest, TheStatusLineShowsTheServicesMessageAsItStands) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelConnecting);
    // The service's status answer while it is down leads the line; the last is an ordinary one.
    const std::vector<std::string> lines = {
        "<b>Maintenance</b> <img src=\"file:///etc/hostname\"> until <font size=7>noon</font> Connecting in 4...",
        "Tom &amp; Jerry &lt;3 Connecting in 3...",
        "Connecting in 2...",
    };
    for (const std::string& line : lines) {
        // The first line carries tags, the second character entities such as "&amp;", which would
        // shrink to "&" if they were read as markup.
        SCOPED_TRACE(line);
        gui->SetConnectingInfo(line.c_str());
        Flush();
        OnQt([&] {
            // Both panels show the status line, and the width can be measured on the hidden one
            // too, since a size hint doesn't need the label on screen.
            for (QLabel* label : {window->ui->panelSplash->ui->labConnectingMsg,
                                  window->ui->panelConnecting->ui->labConnectingMsg}) {
                EXPECT_EQ(QString::fromStdString(line), label->text());
                // text() returns the string as it was set, even when the label draws it as markup,
                // so the comparison before this one can't tell the two apart. The width can: drawn
                // as markup, "<b>Maintenance</b>" loses its seven tag characters.
                EXPECT_EQ(PlainWidth(label, label->text()), label->sizeHint().width());
            }
        });
    }
}

TEST_F(WelcomeWindowTest, TryNowAsksForAReconnectEachTimeAndStays) {
    // The hook counts on the Qt thread and the test reads on its own, hence atomic.
    std::atomic<int> reconnects{0};
    WelcomeCollaborators hooks;
    hooks.xmppReconnect = [&] { ++reconnects; };
    WelcomeCollaborators::Set(hooks);
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelConnecting);
    // The button starts hidden and has to be shown before a user could press it.
    gui->ShowReconnectNowButton(true);
    Flush();
    OnQt([&] {
        window->ui->panelConnecting->ui->btnTryNow->click();
        // The second click has to ask again: two clicks give two reconnects, and the button
        // neither hides nor locks itself after the first.
        window->ui->panelConnecting->ui->btnTryNow->click();
        EXPECT_TRUE(window->ui->panelConnecting->ui->btnTryNow->isVisible());
    });
    EXPECT_EQ(2, reconnects.load());
}

TEST_F(WelcomeWindowTest, CloseButtonAsksTheMachineAndLeavesTheWindowOpen) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    OnQt([&] { window->ui->btnClose->click(); });
    // A close put off by a timer would slip past a check made at once, so those timers run first.
    AfterQueuedTimers();
    OnQt([&] { EXPECT_TRUE(window->isVisible()); });
    ASSERT_EQ(1u, Events().size());
    // The window reports the button and leaves the decision to close to the state machine, which
    // is just a recorder here, so nothing closes it.
    EXPECT_EQ(WelcomeEvent::CloseButton, Events()[0].code);
}

TEST_F(WelcomeWindowTest, ClosingTheWindowCancelsOnceUnlessSignedIn) {
    for (bool alreadySignedIn : {false, true}) {
        // The event of the first round would otherwise be counted in the second.
        events.clear();
        // Set before the window closes, because the close asks whether the user is signed in.
        SetSignedIn(alreadySignedIn);
        WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
        OnQt([&] { EXPECT_TRUE(window->close()); });
        // The event may come from a zero-delay timer after close() has returned, so the count has
        // to wait for it.
        AfterQueuedTimers();
        OnQt([&] { EXPECT_FALSE(window->isVisible()); });
        EXPECT_EQ(alreadySignedIn ? 0 : 1, Count(WelcomeEvent::Cancel)) << alreadySignedIn;
        // The total is compared as well, so that no other event slips in: 1 - 0 gives one event
        // when not signed in, 1 - 1 gives none.
        EXPECT_EQ(1u - alreadySignedIn, Events().size());
        OnQt([&] {
            delete gui->window;
            gui->window = nullptr;
        });
    }
}

TEST_F(WelcomeWindowTest, CloseSignalClosesThroughTheSamePath) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelSplash);
    gui->Close();
    // Two waits in this order: Flush lets the close signal reach the window, and the next call
    // waits for the timers that closing has queued.
    Flush();
    AfterQueuedTimers();
    OnQt([&] { EXPECT_FALSE(window->isVisible()); });
    // Closing through the proxy has to cancel just as a close of the window does, and just once.
    EXPECT_EQ(1, Count(WelcomeEvent::Cancel));
}

TEST_F(WelcomeWindowTest, HelpOpensTheSupportPage) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    OnQt([&] { window->ui->btnHelp->click(); });
    // Stops here when no link was opened, since the lines below read the first one.
    ASSERT_EQ(1u, links.size());
    // rfind with start position 0 finds the text at the very beginning or not at all, so 0 means
    // the address starts with it.
    EXPECT_EQ(0u, links[0].rfind("https://", 0));
    // "/support" is 8 characters long, so this compares the end of the address and leaves the host
    // open.
    EXPECT_EQ("/support", links[0].substr(links[0].size() - 8));
}

TEST_F(WelcomeWindowTest, SignInPanelRendersOffscreen) {
    zumi_test::TempFolder folder("zumi-welcome-picture");
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    const std::string file = folder.path() + "/welcome-signin.png";
    // grab() paints the widget into a pixmap, so the picture needs no real screen. The file is
    // read back below, which checks the written picture too.
    OnQt([&] { ASSERT_TRUE(window->grab().save(QString::fromStdString(file), "PNG")); });

    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    // Counts the pixels of each colour; the most frequent one is taken as the background.
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++colours[image.pixel(x, y)];
    int background = 0;
    for (const auto& [rgb, n] : colours) background = std::max(background, n);
    const double total = double(image.width()) * image.height();
    EXPECT_GT(colours.size(), 10u);
    // An empty or unpainted window would be nearly one colour. Of 100,000 pixels, more than 5,000
    // have to differ from the background, and exactly 5,000 would fail.
    EXPECT_GT((total - background) / total, 0.05) << "background share " << background / total;
    // Kept for a person to look at when the run names a folder for such files.
    if (const char* artefacts = std::getenv("TEST_ARTEFACT_DIR"); artefacts && *artefacts) {
        // Saves the picture that was read back. With the variable unset or empty, nothing is kept
        // and the test's result is the same.
        EXPECT_TRUE(image.save(QString::fromLocal8Bit(artefacts) + "/welcome-signin.png", "PNG"));
    }
}

// Both sign-in fields say what goes into them, also while they have the keyboard focus (the
// panel gives it to them at once).
TEST_F(WelcomeWindowTest, SignInFieldsShowTheirPlaceholdersAlsoWithTheFocus) {
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    OnQt([&] {
        auto& form = *window->ui->panelLogin->ui;
        const struct {
            QLineEdit* edit;
            QString placeholder;
        } rows[] = {
            {form.editUsername, "Username (usually your email)"},
            {form.editPassword, "Password"},
        };
        // A widget has the keyboard focus only in the active window, so without this the check of
        // hasFocus below could fail.
        window->activateWindow();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.placeholder.toStdString());
            EXPECT_EQ(row.placeholder, row.edit->placeholderText());
            // The two fields belong to different steps, so just the one under test is shown, and a
            // hidden field can't take the focus.
            for (const auto& other : rows) other.edit->setVisible(other.edit == row.edit);
            row.edit->setFocus();
            // This lambda occupies the Qt thread itself, so the events of showing, activating and
            // focusing have to be run by hand before the field is checked.
            QCoreApplication::processEvents();
            ASSERT_TRUE(row.edit->hasFocus());
            // The field with its placeholder and without it: the text must show.
            const QImage shown = row.edit->grab().toImage();
            // The same field is painted again without its placeholder. If the two pictures were
            // equal, the placeholder would not be drawn while the field has the focus.
            row.edit->setPlaceholderText(QString());
            const QImage blank = row.edit->grab().toImage();
            // Put back, so the field leaves the loop as it came.
            row.edit->setPlaceholderText(row.placeholder);
            EXPECT_NE(shown, blank) << "the focused field shows no placeholder";
        }
    });
}

// The menu of the language button: its entries, the bold current one that does nothing, and
// a switch to German that translates the window at once and is kept in "config.json".
// A language code kept with an underscore (as older settings wrote it) is shown as current
// through its hyphen form: its menu entry is the bold one that changes nothing.
TEST_F(WelcomeWindowTest, ALanguageCodeWithAnUnderscoreIsCurrentThroughItsHyphenForm) {
    struct Row {
        const char* kept;
        const char* current;
    };
    // "pt_BR" has to come out as "pt-BR"; "en-US" is in hyphen form already and stays as it is.
    for (const Row& row : {Row{"pt_BR", "pt-BR"}, Row{"en-US", "en-US"}}) {
        SCOPED_TRACE(row.kept);
        // Set before the window is opened, since the window takes its language from this setting.
        SetPreferredLanguage(row.kept);
        WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
        std::vector<std::string> bold;
        OnQt([&] {
            EXPECT_EQ(row.current, window->LanguageCode());
            window->ui->btnLanguage->click();
            // The menu is found by its object name while it is open, so the click has to return
            // without waiting for a choice.
            auto* menu = window->findChild<QMenu*>("menuLanguage");
            ASSERT_NE(nullptr, menu);
            for (QAction* action : menu->actions())
                if (action->font().bold()) bold.push_back(action->data().toString().toStdString());
            menu->close();
        });
        // Comparing the whole list also shows that no second entry is bold.
        EXPECT_EQ(std::vector<std::string>{row.current}, bold);
    }
    // The preference is shared by the process and would otherwise carry over to the next test.
    SetPreferredLanguage("en-US");
}

TEST_F(WelcomeWindowTest, TheLanguageMenuListsItsEntriesByNameAndASwitchTranslatesAndIsKept) {
    // The names expected below are the English ones, so the language is fixed before the texts are
    // loaded and the window is made.
    SetPreferredLanguage("en-US");
    CLocalizedStringManager::StartService();
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    // Opens the menu, notes each entry's text and whether it is bold in the order shown, and
    // closes it again. If no menu is found the list stays empty and the caller's comparison fails.
    const auto openMenu = [&] {
        std::vector<std::pair<std::string, bool>> entries;
        OnQt([&] {
            window->ui->btnLanguage->click();
            auto* menu = window->findChild<QMenu*>("menuLanguage");
            ASSERT_NE(nullptr, menu);
            for (QAction* action : menu->actions())
                entries.emplace_back(action->text().toStdString(), action->font().bold());
            menu->close();
        });
        return entries;
    };
    // The entries are in order of their names as shown in English, not of their language codes.
    const std::vector<std::pair<std::string, bool>> english = {
        {"Danish", false},  {"Dutch", false},  {"English (US)", true}, {"Finnish", false},
        {"French", false},  {"German", false}, {"Italian", false},     {"Norwegian", false},
        {"Polish", false},  {"Portuguese (Brazil)", false},            {"Portuguese (Portugal)", false},
        {"Spanish", false}, {"Swedish", false}};
    EXPECT_EQ(english, openMenu());

    // The bold entry changes nothing.
    OnQt([&] {
        window->ui->btnLanguage->click();
        auto* menu = window->findChild<QMenu*>("menuLanguage");
        for (QAction* action : menu->actions())
            if (action->text() == "English (US)") action->trigger();
        menu->close();
    });
    Flush();
    // Read after the queue has run, so a change sent as a signal would have arrived by now.
    EXPECT_EQ("en-US", GetPreferredLanguage());

    // Puts an old message into the error line. It is in the former language, so the switch has to
    // clear it, which is checked below.
    OnQt([&] { window->ui->panelLogin->ui->labError->setText("an old failure"); });
    OnQt([&] {
        window->ui->btnLanguage->click();
        auto* menu = window->findChild<QMenu*>("menuLanguage");
        for (QAction* action : menu->actions())
            if (action->text() == "German") action->trigger();
        menu->close();
    });
    // The texts are compared after the queue has run, so a translation that is passed on by a
    // signal is covered.
    Flush();
    OnQt([&] {
        EXPECT_EQ("de", window->LanguageCode());
        // The window is still the same one, so its texts have to be replaced in place, without
        // opening it again.
        EXPECT_EQ("Hilfe", window->ui->btnHelp->text().toStdString());
        EXPECT_EQ("Passwort", window->ui->panelLogin->ui->editPassword->placeholderText().toStdString());
        EXPECT_EQ("Mit Google anmelden", window->ui->panelLogin->ui->labGoogleSignIn->text().toStdString());
        EXPECT_TRUE(window->ui->panelLogin->ui->labError->text().isEmpty());
        EXPECT_FALSE(window->ui->btnLanguage->icon().isNull());
    });
    // Opened anew to see the names in German.
    const auto german = openMenu();
    // There are as many entries as in the English list: the switch renames them and drops none.
    ASSERT_EQ(13u, german.size());
    bool boldDeutsch = false;
    // The order has to follow the translated names. Strings are compared byte by byte here, and
    // equal neighbours would pass.
    for (size_t i = 1; i < german.size(); ++i) EXPECT_LE(german[i - 1].first, german[i].first) << "ordered by name";
    // True once an entry is both named "Deutsch" and bold, so the current language has moved away
    // from English.
    for (const auto& [name, bold] : german) boldDeutsch |= name == "Deutsch" && bold;
    EXPECT_TRUE(boldDeutsch);
    ZumiConfig& config = ZumiConfig::Instance();
    // The switch changes the settings in memory; Flush brings them to disk before the file is
    // read.
    ASSERT_TRUE(config.Flush());
    Json::Value saved;
    std::istringstream in(zumi_test::ReadFile(GetDataFolder() + "/config.json"));
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &saved, &errors)) << errors;
    EXPECT_EQ("de", saved["language"].asString());

    // Puts the language back for the tests that follow in this process.
    SetPreferredLanguage("en-US");
    // The service was started by this test, so it is stopped here as well, provided there is still
    // an instance.
    if (auto strings = CLocalizedStringManager::Instance()) strings->StopService();
}

}  // namespace

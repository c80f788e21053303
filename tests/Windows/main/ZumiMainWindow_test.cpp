#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "MainWindowTestSupport.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/avsetup/AVWizardRegistration.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/main/MainWindowStatusCalls.h"
#include "Windows/main/MoreOptionsMenu.h"
#include "Windows/main/ZumiMainWindowProfile.h"
#include "Windows/main/ZumiShortcuts.h"

namespace {

using MainWindowTest = MainWindowFixture;
using namespace std::chrono_literals;

// The first show takes the stored rectangle, or 800 x 700 in the middle of the screen, and
// never leaves the window off every screen. Later moves are stored.
TEST_F(MainWindowTest, FirstShowPlacesTheWindowAndMovesAreStored) {
    const QRect screen(0, 0, 1920, 1080);
    struct Row { MainWindowRect stored; QRect expected; };
    const Row rows[] = {
        {{}, QRect(560, 190, 800, 700)},
        {{100, 120, 999, 769}, QRect(100, 120, 900, 650)},
        {{5000, 5000, 5899, 5649}, QRect()},  // off every screen: somewhere on the screen
        // A settings file that was edited or damaged: still a window on the screen.
        {{999, 769, 100, 120}, QRect()},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, QRect()},
        {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, QRect()},
        {{INT32_MAX, INT32_MAX, INT32_MIN + 5, INT32_MIN + 5}, QRect()},
        {{-5000, -5000, INT32_MAX, 500}, QRect()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.left);
        OnQt([&] { storedRect = row.stored; });
        Make();
        OnQt([&] {
            ASSERT_EQ(screen, QGuiApplication::primaryScreen()->geometry());
            window->ShowAndActivate(false);
            EXPECT_TRUE(window->isVisible());
            if (row.expected.isValid())
                EXPECT_EQ(row.expected, window->geometry());
            else
                EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(window->geometry()))
                    << window->geometry().x() << "," << window->geometry().y() << " from " << row.stored.left << ","
                    << row.stored.top << "," << row.stored.right << "," << row.stored.bottom;
            window->move(200, 210);
        });
        Flush();
        OnQt([&] {
            EXPECT_EQ(200, storedRect.left);
            EXPECT_EQ(210, storedRect.top);
            EXPECT_EQ(window->geometry().bottomRight(), QPoint(storedRect.right, storedRect.bottom));
            delete window.data();
        });
    }
}

// The rectangle goes through the account's settings file and comes back in a new run.
TEST_F(MainWindowTest, SettingsRoundTripRestoresTheRectangle) {
    ZumiRuntimeSettings account;
    account.userName = "ann";
    const std::string data = folder.path() + "/data", environment = folder.path() + "/env";
    auto settings = [&] {
        auto user = std::make_unique<ZumiConfigUser>(account, [data] { return data; }, [environment] { return environment; });
        user->Load();
        return user;
    };
    auto storeOn = [](ZumiConfigUser& user) {
        MainWindowGeometryStore() = MainWindowRectStore{
            [&user] {
                std::lock_guard<std::recursive_mutex> g(user.lock);
                return MainWindowRect{user.mainWindowRect.left, user.mainWindowRect.top, user.mainWindowRect.right,
                                      user.mainWindowRect.bottom};
            },
            [&user](const MainWindowRect& r) {
                std::lock_guard<std::recursive_mutex> g(user.lock);
                user.mainWindowRect = {r.left, r.top, r.right, r.bottom};
                user.Save();
            }};
    };
    {
        auto first = settings();
        storeOn(*first);
        Make();
        OnQt([&] {
            window->ShowAndActivate(false);
            window->setGeometry(300, 150, 1000, 720);
        });
        Flush();
        ASSERT_TRUE(first->Flush());
        OnQt([&] { delete window.data(); });
    }
    auto second = settings();
    storeOn(*second);
    Make();
    OnQt([&] {
        window->ShowAndActivate(false);
        EXPECT_EQ(QRect(300, 150, 1000, 720), window->geometry());
        delete window.data();
    });
    MainWindowGeometryStore() = saved;
}

// Closing never loses the window: hidden when the tray's icon can bring it back, else
// minimised (no tray, or a tray on a desktop without a notification area).
TEST_F(MainWindowTest, CloseHidesWithTrayAndMinimisesWithout) {
    enum TrayKind { kIconShown, kNoNotificationArea, kNoTray };
    for (TrayKind kind : {kIconShown, kNoNotificationArea, kNoTray}) {
        SCOPED_TRACE(kind);
        std::shared_ptr<RecordingTray> recording;
        if (kind != kNoTray) {
            recording = std::make_shared<RecordingTray>();
            recording->iconShown = kind == kIconShown;
        }
        SetSystemTray(recording);
        const bool hides = kind == kIconShown;
        Make();
        OnQt([&] {
            window->ShowAndActivate(false);
            window->findChild<QToolButton*>("closeButton")->click();
            EXPECT_EQ(!hides, window->isVisible());
            EXPECT_EQ(!hides, window->isMinimized());
            window->ShowAndActivate(false);
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->isMinimized());
            delete window.data();
        });
    }
}

// The bar appears when the connection is lost and goes when it is back, and "Try now" asks for
// a reconnect; the calls come from another thread, as they do from the XMPP session.
TEST_F(MainWindowTest, ConnectionBarFollowsTheCoreCalls) {
    std::atomic<int> reconnects{0};
    WelcomeCollaborators hooks;
    hooks.xmppReconnect = [&] { ++reconnects; };
    WelcomeCollaborators::Set(hooks);
    RegisterMainWindowStatusCalls();
    SetMainWindowCreator([] { return new ZumiMainWindow; });
    StartMainWindow();
    OnQt([&] {
        window = ZumiMainWindow::Current();
        ASSERT_TRUE(window);
        window->InitAfterSignIn();
        window->ShowAndActivate(false);
        EXPECT_FALSE(window->findChild<QWidget*>("disconnectedPanel")->isVisible());
    });
    std::thread core([&] {
        zumiUI::ShowConnected(false);
        zumiUI::SetConnectingMessage("Reconnecting in 5 seconds");
        zumiUI::ShowReconnectButton(true);
    });
    core.join();
    Flush();
    OnQt([&] {
        EXPECT_TRUE(window->findChild<QWidget*>("disconnectedPanel")->isVisible());
        EXPECT_EQ("Reconnecting in 5 seconds", window->findChild<QLabel*>("labConnectCountdown")->text());
        auto* tryNow = window->findChild<QPushButton*>("btnTryConnectNow");
        ASSERT_TRUE(tryNow->isVisible());
        EXPECT_EQ("Try now", tryNow->text());
        tryNow->click();
    });
    EXPECT_EQ(1, reconnects.load());
    // While the service is down its own status message leads the countdown: shown as typed,
    // measured against the same text laid out as plain text.
    const std::string status = "<b>Maintenance</b> <font size=7>until noon</font> &amp; Connecting in 4...";
    std::thread([&] { zumiUI::SetConnectingMessage(status); }).join();
    Flush();
    OnQt([&] {
        auto* label = window->findChild<QLabel*>("labConnectCountdown");
        EXPECT_EQ(QString::fromStdString(status), label->text());
        QLabel plain;
        plain.setFont(label->font());
        plain.setStyleSheet(label->styleSheet());
        plain.setTextFormat(Qt::PlainText);
        plain.setText(label->text());
        EXPECT_EQ(plain.sizeHint().width(), label->sizeHint().width());
    });
    zumiUI::ShowConnected(true);
    Flush();
    OnQt([&] { EXPECT_FALSE(window->findChild<QWidget*>("disconnectedPanel")->isVisible()); });
    CloseMainWindow();
    Flush();
    OnQt([&] { EXPECT_TRUE(window.isNull()); });
    // With the window gone the calls still reach nothing without harm.
    zumiUI::SetConnectingMessage("x");
    Flush();
    zumiUI::StatusCalls::Set({});
    WelcomeCollaborators::Set({});
}

// The firewall advice of the network check shows under the connection bar and goes with an
// empty text, which the session sends when it connects again.
TEST_F(MainWindowTest, TheFirewallAdviceShowsAndGoes) {
    RegisterMainWindowStatusCalls();
    SetMainWindowCreator([] { return new ZumiMainWindow; });
    StartMainWindow();
    OnQt([&] {
        window = ZumiMainWindow::Current();
        ASSERT_TRUE(window);
        window->InitAfterSignIn();
        window->ShowAndActivate(false);
        EXPECT_FALSE(window->findChild<QLabel*>("labFirewallMessage")->isVisible());
    });
    const std::string advice =
        "You appear to be behind a firewall. Please check with a network administrator to ensure Zumi is "
        "accessible.\n\n";
    std::thread core([&] { zumiUI::SetFirewallMessage(advice); });
    core.join();
    Flush();
    OnQt([&] {
        auto* label = window->findChild<QLabel*>("labFirewallMessage");
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text().toStdString(), advice.substr(0, advice.size() - 2));
    });
    zumiUI::SetFirewallMessage("");
    Flush();
    OnQt([&] { EXPECT_FALSE(window->findChild<QLabel*>("labFirewallMessage")->isVisible()); });
    CloseMainWindow();
    Flush();
    zumiUI::StatusCalls::Set({});
}

TEST_F(MainWindowTest, RendersWithTheSidebar) {
    Make();
    QImage image;
    OnQt([&] {
        window->ShowAndActivate(false);
        QCoreApplication::processEvents();
        image = window->grab().toImage();
    });
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(QSize(800, 700), image.size());
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++colours[image.pixel(x, y)];
    EXPECT_GT(colours.size(), 10u);
    // The strip is dark where the page area is light.
    const QRgb strip = image.pixel(30, 600), page = image.pixel(500, 600);
    EXPECT_LT(qGray(strip), 80);
    EXPECT_GT(qGray(page), 200);
    if (const char* artefacts = std::getenv("TEST_ARTEFACT_DIR"); artefacts && *artefacts) {
        EXPECT_TRUE(image.save(QString::fromLocal8Bit(artefacts) + "/main-window.png", "PNG"));
    }
}

// The camera service opens the audio/video settings (a meeting's menu, the local API) on the
// main window's Settings page. Before the privacy terms are accepted the main window stays
// hidden however it is asked for; once they are, the same calls show it. The calls come from
// a core thread, as they do from the camera selection service.
TEST_F(MainWindowTest, TheSettingsCallsShowTheMainWindowOnlyOnceThePrivacyTermsAreAccepted) {
    const auto shortcuts = ShortcutHooks::Get();
    const auto menu = MoreOptionsHooks::Get();
    const auto welcome = WelcomeCollaborators::Get();
    const auto cameras = zumiUI::AVSetupCameras::Get();
    const auto wizard = zumiUI::AVSetupWizardUI::Get();
    const auto settingsUI = zumiUI::AVSetupSettingsUI::Get();
    const auto preview = zumiUI::AVSetupSettingsPreview::Get();
    RegisterAVSetupWizard();
    // No Settings page of its own: the page's camera section is not what is checked here.
    MainWindowCollaborators collaborators = MainWindowCollaborators::Get();
    collaborators.settings = nullptr;
    MainWindowCollaborators::Set(collaborators);
    SetMainWindowCreator([] { return new ZumiMainWindow; });

    struct Row {
        bool accepted;
        bool toForeground;  // else the sent create call
    };
    const Row rows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.accepted ? "accepted, " : "not accepted, ") +
                     (row.toForeground ? "to the front" : "create"));
        rs().gdprAccepted = row.accepted;
        StartMainWindow();
        OnQt([&] {
            window = ZumiMainWindow::Current();
            ASSERT_TRUE(window);
            window->InitAfterSignIn();
            EXPECT_FALSE(window->isVisible());
        });
        std::thread core([&] {
            if (row.toForeground)
                zumiUI::AVSetup_SetToForeground();
            else
                EXPECT_EQ(-1, zumiUI::AVSetup_CreateWindow(false, {}, -1));
        });
        core.join();
        Flush();
        OnQt([&] {
            ASSERT_TRUE(window);
            EXPECT_EQ(row.accepted, window->isVisible());
        });
        CloseMainWindow();
        Flush();
    }
    rs().gdprAccepted = false;
    ShortcutHooks::Set(shortcuts);
    MoreOptionsHooks::Set(menu);
    WelcomeCollaborators::Set(welcome);
    zumiUI::AVSetupCameras::Set(cameras);
    zumiUI::AVSetupWizardUI::Set(wizard);
    zumiUI::AVSetupSettingsUI::Set(settingsUI);
    zumiUI::AVSetupSettingsPreview::Set(preview);
}

// The badge starts from the user's names and status in the address book and follows the
// address book's later changes of the own account, reported from its threads; other
// accounts change nothing. The feed ends with the window.
TEST_F(MainWindowTest, TheProfileBadgeFollowsTheAddressBook) {
    rs().userName = std::string("ann");
    std::mutex lock;
    MainWindowCollaborators::ContactChanges feed;
    std::atomic<bool> released{false};
    MainWindowCollaborators hooks;
    hooks.contactNames = [](const std::string& account) {
        return account == "ann" ? std::make_pair(std::string("Ann"), std::string("Lee")) : std::make_pair(std::string(), std::string());
    };
    hooks.localPresence = [] { return kStatusBusy; };
    hooks.watchContacts = [&](MainWindowCollaborators::ContactChanges changes) {
        std::lock_guard<std::mutex> g(lock);
        feed = std::move(changes);
        return std::shared_ptr<void>(nullptr, [&](void*) { released = true; });
    };
    MainWindowCollaborators::Set(hooks);
    Make();
    ContactInfo info;
    OnQt([&] { info = window->Profile()->MyContactInfo(); });
    EXPECT_EQ(info.firstName, "Ann");
    EXPECT_EQ(info.lastName, "Lee");
    EXPECT_EQ(info.status, kStatusBusy);
    ASSERT_TRUE(feed.status && feed.names);

    std::thread book([&] {
        feed.status("bob", 6);
        feed.names("bob", "Bob", "Smith");
        feed.status("ann", 6);  // away
        feed.names("ann", "Anna", "Lee");
    });
    book.join();
    Flush();
    OnQt([&] { info = window->Profile()->MyContactInfo(); });
    EXPECT_EQ(info.status, 6);
    EXPECT_EQ(info.firstName, "Anna");
    OnQt([&] { EXPECT_EQ("AL", window->Profile()->BadgeLabel()->text()); });
    EXPECT_FALSE(released);
    OnQt([&] { delete window.data(); });
    EXPECT_TRUE(released);
}

}  // namespace

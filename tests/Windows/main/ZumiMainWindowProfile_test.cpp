#include <QAction>
#include <QEnterEvent>
#include <QMenu>
#include <QCoreApplication>
#include <QTest>
#include <QTextDocument>
#include <chrono>
#include <thread>

#include "MainWindowTestSupport.h"
#include "Windows/main/ZumiMainWindowProfile.h"

namespace {

using ProfileTest = MainWindowFixture;
using namespace std::chrono_literals;

// Initials and tooltip from the names; a letter outside the Basic Multilingual Plane is one
// character, never half of one.
TEST_F(ProfileTest, NamesGiveInitialsAndTooltip) {
    struct Row {
        ContactInfo info;
        bool hideAccounts;
        std::string initials, tooltip;
    };
    const Row rows[] = {
        {{"anna1", "", "Anna", "Berg"}, false, "AB", "Anna Berg\nanna1"},
        {{"al1", "", "al", "Berg"}, false, "AL", "al Berg\nal1"},
        {{"carl", "", "", ""}, false, "C", "carl"},
        {{"carl", "", "", ""}, true, "Z", "Zumi User"},
        {{"x", "", "", "ng"}, false, "N", "ng\nx"},
        {{"e1", "", "\xC3\xA9", ""}, false, "\xC3\x89", "\xC3\xA9\ne1"},
        {{"m", "", "\xF0\x9D\x92\x9C" "bby", "Lee"}, false, "\xF0\x9D\x92\x9C" "L", "\xF0\x9D\x92\x9C" "bby Lee\nm"},
        {{"m", "", "\xF0\x9D\x92\x9C", ""}, false, "\xF0\x9D\x92\x9C", "\xF0\x9D\x92\x9C\nm"},
    };
    Make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tooltip);
        rs().hideAccountNames = row.hideAccounts;
        OnQt([&] {
            ZumiMainWindowProfile* profile = window->Profile();
            emit profile->SetMyContactInfo(row.info);
            EXPECT_EQ(QString::fromStdString(row.initials), profile->BadgeLabel()->text());
            EXPECT_EQ(QString::fromStdString(row.tooltip), profile->toolTip());
            if (QString::fromStdString(row.initials).toStdU32String().size() == 1) {
                EXPECT_EQ(profile->BadgeLabel()->width(), profile->BadgeLabel()->height());
            }
            EXPECT_GE(profile->BadgeLabel()->width(), profile->BadgeLabel()->height());
        });
    }
}

// What a tool tip shows: a tip that looks like markup is drawn as markup.
std::string ShownAsTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip.toStdString();
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

// The account's names come from the directory: the tip shows them as spelled, on their lines,
// markup and entities included.
TEST_F(ProfileTest, TheTooltipShowsTheNamesAsSpelled) {
    struct Row {
        ContactInfo info;
        std::string shown;
    };
    const Row rows[] = {
        {{"anna1", "", "Anna", "Berg"}, "Anna Berg\nanna1"},
        {{"anna1", "", "<b>Anna</b>", "Berg"}, "<b>Anna</b> Berg\nanna1"},
        {{"anna1", "", "A&B", "<i>C</i>"}, "A&B <i>C</i>\nanna1"},
        {{"anna1", "", "a &lt; b", ""}, "a &lt; b\nanna1"},
    };
    Make();
    rs().hideAccountNames = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        OnQt([&] {
            ZumiMainWindowProfile* profile = window->Profile();
            emit profile->SetMyContactInfo(row.info);
            EXPECT_EQ(ShownAsTip(profile->toolTip()), row.shown) << profile->toolTip().toStdString();
        });
    }
}

// The presence choices go to the tray, which publishes them; without a tray they do nothing.
TEST_F(ProfileTest, StatusChoicesReachTheTray) {
    auto tray = std::make_shared<RecordingTray>();
    SetSystemTray(tray);
    Make();
    OnQt([&] {
        ZumiMainWindowProfile* profile = window->Profile();
        profile->actionChangeStatusBusy->trigger();
        profile->actionChangeStatusOffline->trigger();
        profile->actionChangeStatusOnline->trigger();
        SetSystemTray(nullptr);
        profile->actionChangeStatusBusy->trigger();
    });
    EXPECT_EQ((std::vector<std::string>{"status:7", "status:5", "status:1"}), tray->Calls());
}

// The menu is built at each opening: a name changed in between reaches its header.
TEST_F(ProfileTest, MenuShowsTheCurrentName) {
    Make();
    auto header = [this] {
        QString text;
        OnQt([&] {
            ZumiMainWindowProfile* profile = window->Profile();
            window->ShowAndActivate(false);
            QTest::mouseClick(profile, Qt::LeftButton);
            ASSERT_TRUE(profile->Menu());
            EXPECT_TRUE(profile->MenuOpen());
            text = profile->Menu()->findChild<QLabel*>("labDisplayName")->text();
            EXPECT_TRUE(profile->Menu()->actions().contains(profile->actionLogout));
            profile->Menu()->hide();
        });
        const auto end = std::chrono::steady_clock::now() + 10s;
        bool open = true;
        while (open && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            OnQt([&] { open = window->Profile()->MenuOpen(); });
        }
        EXPECT_FALSE(open);
        return text;
    };
    OnQt([&] { emit window->Profile()->SetMyContactInfo({"ann", "", "Ann", "Berg"}); });
    EXPECT_EQ("Ann Berg", header());
    OnQt([&] { window->Profile()->p_OnHandleModifyContact("ann", "Anne", "Berg-Lund"); });
    EXPECT_EQ("Anne Berg-Lund", header());
    OnQt([&] {
        window->Profile()->p_OnHandleModifyContact("bob", "Bob", "");  // another account: ignored
        EXPECT_EQ("AB", window->Profile()->BadgeLabel()->text());
    });
}

// What the menu offers follows the session's switches; while it is open the badge stays
// highlighted though the mouse left it for the menu, and a second click closes it for good.
TEST_F(ProfileTest, MenuOffersWhatTheSessionAllowsAndASecondClickClosesIt) {
    struct Row {
        const char* what;
        bool noAddressBook, noAccountOperations;
    };
    const Row rows[] = {
        {"everything", false, false},
        {"address book off", true, false},
        {"account operations off", false, true},
    };
    Make();
    auto settled = [this] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        bool open = true;
        while (open && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            OnQt([&] { open = window->Profile()->MenuOpen(); });
        }
        return !open;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rs().noLaunchAddressBook = row.noAddressBook;
        rs().disableAccountOperations = row.noAccountOperations;
        OnQt([&] {
            ZumiMainWindowProfile* profile = window->Profile();
            window->ShowAndActivate(false);
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), profile->mapToGlobal(QPointF(5, 5)));
            QCoreApplication::sendEvent(profile, &enter);
            QTest::mouseClick(profile, Qt::LeftButton);
            ASSERT_TRUE(profile->Menu());
            const QList<QAction*> actions = profile->Menu()->actions();
            for (QAction* status :
                 {profile->actionChangeStatusOnline, profile->actionChangeStatusBusy, profile->actionChangeStatusOffline})
                EXPECT_EQ(!row.noAddressBook, actions.contains(status)) << status->objectName().toStdString();
            EXPECT_EQ(!row.noAccountOperations, profile->Menu()->findChild<QMenu*>("myAccountMenu") != nullptr);
            EXPECT_TRUE(actions.contains(profile->actionOpenMyVideo));
            EXPECT_TRUE(actions.contains(profile->actionLogout));
            // The mouse moves into the menu.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(profile, &leave);
            EXPECT_TRUE(profile->styleSheet().contains("#31343D")) << profile->styleSheet().toStdString();
            QTest::mouseClick(profile, Qt::LeftButton);
        });
        ASSERT_TRUE(settled());
        OnQt([&] {
            ZumiMainWindowProfile* profile = window->Profile();
            // Closed, not opened again by the click that closed it, and no longer highlighted.
            EXPECT_EQ(nullptr, profile->Menu());
            EXPECT_TRUE(profile->styleSheet().contains("transparent")) << profile->styleSheet().toStdString();
        });
    }
}

}  // namespace

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <string>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Thread.h"
#include "QtGUITestSupport.h"
#include "QtTestApplication.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "support/LanguageTablesInUse.h"
#include "support/LogCapture.h"

TEST(QtGUIService, StartRunsQtMainThreadAndStopEndsIt) {
    EXPECT_FALSE(QtGUIThread::SendEvent([] {})) << "no service yet: a send must fail, not block";
    StartQtGUIServiceForTest();
    ASSERT_TRUE(QtGUI::Instance());
    std::string name;
    bool appOnThisThread = false;
    bool inQt = false;
    std::string sheet;
    ASSERT_TRUE(QtGUIThread::SendEvent([&] {
        name = zplat::ThreadName(zplat::CurrentThreadId());
        appOnThisThread = qApp && qApp->thread() == QThread::currentThread();
        inQt = IsInQtThread();
        sheet = qApp->styleSheet().toStdString();
    }));
    EXPECT_EQ(name, "Qt Main Thread");
    EXPECT_TRUE(appOnThisThread);
    EXPECT_TRUE(inQt);
    EXPECT_FALSE(IsInQtThread());
    EXPECT_EQ(QCoreApplication::applicationName(), "Zumi");
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(sheet, BaseStyleSheet()) << "no theme: the base sheet alone";

    QtGUI::Instance()->StopService();
    EXPECT_FALSE(QtGUI::Instance());
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application goes with the thread";
    bool ran = false;
    QtGUIThread::PostEvent([&] { ran = true; });
    EXPECT_FALSE(QtGUIThread::SendEvent([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(IsInQtThread());
}

// The theme name, read as the Qt thread starts, picks the style sheets and the link colour;
// placeholders are gray whatever the theme. Names are matched exactly.
TEST(QtGUIService, TheThemeNamePicksTheSheetsAndTheLinkColour) {
    struct Row {
        const char* theme;
        bool dark;
        const char* link;  // empty: the platform's own
    };
    const Row rows[] = {{"", false, ""}, {"darkBlue", true, "#6cacf6"}, {"lightBlue", false, "#155197"},
                        {"DarkBlue", false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.theme);
        SetUIThemeName(row.theme);
        StartQtGUIServiceForTest();
        ASSERT_TRUE(QtGUI::Instance());
        std::string sheet, link;
        std::vector<QColor> placeholders;
        ASSERT_TRUE(QtGUIThread::SendEvent([&] {
            sheet = qApp->styleSheet().toStdString();
            const QPalette palette = QGuiApplication::palette();
            link = palette.color(QPalette::Active, QPalette::Link).name().toStdString();
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                placeholders.push_back(palette.color(group, QPalette::PlaceholderText));
        }));
        QtGUI::Instance()->StopService();
        EXPECT_EQ(sheet, std::string(BaseStyleSheet()) + (row.dark ? DarkStyleSheet() : ""));
        if (*row.link)
            EXPECT_EQ(link, row.link);
        else
            EXPECT_TRUE(link != "#6cacf6" && link != "#155197") << link;
        for (const QColor& colour : placeholders) EXPECT_EQ(colour, QColor(Qt::gray));
    }
    SetUIThemeName("");
}

using QtGUIPosting = QtGUIFixture;

TEST_F(QtGUIPosting, PostsRunInOrderAndASendWaitsForEarlierPosts) {
    std::vector<int> seen;  // touched only on the Qt thread
    for (int i = 0; i < 200; ++i) QtGUIThread::PostEvent([&seen, i] { seen.push_back(i); });
    std::vector<int> copy;
    OnQt([&] { copy = seen; });
    ASSERT_EQ(copy.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(copy[i], i);
}

TEST_F(QtGUIPosting, OnTheQtThreadAPostWaitsForTheHandlerAndASendRunsInline) {
    bool posted = false, sent = false, postedAtOnce = true, sentAtOnce = false;
    int forcedFalse = 0;
    OnQt([&] {
        QtGUIThread::PostEvent([&] { posted = true; });
        postedAtOnce = posted;
        QtGUIThread::SendEvent([&] { sent = true; });
        sentAtOnce = sent;
        QtGUI::Instance()->GetThreadRecord()->PostCustomEvent([&] { forcedFalse = 1; }, false);
    });
    EXPECT_FALSE(postedAtOnce);
    EXPECT_TRUE(sentAtOnce);
    EXPECT_EQ(forcedFalse, 1) << "force false on the Qt thread runs at once";
    OnQt([] {});
    EXPECT_TRUE(posted);
}

TEST_F(QtGUIPosting, ConcurrentSendersAllComplete) {
    int counter = 0;  // Qt thread only
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 50; ++i) EXPECT_TRUE(QtGUIThread::SendEvent([&] { ++counter; }));
        });
    for (auto& s : senders) s.join();
    int total = 0;
    OnQt([&] { total = counter; });
    EXPECT_EQ(total, 300);
}

TEST_F(QtGUIPosting, AThrowingClosureIsContainedAndLaterWorkRuns) {
    QtGUIThread::PostEvent([] { throw std::runtime_error("posted failure"); });
    EXPECT_FALSE(QtGUIThread::SendEvent([] { throw std::runtime_error("sent failure"); }))
        << "a send whose closure failed does not report success";
    bool after = false;
    OnQt([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST_F(QtGUIPosting, EmptyFunctionsAreRefused) {
    QtGUIThread::PostEvent(std::function<void()>());
    EXPECT_FALSE(QtGUIThread::SendEvent(std::function<void()>()));
    OnQt([] {});
}

// A sender waits for as long as the Qt thread takes; should that be for ever, the watchdog's
// dump must say what the waiting thread is doing.
TEST_F(QtGUIPosting, AWaitingSenderIsNamedInTheWatchdogsDumpUntilItsSendReturns) {
    const bool startedHere = !watchdog_running();
    if (startedHere) initWatchdog();
    zumi_test::LogCapture log;
    uint32_t senderId = 0;
    bool sent = false;
    std::string duringSend, afterSend;
    std::thread sender([&] {
        senderId = zplat::CurrentThreadId();
        sent = QtGUIThread::SendEvent([&] {
            log.Clear();
            watchdog_print();  // on the Qt thread, while the sender still waits
            duringSend = log.Text();
        });
        log.Clear();
        watchdog_print();
        afterSend = log.Text();
    });
    sender.join();
    if (startedHere) shutdownWatchdog();
    ASSERT_TRUE(sent);
    char line[64];
    std::snprintf(line, sizeof line, "%4d/%04x fct QtGUIThread::SendEvent", senderId, senderId);
    EXPECT_NE(duringSend.find(line), std::string::npos) << duringSend;
    EXPECT_EQ(afterSend.find("fct QtGUIThread::SendEvent"), std::string::npos) << afterSend;
}

TEST(QtGUISendCompletion, AnEventDiscardedUnrunReleasesItsSender) {
    auto completion = std::make_shared<SendCompletion>();
    bool ran = false;
    std::thread sender;
    {
        auto* event = new CustomSendEvent(completion, [&] { ran = true; });
        std::atomic<bool> result{true};
        sender = std::thread([&] { result = completion->Wait(); });
        delete event;  // what Qt does with the pending events of a destroyed receiver
        sender.join();
        EXPECT_FALSE(result.load());
    }
    EXPECT_FALSE(ran);
}

TEST(QtGUIService, PendingSendsAtShutdownEndWithoutRunningTwiceOrHanging) {
    StartQtGUIServiceForTest();
    std::atomic<int> finished{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 100; ++i) QtGUIThread::SendEvent([] {});
            ++finished;
        });
    QtGUI::Instance()->StopService();
    for (auto& s : senders) s.join();
    EXPECT_EQ(finished.load(), 4);
}

// Queued calls to a window wait behind a busy Qt thread; once the quit began they are dropped
// as the thread reaches them, while calls to other objects and the quit's closures still run.
TEST_F(QtGUIPosting, AfterTheQuitBeganQueuedCallsToWindowsAreDroppedAndClosuresStillRun) {
    const struct {
        bool quitting;
        int windowCalls;
    } cases[] = {{false, 50}, {true, 0}};
    for (const auto& c : cases) {
        QWidget* window = nullptr;
        QObject* other = nullptr;
        OnQt([&] {
            window = new QWidget;
            other = new QObject;
        });
        std::atomic<int> windowCalls{0}, otherCalls{0};
        // The Qt thread busy, as with a backlog: the calls queue up behind it.
        std::promise<void> gate;
        QtGUIThread::PostEvent([held = gate.get_future().share()] { held.wait(); });
        for (int i = 0; i < 50; ++i) {
            QMetaObject::invokeMethod(window, [&] { ++windowCalls; }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(other, [&] { ++otherCalls; }, Qt::QueuedConnection);
        }
        gApplicationQuitting = c.quitting;
        bool closureRan = false;
        QtGUIThread::PostEvent([&] { closureRan = true; });
        gate.set_value();
        OnQt([] {});
        gApplicationQuitting = false;
        EXPECT_EQ(windowCalls.load(), c.windowCalls) << "quitting " << c.quitting;
        EXPECT_EQ(otherCalls.load(), 50) << "quitting " << c.quitting;
        EXPECT_TRUE(closureRan);
        OnQt([&] {
            delete window;
            delete other;
        });
    }
}

// An earlier test of the same process made its application on the test thread (QtTest) and
// left it for the tests after it: the service's tests still get their own on the Qt thread.
TEST(QtGUIService, StartsAfterATestLeftItsApplicationOnTheTestThread) {
    ASSERT_TRUE(TestApp());
    struct Service : QtGUIFixture {
        void TestBody() override {}
        using QtGUIFixture::SetUp;
        using QtGUIFixture::TearDown;
    } service;
    service.SetUp();
    bool appOnQtThread = false;
    EXPECT_TRUE(QtGUIThread::SendEvent([&] { appOnQtThread = qApp && qApp->thread() == QThread::currentThread(); }));
    EXPECT_TRUE(appOnQtThread);
    service.TearDown();
    // The next test that asks has an application on the test thread again.
    ASSERT_TRUE(TestApp());
    EXPECT_EQ(TestApp()->thread(), QThread::currentThread());
}

// Texts that widgets put through Qt's own translation (a class's tr(), a form's texts, Qt's
// dialogs) follow the user's language from the client's tables, as the texts that call the
// client's tr() do; a text the tables lack shows as written, and so does every text once the
// language service is gone.
TEST_F(QtGUIPosting, QtsOwnTranslationSpeaksTheClientsLanguageTables) {
    static constexpr std::string_view kGerman =
        R"([["Tile View", "", "Kachelansicht"], ["Picture unavailable", "image tool tip", "Bild nicht verfügbar"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    struct Seen {
        std::string member, form, comment, missing;
    };
    auto read = [this] {
        Seen seen;
        OnQt([&] {
            QPushButton button;  // a class's own tr(), as every widget calls it
            button.setText(QPushButton::tr("Tile View"));
            seen.member = button.text().toStdString();
            seen.form = QCoreApplication::translate("VideoClusterContainerWindow", "Tile View").toStdString();
            seen.comment = QCoreApplication::translate("CImageWidget", "Picture unavailable", "image tool tip").toStdString();
            seen.missing = QCoreApplication::translate("Form", "Not in the tables").toStdString();
        });
        return seen;
    };
    {
        const zumi_test::LanguageTablesInUse inGerman(tables, "de");
        const Seen german = read();
        EXPECT_EQ(german.member, "Kachelansicht");
        EXPECT_EQ(german.form, "Kachelansicht");
        EXPECT_EQ(german.comment, "Bild nicht verfügbar");
        EXPECT_EQ(german.missing, "Not in the tables");
    }
    const Seen english = read();
    EXPECT_EQ(english.member, "Tile View");
    EXPECT_EQ(english.form, "Tile View");
    EXPECT_EQ(english.comment, "Picture unavailable");
}

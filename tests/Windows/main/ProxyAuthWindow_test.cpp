// The proxy prompt on the Qt thread service, asked from transfer threads as the HTTP side asks:
// two threads asking for one realm share one window and its answer; a field left empty keeps
// the window open with the reason; Return in a field logs in; Cancel answers none to every
// waiter and the next request opens a new window; asked on the Qt thread itself, or while the
// client quits, the prompt answers none at once instead of waiting for ever.
#include "Windows/ProxyAuthWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/URL/zumiProxy.h"
#include "Windows/QtGUI/QtGUITestSupport.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class ProxyPrompt : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        RegisterProxyAuthWindow();
    }
    void TearDown() override {
        // Nothing of the case stays for the next: a prompt still open is closed (its realm's
        // pending request goes with it, else the next case's askers would join it), and askers
        // an early assertion left waiting are let go.
        for (ProxyAuthWindow* open : Windows()) OnQt([open] { open->close(); });
        zumi_test::WaitUntil([&] { return Windows().empty(); }, 10s);
        gApplicationQuitting = true;
        Join();
        SetCreateProxyAuthWindow(nullptr);
        gApplicationQuitting = false;
        {
            std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
            EraseProxyCredentials(kProxyCredentialsKey);
        }
        QtGUIFixture::TearDown();
    }
    // The open prompts (on the Qt thread).
    std::vector<ProxyAuthWindow*> Windows() {
        std::vector<ProxyAuthWindow*> found;
        OnQt([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* w = qobject_cast<ProxyAuthWindow*>(top); w && w->isVisible()) found.push_back(w);
        });
        return found;
    }
    ProxyAuthWindow* OneWindow() {
        ProxyAuthWindow* found = nullptr;
        zumi_test::WaitUntil(
            [&] {
                const auto open = Windows();
                found = open.size() == 1 ? open[0] : nullptr;
                return found != nullptr;
            },
            10s);
        return found;
    }
    // Each thread asks as a transfer does when its proxy answers 407.
    std::vector<std::optional<ProxyCredentials>> answers = std::vector<std::optional<ProxyCredentials>>(2);
    std::vector<std::thread> askers;
    void AskFromTwoThreads() {
        for (auto& answer : answers) askers.emplace_back([&answer] { answer = GetProxyCredentials(""); });
    }
    void Join() {
        for (auto& t : askers) t.join();
        askers.clear();
    }
};

TEST_F(ProxyPrompt, TwoWaitersShareOneWindowWhoseLoginAnswersBoth) {
    AskFromTwoThreads();
    ProxyAuthWindow* window = OneWindow();
    ASSERT_NE(window, nullptr);
    std::string error;
    OnQt([&] {
        EXPECT_NE(window->Message()->text().indexOf("authenticate for a Web Proxy"), -1);
        window->Username()->setText("proxy-user");
        QTest::mouseClick(window->LoginButton(), Qt::LeftButton);
        error = window->Error()->text().toStdString();
    });
    // One field alone is not enough: the window stays.
    EXPECT_EQ(error, "Both fields are required");
    EXPECT_EQ(Windows().size(), 1u);
    OnQt([&] {
        window->Password()->setText("pr0xy pw");
        QTest::keyClick(window->Password(), Qt::Key_Return);
    });
    Join();
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->user, "proxy-user");
        EXPECT_EQ(answer->password, "pr0xy pw");
    }
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Windows().empty(); }, 10s));
}

TEST_F(ProxyPrompt, CancelAnswersNoneToAllAndTheNextRequestOpensANewWindow) {
    AskFromTwoThreads();
    ProxyAuthWindow* window = OneWindow();
    ASSERT_NE(window, nullptr);
    OnQt([&] { QTest::mouseClick(window->CancelButton(), Qt::LeftButton); });
    Join();
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Windows().empty(); }, 10s));

    std::optional<ProxyCredentials> again;
    std::thread asker([&] { again = GetProxyCredentials(""); });
    ProxyAuthWindow* next = OneWindow();
    ASSERT_NE(next, nullptr);
    OnQt([&] {
        next->Username()->setText("u");
        next->Password()->setText("p");
        QTest::keyClick(next->Username(), Qt::Key_Return);
    });
    asker.join();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->user, "u");
}

TEST_F(ProxyPrompt, OnTheQtThreadOrWhileQuittingTheAnswerIsNoneAtOnce) {
    std::optional<ProxyCredentials> onQt = ProxyCredentials{"stale", "stale"};
    OnQt([&] { onQt = GetProxyCredentials(""); });
    EXPECT_FALSE(onQt);
    EXPECT_TRUE(Windows().empty());

    // A waiter of an open window is let go when the client quits.
    std::optional<ProxyCredentials> quitting = ProxyCredentials{"stale", "stale"};
    std::thread asker([&] { quitting = GetProxyCredentials(""); });
    ASSERT_NE(OneWindow(), nullptr);
    gApplicationQuitting = true;
    asker.join();
    EXPECT_FALSE(quitting);
}

}  // namespace

/*
 * Lets a test run the real notification service against a chosen desktop without touching the
 * user's session bus. A test calls Start once, makes records whose actions write to a shared log,
 * and reads that log after the clicks. The order matters: the bus address is set before Qt starts,
 * and the server is registered before the service.
 */
#pragma once
// The notification service with its Qt thread, either beside a test notification server on
// a private session bus or with no bus at all, and an action that records where it ran.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UIAbstraction/NotificationUI.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/main/NotificationUIService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "../QtGUI/QtGUITestSupport.h"

// Records "<tag>@<notification id>" for each run.
class RecordingAction : public CNotificationAction {
public:
    // Shared by the fixture and the actions it makes. Runs() returns a copy taken under the lock,
    // so a test can read it while the Qt thread is still adding entries.
    struct Log {
        std::mutex lock;
        std::vector<std::string> runs;
        std::vector<std::string> Runs() {
            std::lock_guard<std::mutex> g(lock);
            return runs;
        }
    };
    RecordingAction(std::shared_ptr<Log> log, std::string tag) : log_(std::move(log)), tag_(std::move(tag)) {}
    void Execute(const std::string& notificationId) override {
        std::lock_guard<std::mutex> g(log_->lock);
        log_->runs.push_back(tag_ + "@" + notificationId);
    }
    std::string GetActionName() const override { return "test"; }

private:
    std::shared_ptr<Log> log_;
    std::string tag_;
};

class NotificationFixture : public ::testing::Test {
protected:
    enum class Server { None, Answers, WithoutActions };

    // The server (when any) answers before the service starts, as on a desktop.
    void Start(Server kind) {
        if (kind == Server::None) {
            // Nothing listens at this path, so connecting fails and the service has to show its
            // own popups.
            env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zumi-test-bus");
        } else {
            bus_ = std::make_unique<zumi_test::PrivateSessionBus>();
            ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
            env_.Set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        }
        StartQtGUIServiceForTest();
        ASSERT_TRUE(QtGUI::Instance());
        if (kind != Server::None) {
            host_ = std::make_unique<zumi_test::DBusTestHost>(bus_->address());
            ASSERT_TRUE(host_->Connected());
            // Both kinds of server take notifications; the second does not announce "actions", so
            // the service cannot rely on it to report button clicks.
            server_ = new zumi_test::TestNotificationServer(
                kind == Server::Answers ? QStringList{"actions", "body", "body-markup"} : QStringList{"body"});
            ASSERT_TRUE(host_->Serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", server_));
        }
        NotificationUIService::StartService();
        service_ = NotificationUIService::Instance();
        ASSERT_TRUE(service_);
    }

    // Stops the service while its server and Qt still run, then takes down the host, then Qt. The
    // null checks matter when an assertion ended Start early.
    void TearDown() override {
        if (service_) service_->StopService();
        service_.reset();
        host_.reset();
        if (auto qt = QtGUI::Instance()) qt->StopService();
    }

    // Returns after the code has run, so lambdas may capture locals by reference. The assertion
    // leaves only this function, not the calling test.
    template <class F>
    void OnQt(F&& f) {
        ASSERT_TRUE(QtGUIThread::SendEvent(std::function<void()>(std::forward<F>(f))));
    }

    // A record whose click and buttons record into the log.
    notificationUIItemInfo_t Record(const std::string& tag, int buttons = 0) {
        // Record("Anna", 2) gives the labels "Anna button 0" and "Anna button 1" and the tags
        // "Anna.click", "Anna.b0" and "Anna.b1", so a log entry names exactly what was clicked.
        notificationUIItemInfo_t info;
        info.title = tag;
        info.clickActions->actions.push_back(std::make_shared<RecordingAction>(log_, tag + ".click"));
        for (int i = 0; i < buttons; ++i) {
            notificationUIButton_t button;
            button.label = tag + " button " + std::to_string(i);
            button.actions->actions.push_back(std::make_shared<RecordingAction>(log_, tag + ".b" + std::to_string(i)));
            info.buttons.push_back(button);
        }
        return info;
    }

    // Members are destroyed from last to first, so the private bus outlives the host that is
    // connected to it.
    zumi_test::EnvScope env_;
    std::unique_ptr<zumi_test::PrivateSessionBus> bus_;
    std::unique_ptr<zumi_test::DBusTestHost> host_;
    zumi_test::TestNotificationServer* server_ = nullptr;  // owned by the host
    std::shared_ptr<NotificationUIService> service_;
    std::shared_ptr<RecordingAction::Log> log_ = std::make_shared<RecordingAction::Log>();
};

/*
 * Runs a welcome window without the real state machine, browser or message boxes, and records what
 * the window sends to each. SetUp installs the recorders, OpenWindow builds and shows a window
 * through its proxy, and TearDown removes the window before the recorders. The proxy's calls
 * arrive as queued signals, so a test calls Flush before it looks at their effect. Widgets are
 * touched inside OnQt, and the records are shared between the Qt thread and the test's thread
 * under one mutex.
 */
#pragma once
// A welcome window made through its proxy on the running Qt thread, with the state machine
// replaced by a recorder of the events the window and its panels send.
#include <QApplication>
#include <QKeyEvent>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/WelcomeWindow.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeHooks.h"
#include "Windows/login/Welcome/WelcomeWindowGui.h"
#include "../QtGUI/QtGUITestSupport.h"

struct RecordedEvent {
    int code = 0;
    std::string username, password;
    bool staySignedIn = false;
    // Tells an event sent without data, or with data of another type, from one whose fields are
    // merely empty.
    bool hasPayload = false;
};

class WelcomeFixture : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        target->dispatch = [this](int code, ZumiEventData* data) {
            // The payload is copied into plain strings here, so the record doesn't depend on how
            // long the event data lives.
            RecordedEvent e{code, {}, {}};
            if (auto* start = dynamic_cast<EventDataStartConnecting*>(data)) {
                e = {code, start->username, start->password, start->staySignedIn, true};
            } else if (auto* forgot = dynamic_cast<EventDataForgotPassword*>(data)) {
                e = {code, forgot->username, "", false, true};
            }
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(e);
        };
        // The window asks this when it is closed; SetSignedIn changes the answer.
        target->signedIn = [this] {
            std::lock_guard<std::mutex> guard(lock);
            return signedIn;
        };
        SetWelcomeEventTarget(target);
        SetOpenLinkHandlerForTesting([this](const std::string& url) {
            std::lock_guard<std::mutex> guard(lock);
            links.push_back(url);
            return true;
        });
        zplat::SetMessageBoxPresenter([this](unsigned, const std::string& text, const std::string& caption) {
            std::lock_guard<std::mutex> guard(lock);
            boxes.push_back(caption + "|" + text);
            // The box is answered at once with 1, so no test waits for a person.
            return 1;
        });
    }
    void TearDown() override {
        // A test may have deleted the window itself and cleared the pointer, or never have made a
        // proxy.
        if (gui && gui->window) OnQt([this] {
            delete gui->window;
            gui->window = nullptr;
        });
        gui.reset();
        // The handlers capture this fixture and would outlive it if they stayed installed.
        zplat::SetMessageBoxPresenter(nullptr);
        SetOpenLinkHandlerForTesting(nullptr);
        SetWelcomeEventTarget(nullptr);
        WelcomeCollaborators::Set({});
        QtGUIFixture::TearDown();
    }
    // A shown window on the given panel; queued signals have all run on return.
    WelcomeWindow* OpenWindow(IWelcomeWindow::EPanel panel) {
        // Replaces the proxy of an earlier call, so a test can open several windows in turn.
        gui.reset(static_cast<WelcomeWindowGui*>(WelcomeWindowGuiFactory().Create()));
        EXPECT_TRUE(gui->Initialize());
        // In the state machine's order: the panel first, then the window.
        gui->SwitchPanel(panel);
        gui->Show();
        Flush();
        return gui->window;
    }
    // Signals emitted before this call have reached their slots.
    void Flush() { OnQt([] {}); }
    void PressKey(int key, const QString& text) {
        // The key goes straight to the window object, whichever widget has the focus.
        OnQt([&] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(gui->window, &press);
        });
    }
    // Returns a copy taken under the lock, so it can be read while the Qt thread goes on
    // recording.
    std::vector<RecordedEvent> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> guard(lock);
        return boxes;
    }
    void SetSignedIn(bool value) {
        std::lock_guard<std::mutex> guard(lock);
        signedIn = value;
    }

    std::unique_ptr<WelcomeWindowGui> gui;
    std::shared_ptr<WelcomeEventTarget> target = std::make_shared<WelcomeEventTarget>();
    std::mutex lock;
    std::vector<RecordedEvent> events;
    std::vector<std::string> links, boxes;
    bool signedIn = false;
};

#pragma once
// The main window made on the running Qt thread over one 1920 x 1080 screen, with its
// geometry kept in memory and the later subsystems replaced by recorders.
#include <QApplication>
#include <QLabel>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindow.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "support/TestFolders.h"

// A tray that records what it is asked.
class RecordingTray : public ZumiSystemTrayInterface {
public:
    bool SetTooltipText(const std::string& text) override {
        Add("tip:" + text);
        return true;
    }
    void ShowBalloon(const std::string& text) override { Add("balloon:" + text); }
    bool SetIcon(int icon) override {
        Add("icon:" + std::to_string(icon));
        return true;
    }
    void SetStatus(int status) override { Add("status:" + std::to_string(status)); }
    bool IconShown() const override { return iconShown; }
    // A desktop without a notification area: the tray runs, its icon is not shown.
    bool iconShown = true;
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(std::move(call));
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

class MainWindowFixture : public QtGUIFixture {
protected:
    void SetUp() override {
        // One large screen, so an 800 x 700 window fits as it is.
        const std::string config = folder.path() + "/screens.json";
        std::ofstream(config) << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,)"
                              << R"("screens": [{"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                              << R"("logicalDpi": 96, "dpr": 1}]})";
        env.Set("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        rs().ResetToDefaults();
        storedRect = {};
        MainWindowGeometryStore() = {[this] { return storedRect; },
                                     [this](const MainWindowRect& r) { storedRect = r; }};
        MainWindowCollaborators::Set({});
        SetSystemTray(nullptr);
        QtGUIFixture::SetUp();
    }
    void TearDown() override {
        if (QtGUI::Instance()) {
            CloseMainWindow();
            OnQt([this] { delete window.data(); });
            Flush();
        }
        SetMainWindowCreator(nullptr);
        SetSystemTray(nullptr);
        MainWindowCollaborators::Set({});
        MainWindowGeometryStore() = saved;
        rs().ResetToDefaults();
        QtGUIFixture::TearDown();
    }

    static ZumiRuntimeSettings& rs() { return ZumiRuntimeSettings::Instance(); }

    // A new main window, initialised as after a sign-in when asked.
    ZumiMainWindow* Make(bool signedIn = true) {
        OnQt([&] {
            window = new ZumiMainWindow;
            if (signedIn) window->InitAfterSignIn();
        });
        return window;
    }
    // Everything posted so far, deferred deletions included, has run.
    void Flush() {
        for (int i = 0; i < 3; ++i)
            OnQt([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    }

    zumi_test::TempFolder folder{"zumi-main-window"};
    zumi_test::EnvScope env;
    MainWindowRectStore saved = MainWindowGeometryStore();
    MainWindowRect storedRect;  // Qt thread only
    QPointer<ZumiMainWindow> window;
};

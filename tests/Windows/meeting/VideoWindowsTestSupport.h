#pragma once
// Video windows on the running Qt thread service, fed the way the core feeds them.
#include <QImage>
#include <chrono>
#include <functional>
#include <thread>

#include "../QtGUI/QtGUITestSupport.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "support/WaitUntil.h"

class VideoWindowFixture : public QtGUIFixture {
protected:
    void SetUp() override {
        initWatchdog();  // the sizing call runs under a watchdog section
        QtGUIFixture::SetUp();
        RegisterVideoWindowFactory();
    }
    void TearDown() override {
        zumiUI::VideoWindowNeighbours::Set({});
        // The own account a case named stays process-wide: the next case (the main window's
        // badge among them) starts signed out.
        UID::SetMyself(UID());
        QtGUIFixture::TearDown();
    }
    // Qt thread only.
    static CVideoFeedWindow* Window(int id) {
        auto service = QtGUI::Instance();
        return service ? dynamic_cast<CVideoFeedWindow*>(service->GetWindow(id)) : nullptr;
    }
    // Asks the Qt thread until the condition holds, at most for the bound given.
    bool WaitOnQt(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
        return zumi_test::WaitUntil(
            [&] {
                bool done = false;
                OnQt([&] { done = condition(); });
                return done;
            },
            bound, std::chrono::milliseconds(1));
    }
};

#pragma once
// Starts the Qt thread service around each test and runs snippets on the Qt thread.
#include <gtest/gtest.h>

#include <QWidget>
#include <future>
#include <string>
#include <vector>

#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/QtGUI.h"
#include "QtTestApplication.h"

// Starts the Qt thread service. An earlier test of this process may have left its application
// on the test thread (QtTest); a process holds one at a time, so that one is ended first.
inline void StartQtGUIServiceForTest() {
    ReleaseTestApp();
    QtGUI::StartService();
}

class QtGUIFixture : public ::testing::Test {
protected:
    void SetUp() override {
        StartQtGUIServiceForTest();
        ASSERT_TRUE(QtGUI::Instance());
    }
    void TearDown() override {
        if (auto service = QtGUI::Instance()) service->StopService();
    }
    template <class F>
    void OnQt(F&& f) {
        ASSERT_TRUE(QtGUIThread::SendEvent(std::function<void()>(std::forward<F>(f))));
    }
    // Keeps the Qt thread busy in a posted closure, so later posts queue up behind it.
    void HoldQtThread() {
        QtGUIThread::PostEvent([held = gate.get_future().share()] { held.wait(); });
    }
    // Lets the Qt thread go and waits until everything posted before has run.
    void ReleaseQtThread() {
        gate.set_value();
        OnQt([] {});
    }

private:
    std::promise<void> gate;
};

// A registered top-level window that also answers as a video window.
class FakeVideoWindow : public QWidget, public IUIQueryInterface, public IUIVideoWindow, public IQtWindowActions {
public:
    FakeVideoWindow() { id = QtGUI::Instance()->RegisterWindow(this, 0); }
    ~FakeVideoWindow() override {
        if (auto service = QtGUI::Instance()) service->UnregisterWindow(id);
    }
    void* QueryInterface(const std::type_index& type) override {
        if (type == std::type_index(typeid(IUIVideoWindow))) return static_cast<IUIVideoWindow*>(this);
        return nullptr;
    }
    void ShowStatusString(int line, const std::string& text) override {
        lines.push_back(std::to_string(line) + ":" + text);
    }
    void ClearStatusStrings() override { lines.clear(); }
    void ShowWarningString(const std::string&) override {}
    void DisplayAcceptReject(bool) override {}
    bool IsAcceptRejectShown() override { return false; }
    void GetVideoSize(int*, int*) override {}
    void GetFrameMargins(int*, int*, int*, int*) override {}
    bool IsLocal() override { return false; }
    bool IsAux() override { return false; }
    void SetPTZCameraConnected(bool) override {}
    void SetPTZControlEnabled(bool) override {}
    void UpdateRemoteMicUI(const MicState&) override {}
    void UpdateRemoteCameraUI(const CameraState&) override {}
    void SetAspectRatio(int, int) override {}
    void SetVideoSize(int, int) override {}
    bool IsVideoSizeSet() override { return false; }
    void SetDocked(bool) override {}
    void SetVideoMuted(bool) override {}
    void SetAudioMuted(bool) override {}
    void SetWindowJitsiStatus(bool) override {}
    int GetFeedId() override { return 0; }
    void CameraTrackerRegionChanged(tagRectF) override {}
    void SetShownInMeetingWindow(bool) override {}
    void SetToolbarsHidden(bool) override {}
    void BringToFront() override { ++broughtToFront; }
    void CloseModalChildren() override { ++modalChildrenClosed; }

    int id = -1;
    std::vector<std::string> lines;
    int broughtToFront = 0;
    int modalChildrenClosed = 0;
};

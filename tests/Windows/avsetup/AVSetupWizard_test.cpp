// The audio/video set-up wizard on the Qt thread service: one window through the zumiUI calls,
// its page moves, the camera page's states and watches (on a clock of the test's own), the
// audio pages against an audio service of the test's own, and the summary.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../QtGUI/QtGUITestSupport.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardPanelMicrophone.h"
#include "Windows/avsetup/AVWizardPanelSpeaker.h"
#include "Windows/avsetup/AVWizardPanelSummary.h"
#include "Windows/avsetup/AVWizardPanelVideo.h"
#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"
#include "Windows/avsetup/AVWizardWindow.h"

namespace {

// Runs the real wizard window on the Qt thread while the test body works from another thread,
// through the zumiUI calls and OnQt closures. The fixture supplies the wizard's clock, cameras,
// audio service and alert player as hooks, which hand out values set by the test and record what
// the pages ask for. Time on that clock moves when a test adds to now_, and page slots are invoked
// by name to make a poll or a meter sample happen at once. An empty OnQt between two steps lets
// work queued on the Qt thread finish first. The hooks must outlast the window, since closing
// pages still use them.
const std::vector<CameraInfo_t> kTwoCameras = {{"Front Cam", "/dev/video0"}, {"Pattern", "pattern:smpte"}};

// The audio service as the pages see it: lists, levels and events of the test's own.
struct FakeWizardAudio {
    // The hooks take this lock because the pages call them from the Qt thread while the test body
    // changes the same fields from its own.
    std::mutex lock;
    bool initialized = true;
    // Filled as names, ids, the index in use (-1 for the system default) and the index of the
    // default device. {{"Mic A", "Mic B"}, {"a", "b"}, -1, 1} means the default is in use and the
    // default is Mic B.
    zumiUI::AVSetupDeviceList mics, speakers;
    // The id of a remembered device, matched against the ids of the lists. Microphones and
    // speakers share this one value.
    std::string stored;
    uint16_t micLevel = 0;
    uint16_t speakerLevel = 0;
    std::vector<std::pair<int, int>> setDevices;  // (type, index)
    // Keyed by event number. Entries stay here after unsubscribe, so events are to be fired while
    // the wizard is open.
    std::map<int, std::vector<std::function<void()>>> handlers;
    int unsubscribed = 0;

    // The hooks capture this object, so they have to be taken out again before it is destroyed;
    // the fixture's TearDown does that.
    void Install() {
        zumiUI::AVSetupAudio hooks;
        hooks.exists = [] { return true; };
        hooks.initialized = [this] {
            std::lock_guard<std::mutex> g(lock);
            return initialized;
        };
        // Every type other than kMicrophones is answered with the speakers.
        hooks.devices = [this](int type) {
            std::lock_guard<std::mutex> g(lock);
            return type == zumiUI::AVSetupAudio::kMicrophones ? mics : speakers;
        };
        // Ignores the device type, so a test that stores "b" stores it for both pages.
        hooks.storedChoice = [this](int) {
            std::lock_guard<std::mutex> g(lock);
            return stored;
        };
        // Records the request without touching the lists, so the index in use stays as the test
        // set it.
        hooks.setDevice = [this](int type, int index) {
            std::lock_guard<std::mutex> g(lock);
            setDevices.emplace_back(type, index);
        };
        // The gain is fixed at 1, so micLevel alone decides what the microphone page sees.
        hooks.localLevel = [this](uint16_t* level, float* gain) {
            std::lock_guard<std::mutex> g(lock);
            *level = micLevel;
            *gain = 1.0f;
        };
        hooks.speakerLevel = [this] {
            std::lock_guard<std::mutex> g(lock);
            return speakerLevel;
        };
        // One callback may listen to several events and is filed under each of them. The owner
        // pointer is not kept.
        hooks.subscribe = [this](const void*, const std::vector<int>& events, std::function<void()> changed) {
            std::lock_guard<std::mutex> g(lock);
            for (int e : events) handlers[e].push_back(changed);
        };
        // Just counts, so a test can tell how many subscribers have signed off.
        hooks.unsubscribe = [this](const void*) {
            std::lock_guard<std::mutex> g(lock);
            ++unsubscribed;
        };
        zumiUI::AVSetupAudio::Set(std::move(hooks));
    }
    // Fires the event on this (non-Qt) thread, as the service's threads do.
    void Fire(int event) {
        // The handlers are copied under the lock and called outside it. A handler that refills its
        // list calls back into hooks that take the same lock, and std::mutex cannot be locked
        // twice by one thread.
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard<std::mutex> g(lock);
            // An event without subscribers yields an empty list, and Fire then does nothing.
            copy = handlers[event];
        }
        for (auto& h : copy) h();
    }
};

// Owns the state that the installed hooks refer to, and brackets each test with installing and
// removing them.
class AVSetupWizard : public QtGUIFixture {
protected:
    // The hooks go in before a test can open the window, because the pages ask for devices as soon
    // as they are built.
    void SetUp() override {
        QtGUIFixture::SetUp();
        now_ = 1000;
        AVWizardSetClockForTesting([this] { return now_.load(); });
        audio_.Install();
        zumiUI::AVSetupCameras cameras;
        // What a poll sees. It starts as no cameras and -1 for the selection, independent of the
        // list given to Open, so a test that wants a poll to find cameras fills polledCameras_
        // itself.
        cameras.listCameras = [this](std::vector<CameraInfo_t>& list, int& selected) {
            std::lock_guard<std::mutex> g(camerasLock_);
            list = polledCameras_;
            selected = polledSelected_;
        };
        // Notes the id and moves no camera; a test reads the order of choices from selectedIds_.
        cameras.selectCamera = [this](const std::string& id) {
            std::lock_guard<std::mutex> g(camerasLock_);
            selectedIds_.push_back(id);
        };
        zumiUI::AVSetupCameras::Set(std::move(cameras));
        zumiUI::AlertPlayer player;
        // Writes one line per call, such as "play testSound 7 loop"; the volume is left out. Stops
        // go into the same list, so the order of plays and stops can be compared.
        player.playFile = [this](const std::string& name, int kind, bool loop, float) {
            std::lock_guard<std::mutex> g(camerasLock_);
            alerts_.push_back("play " + name + " " + std::to_string(kind) + (loop ? " loop" : ""));
        };
        player.stopFile = [this](int kind) {
            std::lock_guard<std::mutex> g(camerasLock_);
            alerts_.push_back("stop " + std::to_string(kind));
        };
        zumiUI::AlertPlayer::Set(std::move(player));
        // Connects the zumiUI::AVSetupWizard_ calls to the window class; TearDown disconnects them
        // by setting an empty AVSetupWizardUI.
        CAVWizardWindow::RegisterUI();
    }
    // The order matters: the window goes first, then the hooks its pages use, and the Qt fixture
    // last.
    void TearDown() override {
        OnQt([] {
            // Null when the test has already closed the wizard.
            if (CAVWizardWindow* w = CAVWizardWindow::Current()) w->close();
        });
        // close() leaves the deletion to the event loop. Without this second trip the pages could
        // still be alive when the hooks vanish.
        OnQt([] {});  // the deferred delete
        zumiUI::AVSetupWizardUI::Set({});
        zumiUI::AVSetupAudio::Set({});
        zumiUI::AVSetupCameras::Set({});
        zumiUI::AlertPlayer::Set({});
        AVWizardSetClockForTesting({});
        QtGUIFixture::TearDown();
    }
    // The window is created through the public call and then looked up on the Qt thread, behind
    // whatever that call queued there. The pointer may be compared from the test thread, but the
    // widget is to be used inside OnQt.
    CAVWizardWindow* Open(const std::vector<CameraInfo_t>& cameras = kTwoCameras, int selected = 0) {
        zumiUI::AVSetupWizard_CreateWindow(cameras, selected);
        CAVWizardWindow* w = nullptr;
        OnQt([&] { w = CAVWizardWindow::Current(); });
        return w;
    }
    // Makes the refresh timer's slot run now. Called on the Qt thread, invokeMethod runs the slot
    // directly, so its effects can be checked on the next line; from another thread the call would
    // be queued.
    void Tick(AVWizardPanelVideo* page) { QMetaObject::invokeMethod(page, "p_RefreshTimerSlot"); }
    // Finds a widget by type and object name, and gives null when either does not match, so the
    // names used in the tests must follow those in the pages.
    template <class T>
    T* Child(QWidget* page, const char* name) {
        return page->findChild<T*>(name);
    }
    // Asks whether the widget would be visible with its window shown, so the answer does not
    // depend on the window itself. It is false when the widget or a parent below the window is
    // hidden, as on a page that is not current.
    static bool Shown(QWidget* w) { return w->isVisibleTo(w->window()); }

    // Atomic because the test thread and the Qt thread both use it; in milliseconds, as the waits
    // below show.
    std::atomic<uint32_t> now_{1000};
    FakeWizardAudio audio_;
    // Guards the recorded alerts as well as the camera fields.
    std::mutex camerasLock_;
    std::vector<CameraInfo_t> polledCameras_;
    int polledSelected_ = -1;
    std::vector<std::string> selectedIds_;
    std::vector<std::string> alerts_;
};

TEST_F(AVSetupWizard, OneWindowRaisedAndRefilledByASecondOpenAndAFreshOneAfterClose) {
    CAVWizardWindow* first = Open();
    ASSERT_NE(first, nullptr);
    // The second call must reuse the window and replace its two cameras with this single one.
    CAVWizardWindow* second = Open({{"Only", "/dev/video9"}}, 0);
    EXPECT_EQ(first, second);
    OnQt([&] {
        EXPECT_EQ(CAVWizardWindow::kPageVideo, first->CurrentPage());
        EXPECT_EQ("Setup Your Video and Audio", first->windowTitle().toStdString());
        EXPECT_EQ(1, first->PanelVideo()->CameraList()->count());
        EXPECT_EQ("Only", first->PanelVideo()->CameraList()->currentText().toStdString());
        // The preview is what the core renders into; nothing else is handed out.
        EXPECT_EQ(static_cast<IUIVideoPlayer*>(first->PanelVideo()->Preview()), first->Query<IUIVideoPlayer>());
        EXPECT_EQ(nullptr, first->Query<IUIVideoWindow>());
        // The answers wait for the first frame; "Yes" twice moves once.
        first->PanelVideo()->OnFirstFrame();
        QPushButton* yes = Child<QPushButton>(first->PanelVideo(), "btnYes");
        yes->click();
        EXPECT_EQ(CAVWizardWindow::kPageSpeaker, first->CurrentPage());
        yes->click();
        EXPECT_EQ(CAVWizardWindow::kPageSpeaker, first->CurrentPage());
        EXPECT_TRUE(Shown(first->PanelSpeaker()));
        EXPECT_FALSE(Shown(first->PanelVideo()));
        // Closed from the speaker page, so that the camera page shown by the next window is a
        // fresh start and not a page left over.
        first->close();
    });
    // Lets the deferred deletion finish, so the calls below meet no window at all.
    OnQt([] {});
    EXPECT_FALSE(zumiUI::AVSetupWizard_SetToForeground());
    // Late news from the core after closing must neither fail nor bring a window back; the check
    // after it reads Current() behind anything these calls queued.
    zumiUI::AVSetupWizard_OnReceiveFrame();
    zumiUI::AVSetupWizard_OnChangeFailed("gone");
    OnQt([] { EXPECT_EQ(nullptr, CAVWizardWindow::Current()); });
    CAVWizardWindow* fresh = Open();
    // Not compared with the first pointer, since the allocator may hand out the freed address
    // again.
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(zumiUI::AVSetupWizard_SetToForeground());
    OnQt([&] {
        EXPECT_EQ(CAVWizardWindow::kPageVideo, fresh->CurrentPage());
        // The frame reported to the first window must not count for this one.
        EXPECT_FALSE(fresh->PanelVideo()->ReceivingFrames());
    });
}

// The client's state tells the web service when the wizard opens and when it closes, once
// each; raising an open wizard again publishes nothing.
TEST_F(AVSetupWizard, TheClientStateFollowsTheWizardOpeningAndClosing) {
    std::mutex lock;
    std::vector<std::string> published;
    // The hooks are global, so the present ones are kept and put back at the end.
    const webapi::ActiveApiHooks saved = webapi::ActiveApi();
    webapi::ActiveApi().publish = [&](const Json::Value& state) {
        // The publishing thread need not be the test's, hence the lock around the list.
        std::lock_guard<std::mutex> g(lock);
        // Other parts of the client state may be published too; those without a "setupwizard"
        // member are skipped.
        if (state.isMember("setupwizard")) published.push_back(state["setupwizard"]["panel"].asString());
    };
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    // Raises the window already open; the list below must still hold a single "opened".
    Open();
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(published, (std::vector<std::string>{"opened"}));
    }
    OnQt([&] { w->close(); });
    OnQt([] {});
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(published, (std::vector<std::string>{"opened", "closed"}));
    }
    // The publish hook refers to locals of this test, so it has to be out of the way before they
    // go.
    webapi::ActiveApi() = saved;
}

TEST_F(AVSetupWizard, CameraPageFollowsTheCoreAndItsWatches) {
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    AVWizardPanelVideo* page = nullptr;
    QLabel* status = nullptr;
    // Before the core has said anything, the page is loading and cannot be answered, as there is
    // no picture to judge.
    OnQt([&] {
        page = w->PanelVideo();
        status = Child<QLabel>(page, "labStatusMsg");
        EXPECT_EQ("Loading...", status->text().toStdString());
        EXPECT_FALSE(Child<QPushButton>(page, "btnYes")->isEnabled());
    });
    // Camera start, then the first frame: the status line goes and the answers come.
    zumiUI::AVSetupWizard_OnStartChanging();
    OnQt([&] {
        EXPECT_EQ("Connecting...", status->text().toStdString());
        EXPECT_TRUE(Shown(status));
    });
    zumiUI::AVSetupWizard_OnReceiveFrame();
    OnQt([&] {
        EXPECT_FALSE(Shown(status));
        EXPECT_TRUE(Child<QPushButton>(page, "btnYes")->isEnabled());
        // A poll with the cameras while frames arrive arms no watch and keeps the answers.
        polledCameras_ = kTwoCameras;
        // The first poll sees the cameras and would arm a start watch if frames were not already
        // arriving.
        Tick(page);
        // 25 s is beyond the 20 s after which a camera without frames is given up, so a watch
        // armed by mistake would fire at the next poll.
        now_ += 25000;
        Tick(page);
        // State 0 asks whether the camera works, 1 shows a set-up problem and 2 says the webcam
        // does not work.
        EXPECT_EQ(0, page->State());
        EXPECT_TRUE(Child<QPushButton>(page, "btnYes")->isEnabled());
        EXPECT_FALSE(Shown(status));
    });
    zumiUI::AVSetupWizard_OnChangeFailed("device busy");
    // The reason passed by the core is appended to the fixed text, and the page leaves the
    // question even though frames had been arriving.
    OnQt([&] {
        EXPECT_EQ(1, page->State());
        EXPECT_EQ("Failed to start camera. device busy", status->text().toStdString());
        EXPECT_TRUE(Shown(Child<QWidget>(page, "panelSetup")));
        // Choosing a camera moves the feed; a row outside the list does nothing.
        page->CameraList()->setCurrentIndex(1);
        // The list has rows 0 and 1, so row 5 names no camera. The slot is invoked directly
        // because the combo box itself would not report such a row.
        QMetaObject::invokeMethod(page, "p_OnComboCameraIndexChanged", Q_ARG(int, 5));
        // Exactly one id: the change to row 1 selects once, and the call with row 5 adds nothing.
        EXPECT_EQ(std::vector<std::string>{"pattern:smpte"}, selectedIds_);
        // "Webcam does not work": does-not-work until a poll brings the question back.
        Child<QPushButton>(page, "btnDoesNotWork")->click();
        EXPECT_EQ(2, page->State());
        EXPECT_FALSE(page->CameraWorks());
        EXPECT_TRUE(Shown(Child<QWidget>(page, "panelWebcamDoesNotWork")));
        EXPECT_TRUE(Shown(Child<QLabel>(page, "labContactSupport")));
    });
}

TEST_F(AVSetupWizard, CameraStartWatchAndWebcamScanRunFromTheRefreshTimer) {
    // An empty list with -1 as the selection opens the page straight in its problem state.
    CAVWizardWindow* w = Open({}, -1);
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        AVWizardPanelVideo* page = w->PanelVideo();
        QLabel* status = Child<QLabel>(page, "labStatusMsg");
        // No camera: the plug-in panel and "Webcam not found".
        EXPECT_EQ(1, page->State());
        EXPECT_TRUE(Shown(Child<QWidget>(page, "panelNoWebcam")));
        EXPECT_EQ("Webcam not found", status->text().toStdString());
        // "Continue" scans at once; an empty answer changes nothing; 15 s later it gives up.
        Child<QPushButton>(page, "btnPlugWebcamContinue")->click();
        // The other answer is locked while the scan runs and comes back when the scan gives up.
        EXPECT_FALSE(Child<QPushButton>(page, "btnNoWebcam")->isEnabled());
        EXPECT_EQ("Scanning for new webcam...", status->text().toStdString());
        // polledCameras_ is still empty here, so this poll must leave the scan running.
        Tick(page);
        EXPECT_EQ(1, page->State());
        // One millisecond past the 15 s the scan is given.
        now_ += 15001;
        Tick(page);
        EXPECT_TRUE(Child<QPushButton>(page, "btnNoWebcam")->isEnabled());
        EXPECT_EQ("Webcam not found", status->text().toStdString());
        // A camera plugged in: the next poll shows the question; without frames, the start
        // watch fires after 20 s.
        polledCameras_ = {{"New Cam", "/dev/video2"}};
        polledSelected_ = 0;
        now_ += 3001;
        Tick(page);
        // Finding a camera takes the page from the problem back to the question without a click.
        EXPECT_EQ(0, page->State());
        EXPECT_EQ("New Cam", page->CameraList()->currentText().toStdString());
        EXPECT_EQ("Loading...", status->text().toStdString());
        // Counted from the poll that found the camera, as that is when its start began to be
        // watched.
        now_ += 20001;
        // The camera also disappears from the list, yet the expired watch decides the outcome: the
        // page reports a failed start and shows panelSetup.
        polledCameras_.clear();
        Tick(page);
        EXPECT_EQ(1, page->State());
        // No reason follows the text here, because the watch ran out and the core reported no
        // failure.
        EXPECT_EQ("Failed to start camera", status->text().toStdString());
        EXPECT_TRUE(Shown(Child<QWidget>(page, "panelSetup")));
    });
}

TEST_F(AVSetupWizard, WithoutACameraThePreviewsStartKeepsSayingNoneWasFound) {
    // The core starts the preview at the first sign-in's set-up whether or not there is a
    // camera; with one, the page says it connects (the case above).
    CAVWizardWindow* w = Open({}, -1);
    ASSERT_NE(w, nullptr);
    // With a camera this notice turns the status into "Connecting..."; without one it must leave
    // the text and the plug-in panel alone.
    zumiUI::AVSetupWizard_OnStartChanging();
    OnQt([&] {
        AVWizardPanelVideo* page = w->PanelVideo();
        QLabel* status = Child<QLabel>(page, "labStatusMsg");
        EXPECT_EQ(1, page->State());
        EXPECT_EQ("Webcam not found", status->text().toStdString());
        EXPECT_TRUE(Shown(status));
        EXPECT_TRUE(Shown(Child<QWidget>(page, "panelNoWebcam")));
        // Nothing was started, so no start watch says it failed.
        now_ += 20001;
        Tick(page);
        EXPECT_EQ("Webcam not found", status->text().toStdString());
    });
}

// Filling a combo box changes its current row, which must not be mistaken for a choice by the
// user.
TEST_F(AVSetupWizard, AudioListsFillWithoutChangingTheDevice) {
    struct Case {
        const char* name;
        zumiUI::AVSetupDeviceList devices;
        std::string stored;
        std::vector<std::string> entries;
        // The row expected to be current: 0 for the system default, otherwise the device's index
        // plus one.
        int row;
        bool enabled;
    };
    // In "stored, default in use" the list reports -1 as the index in use, but the stored id "b"
    // is device 1, so row 2 is current. In "default outside" index 4 does not exist in a list of
    // one, and the brackets stay empty. With no devices one entry remains and the list is
    // disabled.
    const std::vector<Case> cases = {
        {"none", {}, "", {"Default Device: (none)"}, 0, false},
        {"default", {{"Mic A", "Mic B"}, {"a", "b"}, -1, 1}, "", {"Default Device: [Mic B]", "Mic A", "Mic B"}, 0, true},
        {"stored, default in use", {{"Mic A", "Mic B"}, {"a", "b"}, -1, 1}, "b", {"Default Device: [Mic B]", "Mic A", "Mic B"}, 2, true},
        {"stored, chosen", {{"Mic A", "Mic B"}, {"a", "b"}, 0, 1}, "a", {"Default Device: [Mic B]", "Mic A", "Mic B"}, 1, true},
        {"default outside", {{"Mic A"}, {"a"}, -1, 4}, "", {"Default Device: []", "Mic A"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(audio_.lock);
            // Both pages get the same devices, so one set of expected entries serves for the two
            // lists.
            audio_.mics = audio_.speakers = c.devices;
            audio_.stored = c.stored;
            audio_.setDevices.clear();
        }
        // The pages are built here without a wizard around them, on the Qt thread as widgets
        // require, and are destroyed when the closure ends.
        OnQt([&] {
            AVWizardPanelMicrophone mic;
            AVWizardPanelSpeaker speaker;
            for (QComboBox* list : {mic.DeviceList(), speaker.DeviceList()}) {
                std::vector<std::string> entries;
                for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i).toStdString());
                EXPECT_EQ(c.entries, entries);
                EXPECT_EQ(c.row, list->currentIndex());
                EXPECT_EQ(c.enabled, list->isEnabled());
            }
            // Holds for the case without devices too: the page can still be answered once the
            // engine is ready.
            EXPECT_TRUE(mic.findChild<QPushButton*>("btnYes")->isEnabled());
        });
        std::lock_guard<std::mutex> g(audio_.lock);
        // Neither page may have asked for a device, even where the current row moved to 1 or 2
        // while the list was filled.
        EXPECT_TRUE(audio_.setDevices.empty());
    }
}

TEST_F(AVSetupWizard, AudioPagesWaitForTheEngineAndFollowDeviceEvents) {
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        // Set before the window opens, so the pages are built while the engine is not ready.
        audio_.initialized = false;
        audio_.mics = {{"Mic A"}, {"a"}, -1, 0};
        audio_.speakers = {{"Spk A", "Spk B"}, {"sa", "sb"}, -1, 0};
    }
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        EXPECT_EQ("Initializing...", w->PanelMicrophone()->DeviceList()->currentText().toStdString());
        EXPECT_FALSE(w->PanelMicrophone()->DeviceList()->isEnabled());
        EXPECT_FALSE(Child<QPushButton>(w->PanelMicrophone(), "btnYes")->isEnabled());
        EXPECT_FALSE(Child<QWidget>(w->PanelSpeaker(), "panelPlayTestSound")->isEnabled());
    });
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        audio_.initialized = true;
    }
    // Fired from the test thread after the flag has changed; the handler reads the flag anew.
    audio_.Fire(0);
    // The refresh has to cross to the Qt thread, and this empty trip lets it run before the lists
    // are read.
    OnQt([] {});
    OnQt([&] {
        // The default entry and one microphone.
        EXPECT_EQ(2, w->PanelMicrophone()->DeviceList()->count());
        EXPECT_TRUE(Child<QPushButton>(w->PanelMicrophone(), "btnYes")->isEnabled());
        EXPECT_TRUE(Child<QWidget>(w->PanelSpeaker(), "panelPlayTestSound")->isEnabled());
    });
    // A microphone plugged in: the list grows, the device stays.
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        audio_.mics = {{"Mic A", "Headset"}, {"a", "h"}, -1, 0};
    }
    audio_.Fire(8);
    OnQt([] {});
    OnQt([&] {
        // The default entry and two microphones. The refill must not select the newcomer, which
        // the list of requests below confirms.
        EXPECT_EQ(3, w->PanelMicrophone()->DeviceList()->count());
        // Row 0 is the system default (-1), row n device n - 1.
        w->PanelSpeaker()->DeviceList()->setCurrentIndex(2);
        w->PanelSpeaker()->DeviceList()->setCurrentIndex(0);
        // These changes come after the fill, so they do count as choices and reach setDevice.
        w->PanelMicrophone()->DeviceList()->setCurrentIndex(2);
    });
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        // Type 2 is the speaker and 1 the microphone. Speaker row 2 gives device 1, row 0 gives -1
        // and microphone row 2 gives device 1; an entry beyond these would mean that a refill had
        // changed a device.
        EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 1}, {2, -1}, {1, 1}}), audio_.setDevices);
    }
    OnQt([&] { w->close(); });
    OnQt([] {});
    std::lock_guard<std::mutex> g(audio_.lock);
    // One for each of the two audio pages, after the window has been deleted.
    EXPECT_EQ(2, audio_.unsubscribed);
}

TEST_F(AVSetupWizard, SpeakerTestSoundLoopsUntilAnAnswerAndMicrophoneTurnsRedWhileLoud) {
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        // Jumps past the camera page, so no frame has to be reported first.
        w->GoToPage(CAVWizardWindow::kPageSpeaker);
        AVWizardPanelSpeaker* speaker = w->PanelSpeaker();
        Child<QToolButton>(speaker, "btnPlayTestSound")->click();
        EXPECT_EQ(1, speaker->State());
        EXPECT_TRUE(Shown(Child<QLabel>(speaker, "labSpeakerName")));
        // While the sound plays, the device's name replaces the list, so the device cannot be
        // changed under it.
        EXPECT_FALSE(Shown(speaker->DeviceList()));
        // The meter follows what plays out.
        audio_.speakerLevel = 9000;
        QMetaObject::invokeMethod(speaker, "p_UpdateVolumeDots");
        // A single sample at level 9000 adds 2 to a meter that was empty.
        EXPECT_EQ(2, speaker->Meter()->SampleSum());
        Child<QPushButton>(speaker, "btnNo")->click();
        EXPECT_EQ(2, speaker->State());
        // Saying "No" stops the sound and empties the meter, so the next attempt does not start
        // with old samples.
        EXPECT_EQ(0, speaker->Meter()->SampleSum());
        Child<QToolButton>(speaker, "btnPlayTestSound2")->click();
        EXPECT_EQ(1, speaker->State());
        Child<QPushButton>(speaker, "btnYes")->click();
        EXPECT_EQ(CAVWizardWindow::kPageMicrophone, w->CurrentPage());
        // Each play is followed by its stop before the next begins: the first is ended by "No",
        // the second by "Yes".
        EXPECT_EQ((std::vector<std::string>{"play testSound 7 loop", "stop 7", "play testSound 7 loop", "stop 7"}),
                  alerts_);

        AVWizardPanelMicrophone* mic = w->PanelMicrophone();
        QLabel* normal = Child<QLabel>(mic, "imgMic");
        QLabel* red = Child<QLabel>(mic, "imgMicActive");
        // Just above the limit: 2001 counts as loud, while the 2000 used below does not.
        audio_.micLevel = 2001;
        QMetaObject::invokeMethod(mic, "p_UpdateVolumeDots");
        EXPECT_TRUE(Shown(red));
        EXPECT_FALSE(Shown(normal));
        // Red for the 25 samples (2.5 s) that keep the loud one, then back.
        audio_.micLevel = 2000;
        // 24 quiet samples join the loud one and fill the 25 columns, so the loud sample is still
        // held.
        for (int i = 0; i < AVWizardVolumeDotsWidget::kColumns - 1; ++i) QMetaObject::invokeMethod(mic, "p_UpdateVolumeDots");
        EXPECT_TRUE(Shown(red));
        // The 25th quiet sample pushes the loud one out, and the normal picture returns.
        QMetaObject::invokeMethod(mic, "p_UpdateVolumeDots");
        EXPECT_FALSE(Shown(red));
        EXPECT_TRUE(Shown(normal));
        // "No", "Microphone does not work", "Done": the summary names it not found.
        Child<QPushButton>(mic, "btnNo")->click();
        EXPECT_EQ(1, mic->State());
        Child<QPushButton>(mic, "btnMicDoesNotWork")->click();
        EXPECT_EQ(2, mic->State());
        EXPECT_TRUE(Shown(Child<QLabel>(mic, "imgMicFail")));
        // A microphone declared not working is no longer metered.
        EXPECT_FALSE(mic->Meter()->isEnabled());
        Child<QPushButton>(mic, "btnDone")->click();
        EXPECT_EQ(CAVWizardWindow::kPageSummary, w->CurrentPage());
    });
}

// The other way out of the speaker page: unlike "Yes" and "No", "Next" does not end the sound, so
// closing the wizard has to.
TEST_F(AVSetupWizard, ATestSoundLeftPlayingByNextStopsWithTheWizard) {
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        w->GoToPage(CAVWizardWindow::kPageSpeaker);
        AVWizardPanelSpeaker* speaker = w->PanelSpeaker();
        Child<QToolButton>(speaker, "btnPlayTestSound")->click();
        Child<QPushButton>(speaker, "btnNo")->click();
        Child<QToolButton>(speaker, "btnPlayTestSound2")->click();
        // Invoked by name while the second sound is playing, which brings the page to its "Next"
        // button without passing through an answer that stops the sound.
        QMetaObject::invokeMethod(speaker, "p_OnBtnSpeakerDoesNotWork");
        Child<QPushButton>(speaker, "btnNext")->click();
        // "Next" leaves it playing on the microphone page.
        EXPECT_EQ(CAVWizardWindow::kPageMicrophone, w->CurrentPage());
        // The last entry is still a play, so nothing has stopped the sound so far.
        EXPECT_EQ("play testSound 7 loop", alerts_.back());
        w->close();
    });
    OnQt([] {});
    OnQt([] { EXPECT_EQ(nullptr, CAVWizardWindow::Current()); });
    // The stop must have come from closing or deleting the window, since no page was answered
    // after "Next".
    EXPECT_EQ("stop 7", alerts_.back());
}

TEST_F(AVSetupWizard, SummaryReadsEachPageAtEachShowing) {
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        audio_.mics = {{"Mic A"}, {"a"}, -1, 0};
        audio_.speakers = {{"Spk A"}, {"sa"}, -1, 0};
    }
    CAVWizardWindow* w = Open();
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        AVWizardPanelSummary* summary = w->PanelSummary();
        // The speaker reported as not working, the others passed.
        w->GoToPage(CAVWizardWindow::kPageSpeaker);
        // The problem button is reached as a user would reach it: play, say "No", then report the
        // speaker.
        Child<QToolButton>(w->PanelSpeaker(), "btnPlayTestSound")->click();
        Child<QPushButton>(w->PanelSpeaker(), "btnNo")->click();
        Child<QPushButton>(w->PanelSpeaker(), "btnSpeakerDoesNotWork")->click();
        Child<QPushButton>(w->PanelSpeaker(), "btnNext")->click();
        Child<QPushButton>(w->PanelMicrophone(), "btnYes")->click();
        ASSERT_EQ(CAVWizardWindow::kPageSummary, w->CurrentPage());
        // One failed device is enough to make the whole set-up incomplete.
        EXPECT_TRUE(Shown(Child<QLabel>(summary, "labSetupIncomplete")));
        EXPECT_FALSE(Shown(Child<QLabel>(summary, "labSetupComplete")));
        // No frame was reported in this test, but the camera was not reported as broken either, so
        // it counts as passed and is named.
        EXPECT_EQ("Front Cam", Child<QLabel>(summary, "labCameraName")->text().toStdString());
        EXPECT_TRUE(Shown(Child<QLabel>(summary, "labCameraName")));
        EXPECT_TRUE(Shown(Child<QLabel>(summary, "labSpeakerNotFound")));
        // The name and the not-found label exclude each other.
        EXPECT_FALSE(Shown(Child<QLabel>(summary, "labSpeakerName")));
        EXPECT_EQ("Default Device: [Mic A]", Child<QLabel>(summary, "labMicrophoneName")->text().toStdString());
        EXPECT_TRUE(Shown(Child<QWidget>(summary, "contactSupport")));
        // Shown again: read again.
        summary->hide();
        // Changed while the summary is hidden; the new name can appear only if showing the page
        // reads the camera page again.
        w->PanelVideo()->CameraList()->setCurrentIndex(1);
        summary->show();
        EXPECT_EQ("Pattern", Child<QLabel>(summary, "labCameraName")->text().toStdString());
        // The speaker's result is read again as well and has not changed.
        EXPECT_TRUE(Shown(Child<QLabel>(summary, "labSpeakerNotFound")));
        // "Done" closes the wizard.
        summary->DoneButton()->click();
    });
    OnQt([] {});
    OnQt([] { EXPECT_EQ(nullptr, CAVWizardWindow::Current()); });
}

// What a label shows, measured the way it lays out: as wide as the name written out in full
// when it is plain text, narrower when its tags were taken as markup.
static int ShownWidth(QLabel* label) { return label->sizeHint().width(); }

// Builds a reference label with the same font, style sheet and word wrap, the settings that would
// otherwise alter the width. What can still differ is whether the text was taken as markup.
static int PlainWidth(QLabel* like, const QString& text) {
    QLabel plain;
    plain.setFont(like->font());
    plain.setStyleSheet(like->styleSheet());
    plain.setWordWrap(like->wordWrap());
    plain.setTextFormat(Qt::PlainText);
    plain.setText(text);
    return ShownWidth(&plain);
}

// QLabel guesses the format by default and treats a text with tags as rich text, so device names
// need an explicit plain format wherever a label shows them.
TEST_F(AVSetupWizard, DeviceNamesAreShownAsTheyStandNeverAsMarkup) {
    // Names a device gives itself; the last of each list is an ordinary one beside them.
    const std::string camera = "<b>Cam</b><img src=\"x.png\"> &amp; Co";
    const std::string speaker = "<i>Headset</i> <font size=7>of Eve</font>";
    const std::string microphone = "<u>Mic</u> &lt;3";
    {
        std::lock_guard<std::mutex> g(audio_.lock);
        audio_.mics = {{microphone, "Plain Mic"}, {"m", "p"}, -1, 0};
        audio_.speakers = {{speaker, "Plain Speaker"}, {"s", "p"}, -1, 0};
    }
    CAVWizardWindow* w = Open({{camera, "/dev/video0"}, {"Plain Cam", "/dev/video1"}}, 0);
    ASSERT_NE(w, nullptr);
    OnQt([&] {
        w->GoToPage(CAVWizardWindow::kPageSpeaker);
        AVWizardPanelSpeaker* speakerPage = w->PanelSpeaker();
        Child<QToolButton>(speakerPage, "btnPlayTestSound")->click();
        QLabel* playing = Child<QLabel>(speakerPage, "labSpeakerName");
        // No device was chosen, so the label shows the default entry, with the raw name inside the
        // brackets.
        const QString playingName = QString::fromStdString("Default Device: [" + speaker + "]");
        EXPECT_EQ(playingName, playing->text());
        // text() returns the string as it was set whatever the format, so the check above cannot
        // tell the two apart; the width can.
        EXPECT_EQ(PlainWidth(playing, playingName), ShownWidth(playing));
        Child<QPushButton>(speakerPage, "btnYes")->click();
        Child<QPushButton>(w->PanelMicrophone(), "btnYes")->click();
        ASSERT_EQ(CAVWizardWindow::kPageSummary, w->CurrentPage());
        AVWizardPanelSummary* summary = w->PanelSummary();
        EXPECT_TRUE(Shown(Child<QLabel>(summary, "labSetupComplete")));
        // The camera appears under its bare name, while the audio rows repeat the entry chosen in
        // their lists.
        const std::vector<std::pair<const char*, std::string>> rows = {
            {"labCameraName", camera},
            {"labSpeakerName", "Default Device: [" + speaker + "]"},
            {"labMicrophoneName", "Default Device: [" + microphone + "]"},
        };
        for (const auto& [name, text] : rows) {
            SCOPED_TRACE(name);
            QLabel* label = Child<QLabel>(summary, name);
            EXPECT_TRUE(Shown(label));
            EXPECT_EQ(QString::fromStdString(text), label->text());
            EXPECT_EQ(PlainWidth(label, label->text()), ShownWidth(label));
        }
        // An ordinary name reads the same either way.
        summary->hide();
        w->PanelVideo()->CameraList()->setCurrentIndex(1);
        summary->show();
        QLabel* plainCam = Child<QLabel>(summary, "labCameraName");
        EXPECT_EQ("Plain Cam", plainCam->text().toStdString());
        // The name has no tags, so the widths agree in either format; this confirms that the
        // measurement itself works.
        EXPECT_EQ(PlainWidth(plainCam, "Plain Cam"), ShownWidth(plainCam));
    });
}

}  // namespace

// The Video tab: the resolution presets with and without full HD, stored settings loaded
// without writing back, a change made elsewhere moving the controls while the page's own does
// not, Add Camera's choice of id and its limit, and a stored extra camera that is unplugged.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <chrono>
#include <thread>

#include "ApplicationLayer/Media/zumiVideoDeviceMonitor.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "Tools/dispatch/dispatch.h"
#include "Platform/V4L2.h"
#include "support/ScriptedUeventSource.h"
#include "support/TestFolders.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/settings/video_settings_widget.h"
#include "support/PrivateDeviceSettings.h"
#include "support/QtWaitUntil.h"
#include "../QtGUI/QtTestApplication.h"
#include "../QtGUI/QtGUITestSupport.h"

namespace {

class VideoSettingsTest : public QtTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        settings.runtime.userName = "alice";
        zumiUI::AVSetupCameras cameras;
        cameras.listCameras = [this](std::vector<CameraInfo_t>& list, int& selected) {
            list = plugged;
            selected = list.empty() ? -1 : 0;
        };
        zumiUI::AVSetupCameras::Set(std::move(cameras));
    }
    void TearDown() override {
        page.reset();
        zumiUI::AVSetupCameras::Set({});
        ZumiCommandLine().fullHd = false;
    }
    VideoSettingsWidget* Open() {
        page = std::make_unique<VideoSettingsWidget>();
        page->resize(500, 700);
        page->show();
        return page.get();
    }
    zumi_test::PrivateDeviceSettings settings;
    std::vector<CameraInfo_t> plugged{{"Test Pattern (blue)", "v4l2:/dev/video0"}, {"Test Pattern (red)", "v4l2:/dev/video1"}};
    std::unique_ptr<VideoSettingsWidget> page;
};

TEST(ResolutionPresets, IndexOfEachStoredQuality) {
    struct Case {
        int quality;
        bool fullHd;
        int index;
    };
    const Case cases[] = {{4, true, 0}, {3, true, 1}, {2, true, 2}, {0, true, 4}, {4, false, 0},
                          {3, false, 0}, {2, false, 1}, {1, false, 2}, {0, false, 3}, {-1, false, 0}, {9, true, 0}};
    for (const Case& c : cases) EXPECT_EQ(ResolutionPresetIndex(c.quality, c.fullHd), c.index) << c.quality << c.fullHd;
}

TEST_F(VideoSettingsTest, PresetsListFullHdOnlyWhenTheRunAllowsIt) {
    SetVideoDeviceResolutionQuality(0, 4);
    VideoSettingsWidget* w = Open();
    ASSERT_EQ(w->ResolutionList()->count(), 4);
    EXPECT_EQ(w->ResolutionList()->itemText(0), "HD 720p");
    EXPECT_EQ(w->ResolutionList()->currentIndex(), 0);
    EXPECT_EQ(w->ResolutionList()->itemData(3).toInt(), 0);
    page.reset();
    ZumiCommandLine().fullHd = true;
    w = Open();
    ASSERT_EQ(w->ResolutionList()->count(), 5);
    EXPECT_EQ(w->ResolutionList()->itemText(0), "Full HD 1080p");
    EXPECT_EQ(w->ResolutionList()->currentText(), "Full HD 1080p");
    // Loading wrote nothing back.
    EXPECT_EQ(GetVideoDeviceResolutionQuality(0), 4);
}

TEST_F(VideoSettingsTest, AChangeMadeElsewhereMovesTheControlsAndTheOwnOneDoesNot) {
    SetVideoDeviceFPS(0, 15);
    VideoSettingsWidget* w = Open();
    EXPECT_EQ(w->FrameRate()->minimum(), 1);
    EXPECT_EQ(w->FrameRate()->maximum(), 60);
    EXPECT_EQ(w->FrameRate()->value(), 15);
    EXPECT_EQ(w->FrameRateText()->text(), "15");
    // An in-call menu changes the frame rate and the mirror.
    SetVideoDeviceFPS(0, 24);
    SetVideoDeviceMirrored(0, false);
    SetVideoDeviceResolutionQuality(0, 1);
    w->p_UpdateSettingsUI(0, 12345);
    EXPECT_EQ(w->FrameRate()->value(), 24);
    EXPECT_EQ(w->FrameRateText()->text(), "24");
    EXPECT_FALSE(w->MirrorBox()->chkBox->isChecked());
    EXPECT_EQ(w->ResolutionList()->currentText(), "Medium 240p");
    // The page's own change comes back with its own origin and leaves the controls alone.
    SetVideoDeviceFPS(0, 30);
    w->p_UpdateSettingsUI(0, w->Origin());
    EXPECT_EQ(w->FrameRate()->value(), 24);
}

TEST_F(VideoSettingsTest, AddCameraTakesTheSmallestFreeIdAndHidesAt16Sections) {
    for (uint8_t id : {1, 2, 4}) {
        AddVideoDevice(id);
        SetVideoDevicePath(id, "v4l2:/dev/video1");
    }
    VideoSettingsWidget* w = Open();
    EXPECT_EQ(w->Sections().size(), 3u);
    w->AddCameraButton()->click();
    ASSERT_EQ(w->Sections().size(), 4u);
    EXPECT_TRUE(w->Sections().count(3));
    EXPECT_TRUE(HasVideoDeviceSettings(3));
    for (int i = 0; i < 11; ++i) w->AddCameraButton()->click();
    EXPECT_EQ(w->Sections().size(), 15u);
    for (uint8_t id = 1; id <= 15; ++id) EXPECT_TRUE(HasVideoDeviceSettings(id)) << int(id);
    // All of 1..15 taken: the button stays and a press adds nothing.
    EXPECT_TRUE(w->AddCameraButton()->isVisible());
    w->AddCameraButton()->click();
    EXPECT_EQ(w->Sections().size(), 15u);
    EXPECT_FALSE(HasVideoDeviceSettings(16));
    // A 16th section (from another view) hides it; one going away shows it again.
    w->p_OnAuxCameraFeedAdded(16);
    EXPECT_FALSE(w->AddCameraButton()->isVisible());
    w->p_OnAuxCameraFeedRemoved(16);
    EXPECT_TRUE(w->AddCameraButton()->isVisible());
}

// Remove on an extra camera's section: the feed is gone from the settings by the time the
// section says it is removed, with the feed service running and without it; the page drops
// the section and offers Add Camera again.
TEST_F(VideoSettingsTest, ARemovedExtraCameraIsGoneFromTheSettingsWhenItsSectionSaysSo) {
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "with the feed service" : "without it");
        if (service && !ZumiVideoFeedService::Instance()) ZumiVideoFeedService::StartService();
        AddVideoDevice(2);
        SetVideoDevicePath(2, "v4l2:/dev/video1");
        VideoSettingsWidget* w = Open();
        ASSERT_TRUE(w->Sections().count(2));
        CameraAuxSettingsWidget* section = w->Sections().at(2);
        std::vector<bool> storedWhenRemoved;
        QObject::connect(section, &CameraAuxSettingsWidget::OnRemoved,
                         [&] { storedWhenRemoved.push_back(HasVideoDeviceSettings(2)); });
        auto* remove = section->findChild<QPushButton*>("btnRemoveCamera");
        ASSERT_NE(remove, nullptr);
        remove->click();
        EXPECT_EQ(storedWhenRemoved, std::vector<bool>{false});
        EXPECT_FALSE(w->Sections().count(2));
        EXPECT_TRUE(w->AddCameraButton()->isVisible());
        page.reset();
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->StopService();
    }
}

TEST_F(VideoSettingsTest, AStoredCameraThatIsNotPluggedInReadsUnplugged) {
    AddVideoDevice(1);
    SetVideoDevicePath(1, "v4l2:/dev/video7");
    SetVideoDeviceName(1, "Desk Camera");
    AddVideoDevice(2);
    SetVideoDevicePath(2, "v4l2:/dev/video1");
    VideoSettingsWidget* w = Open();
    ASSERT_EQ(w->Sections().size(), 2u);
    QComboBox* unplugged = w->Sections().at(1)->CameraList();
    EXPECT_EQ(unplugged->currentText(), "(Unplugged) Desk Camera");
    EXPECT_EQ(unplugged->count(), 4);
    EXPECT_EQ(w->Sections().at(2)->CameraList()->currentText(), "Test Pattern (red)");
    // Plugged in: the list refreshes and the mark goes.
    plugged.push_back({"Desk Camera", "v4l2:/dev/video7"});
    w->Sections().at(1)->UpdateCamerasComboList();
    EXPECT_EQ(unplugged->currentText(), "Desk Camera");
    EXPECT_EQ(unplugged->count(), 4);
}

// An extra camera without a device shows the list's header, and choosing the header takes the
// camera away again; with no camera plugged in the list says so.
TEST_F(VideoSettingsTest, AnExtraCamerasListHeadsItsCamerasAndItsHeaderTakesTheCameraAway) {
    AddVideoDevice(1);
    VideoSettingsWidget* w = Open();
    QComboBox* list = w->Sections().at(1)->CameraList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentText(), "---- Select from list ----");
    EXPECT_EQ(list->itemText(1), "Test Pattern (blue)");
    list->setCurrentIndex(2);
    EXPECT_EQ(GetVideoDevicePath(1), "v4l2:/dev/video1");
    EXPECT_EQ(GetVideoDeviceName(1), "Test Pattern (red)");
    w->Sections().at(1)->UpdateCamerasComboList();
    EXPECT_EQ(list->currentText(), "Test Pattern (red)");
    list->setCurrentIndex(0);
    EXPECT_EQ(GetVideoDevicePath(1), "");
    EXPECT_EQ(GetVideoDeviceName(1), "");
    plugged.clear();
    w->Sections().at(1)->UpdateCamerasComboList();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentText(), "---- No device. Plug in additional video device for selection ----");
}

// An extra camera is named by the examination camera kind chosen from its label box (never
// typed); "-" takes the name away and the default name returns; a name another extra camera has
// too reads with the feed's number.
TEST_F(VideoSettingsTest, AnExtraCamerasLabelIsChosenFromTheKindsAndKept) {
    AddVideoDevice(1);
    AddVideoDevice(2);
    SetVideoDeviceLabel(2, "Otoscope");
    VideoSettingsWidget* w = Open();
    ASSERT_EQ(w->Sections().size(), 2u);
    QComboBox* first = w->Sections().at(1)->LabelList();
    EXPECT_EQ(first->currentText(), "Aux Camera #1");
    EXPECT_EQ(w->Sections().at(2)->LabelList()->currentText(), "Otoscope");
    ASSERT_TRUE(first->lineEdit());
    EXPECT_TRUE(first->lineEdit()->isReadOnly());
    struct Row {
        QString choice, stored, shown;
    };
    for (const Row& row : {Row{"Dermatoscope", "Dermatoscope", "Dermatoscope"}, Row{"Otoscope", "Otoscope", "Otoscope #1"},
                           Row{"-", "", "Aux Camera #1"}, Row{"Webcam", "Webcam", "Webcam"}}) {
        SCOPED_TRACE(row.choice.toStdString());
        const int index = first->findText(row.choice);
        ASSERT_GE(index, 0);
        first->setCurrentIndex(index);
        EXPECT_EQ(GetVideoDeviceLabel(1), row.stored.toStdString());
        EXPECT_EQ(first->currentText(), row.shown);
    }
    // The other camera's name was not touched; a page opened afresh shows the kept name.
    EXPECT_EQ(GetVideoDeviceLabel(2), "Otoscope");
    page.reset();
    w = Open();
    EXPECT_EQ(w->Sections().at(1)->LabelList()->currentText(), "Webcam");
}

// Who may switch an extra camera on or off from afar: nobody until the user allows it; each
// choice is kept and shown again on the next visit.
TEST_F(VideoSettingsTest, AnExtraCamerasRemoteSwitchingIsAllowedAndKept) {
    AddVideoDevice(1);
    VideoSettingsWidget* w = Open();
    QComboBox* remote = w->Sections().at(1)->RemoteList();
    EXPECT_EQ(remote->currentText(), "Don't Allow");
    EXPECT_EQ(GetVideoDeviceRemotePermission(1), DisallowRemote);
    struct Row {
        const char* choice;
        RemotePermission stored;
    };
    for (const Row& row : {Row{"Everyone", Everyone}, Row{"Only Moderators", ModeratorsOnly}, Row{"Don't Allow", DisallowRemote},
                           Row{"Everyone", Everyone}}) {
        SCOPED_TRACE(row.choice);
        remote->setCurrentIndex(remote->findText(row.choice));
        EXPECT_EQ(GetVideoDeviceRemotePermission(1), row.stored);
        const auto kept = GetEffectiveVideoSettings();
        ASSERT_EQ(kept.count(1), 1u);
        EXPECT_EQ(kept.at(1).remotePermission, std::optional<RemotePermission>(row.stored));
    }
    page.reset();
    w = Open();
    EXPECT_EQ(w->Sections().at(1)->RemoteList()->currentText(), "Everyone");
}

// An extra camera's section shows that camera's live picture while the page is shown: its
// window (registered with the running Qt service, as in the program) takes the feed's frames
// from the preview service, and no more once the page is hidden.
class AuxCameraPreviewTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        ASSERT_TRUE(settings.Ok());
        if (!ZumiVideoPreviewService::Instance()) ZumiVideoPreviewService::StartService();
        ZumiVideoPreview::SetDrawer([this](int window, const ZumiVideoSample&) {
            std::lock_guard g(lock);
            ++drawn[window];
        });
    }
    void TearDown() override {
        OnQt([this] { page.reset(); });
        ZumiVideoPreview::SetDrawer({});
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StopService();
        QtGUIFixture::TearDown();
    }
    int DrawnInto(int window) {
        std::lock_guard g(lock);
        return drawn[window];
    }
    // Hands the camera's frames to its preview (as the feed does) until `done`, within a bound.
    template <class F>
    bool FramesUntil(FeedID_t feed, F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            ZumiVideoSample sample;
            if (auto preview = ZumiVideoPreviewService::Instance()->Preview(feed)) preview->OnSample(nullptr, sample);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    zumi_test::PrivateDeviceSettings settings;
    std::unique_ptr<VideoSettingsWidget> page;
    std::mutex lock;
    std::map<int, int> drawn;
};

TEST_F(AuxCameraPreviewTest, AnExtraCamerasSectionShowsItsPictureWhileShown) {
    AddVideoDevice(1);
    AddVideoDevice(2);
    int one = 0, two = 0;
    OnQt([&] {
        page = std::make_unique<VideoSettingsWidget>();
        page->resize(500, 700);
        page->show();
        ASSERT_EQ(page->Sections().size(), 2u);
        one = page->Sections().at(1)->PreviewWindowId();
        two = page->Sections().at(2)->PreviewWindowId();
    });
    ASSERT_NE(one, 0);
    ASSERT_NE(one, two);
    EXPECT_TRUE(FramesUntil(1, [&] { return DrawnInto(one) > 0; }));
    // Each section shows its own camera only.
    EXPECT_EQ(DrawnInto(two), 0);
    EXPECT_TRUE(FramesUntil(2, [&] { return DrawnInto(two) > 0; }));
    OnQt([&] { page->hide(); });
    // Hidden: once the stop has run (a probe window's start is queued behind it), the camera's
    // frames reach the section no more.
    const int probe = 987654;
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "TestProbe").submit([probe] {
        ZumiVideoPreviewService::Instance()->StartPreview(1, probe, false);
    });
    ASSERT_TRUE(FramesUntil(1, [&] { return DrawnInto(probe) > 0; }));
    const int before = DrawnInto(one);
    ASSERT_TRUE(FramesUntil(1, [&] { return DrawnInto(probe) > 2; }));
    EXPECT_EQ(DrawnInto(one), before);
    ZumiVideoPreviewService::Instance()->StopPreview(1, probe);
}

TEST_F(VideoSettingsTest, NoCameraSaysSoWithTheApplicationsName) {
    // A name of the case's own (the process keeps whatever name a case before it gave, the
    // Qt thread's "Zumi" among them), put back at the end.
    struct NamedApplication {
        const QString before = QCoreApplication::applicationName();
        NamedApplication() { QCoreApplication::setApplicationName(QStringLiteral("Camera Checker")); }
        ~NamedApplication() { QCoreApplication::setApplicationName(before); }
    } named;
    plugged.clear();
    VideoSettingsWidget* w = Open();
    EXPECT_FALSE(w->CameraList()->isEnabled());
    EXPECT_EQ(w->CameraList()->currentText(), "No camera");
    EXPECT_TRUE(w->StatusLine()->isVisible());
    EXPECT_EQ(w->StatusLine()->text().indexOf("Zumi"), -1);
    EXPECT_NE(w->StatusLine()->text().indexOf(QCoreApplication::applicationName()), -1);
    // The preview's start on the shown page changes nothing of it; with a camera it connects.
    const QString noCamera = w->StatusLine()->text();
    emit w->OnStartChanging();
    EXPECT_EQ(w->StatusLine()->text(), noCamera);
    EXPECT_TRUE(w->StatusLine()->isVisible());
    plugged.push_back({"Desk Camera", "v4l2:/dev/video7"});
    page.reset();
    w = Open();
    emit w->OnStartChanging();
    EXPECT_EQ(w->StatusLine()->text(), "Connecting...");
}

TEST_F(VideoSettingsTest, ChangesReachTheFeedServiceAndItsSignalsMoveThePage) {
    if (!ZumiVideoFeedService::Instance()) ZumiVideoFeedService::StartService();
    auto feeds = ZumiVideoFeedService::Instance();
    ASSERT_TRUE(feeds);
    std::mutex lock;
    std::vector<std::pair<int, int>> changes;
    EventConnection watch = feeds->CameraFeedSettingsChanged.Connect([&](unsigned char feed, int origin) {
        std::lock_guard g(lock);
        changes.emplace_back(feed, origin);
        return true;
    });
    SetVideoDeviceMirrored(0, true);
    SetVideoDeviceResolutionQuality(0, 2);
    VideoSettingsWidget* w = Open();
    const auto seen = [&](int origin) {
        std::lock_guard g(lock);
        return std::count(changes.begin(), changes.end(), std::pair<int, int>{0, origin});
    };
    // The page's own changes carry its origin.
    w->ResolutionList()->setCurrentIndex(0);
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return seen(w->Origin()) >= 1; }));
    EXPECT_EQ(GetVideoDeviceResolutionQuality(0), 3);
    w->MirrorBox()->chkBox->click();
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return seen(w->Origin()) >= 2; }));
    EXPECT_FALSE(IsVideoDeviceMirrored(0));
    // Another view's change moves the page's controls.
    feeds->SetCameraFeedMirror(0, true, 4242);
    feeds->SetCameraFeedResolutionQuality(0, 0, 4242);
    EXPECT_TRUE(zumi_test::PumpUntil([&] {
        return w->MirrorBox()->chkBox->isChecked() && w->ResolutionList()->currentText() == "Low 120p";
    }));
    watch.Disconnect();
    page.reset();
    feeds->StopService();
}

// A camera plugged in while the tab is open refreshes every camera list; a run with
// "-no_video" does not listen.
TEST_F(VideoSettingsTest, ACameraPluggedInRefreshesTheLists) {
    zumi_test::TempFolder tree("zumi-settings-cams");
    std::filesystem::create_directories(tree.path() + "/sys/class/video4linux/video2");
    std::filesystem::create_directories(tree.path() + "/ioctl");
    std::ofstream(tree.path() + "/ioctl/video2.json") << R"({"card": "Cam", "capture": true, "formats": []})";
    auto source = std::make_shared<zumi_test::ScriptedUeventSource>();
    CVideoDeviceMonitorChangeService::StartService(VideoDeviceMonitorSeams{source, zplat::v4l2::RecordedDevices(tree.path())});
    ASSERT_TRUE(CVideoDeviceMonitorChangeService::Instance());
    AddVideoDevice(1);
    VideoSettingsWidget* w = Open();
    ASSERT_EQ(w->CameraList()->count(), 2);
    ASSERT_EQ(w->Sections().size(), 1u);
    plugged.push_back({"Cam", "v4l2:/dev/video2"});
    source->Send(zumi_test::KernelUevent("add", "video4linux", "video2"));
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return w->CameraList()->count() == 3; }));
    // The extra camera's list: its header and the three cameras.
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return w->Sections().at(1)->CameraList()->count() == 4; }));
    page.reset();
    ZumiCommandLine().noVideo = true;
    w = Open();
    ASSERT_EQ(w->CameraList()->count(), 3);
    std::atomic<int> heard{0};
    int key = 0;
    CVideoDeviceMonitorChangeService::Instance()->Events().Subscribe(0, &key, [&](ZumiCallbackEvent*) { ++heard; });
    plugged.push_back({"Cam 2", "v4l2:/dev/video3"});
    source->Send(zumi_test::KernelUevent("remove", "video4linux", "video2"));
    source->Send(zumi_test::KernelUevent("add", "video4linux", "video2"));
    // Once the arrival has been announced and the page's events have run, the list is as it was.
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return heard.load() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->CameraList()->count(), 3);
    CVideoDeviceMonitorChangeService::Instance()->Events().Unsubscribe(&key);
    page.reset();
    ZumiCommandLine().noVideo = false;
    CVideoDeviceMonitorChangeService::Instance()->StopService();
}

}  // namespace

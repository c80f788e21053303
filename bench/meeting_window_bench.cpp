// The main meeting window painting remote 720p30 feeds docked in it: one remote tile, then
// nine, in the same run. Each pass of the loop is one frame time: every remote feed gets a
// decoded frame (scaled to its tile on this thread, as the renderer's producer does), each feed
// asks the window for a new layout (as speaker and source changes do), and the window paints
// once. Counted: the Qt thread's CPU per tile and frame (what a tile costs the GUI thread),
// nine tiles against one (the target: at most 1.25 times), and the layouts per pass (one,
// however many feeds asked).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "MediaService/zumiVideoSample.h"
#include "ThreadCpu.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_master_window.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kWidth = 1280, kHeight = 720;
// comm of the Qt thread ("Qt Main Thread"), as /proc shows it.
const char* const kQtThread = "Qt Main";

// One decoded 720p picture (a grey field with a lighter band that moves between frames, so
// that no layer of the road can skip an unchanged picture).
struct Picture {
    std::vector<uint8_t> y, u, v;
    Picture() : y(size_t(kWidth) * kHeight, 90), u(size_t(kWidth / 2) * (kHeight / 2), 110), v(u.size(), 150) {}
    void Describe(int frame, ZumiVideoSample& sample) {
        const int row = (frame * 8) % kHeight;
        std::fill(y.begin() + size_t(row) * kWidth, y.begin() + size_t(row + 1) * kWidth, uint8_t(200 + frame % 50));
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = kWidth;
        format.Height = kHeight;
        format.ColorSpace = IYUV;
        sample.SetData({y.data(), u.data(), v.data()}, {int32_t(y.size()), int32_t(u.size()), int32_t(v.size())},
                       {kWidth, kWidth / 2, kWidth / 2});
    }
};

struct Meeting {
    std::vector<int> remotes;
    int own = -1;
    Picture picture;

    Meeting() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        initWatchdog();
        QtGUI::StartService();
        RegisterVideoWindowFactory();
        RegisterVideoMasterWindow();
        SetMeetingWindowSetting({true});
        const UID me("me", "example.com", "desk");
        UID::SetMyself(me);
        own = Open(me);
        QtGUIThread::SendEvent([] {
            CVideoMasterWindow* w = CVideoMasterWindow::Instance();
            w->resize(1600, 900);
            w->ShowMeetingWindow(false);
        });
    }
    int Open(const UID& user) {
        const int id = zumiUI::CreateVideoWindow(user, 0, 0, 0, kWidth, kHeight, kFeedTypeMainCamera, false);
        QtGUIThread::SendEvent([id] {
            if (auto* w = dynamic_cast<CVideoFeedWindow*>(QtGUI::Instance()->GetWindow(id))) w->show();
        });
        return id;
    }
    // Docked remote tiles up to the count (the runs go from fewer to more); the own video stays.
    void Remotes(int count) {
        while (int(remotes.size()) < count)
            remotes.push_back(Open(UID("peer" + std::to_string(remotes.size()), "example.com", "r")));
        // Frames until the layout has settled on the tiles' sizes.
        for (int i = 0; i < kFramesPerSecond; ++i) Frame(i);
    }
    // One frame time; the layouts it took.
    int Frame(int frame) {
        ZumiVideoSample sample;
        picture.Describe(frame, sample);
        for (int id : remotes) DrawVideoSampleToWindow(id, sample, false);
        int layouts = 0;
        QtGUIThread::SendEvent([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            const int before = w->LayoutPasses();
            for (size_t i = 0; i < remotes.size(); ++i) w->RelayoutVideos();
            QCoreApplication::processEvents();
            w->repaint();
            layouts = w->LayoutPasses() - before;
        });
        return layouts;
    }
};

Meeting* gMeeting = nullptr;

Meeting& TheMeeting() {
    if (!gMeeting) gMeeting = new Meeting;
    return *gMeeting;
}

// The windows go on the Qt thread and the thread ends before the process does: static
// destruction must not find Qt's application still running.
void CloseTheMeeting() {
    if (!gMeeting) return;
    QtGUIThread::SendEvent([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        CVideoMasterWindow::DestroyInstance();
        delete w;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* feed = qobject_cast<CVideoFeedWindow*>(top)) delete feed;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    if (auto service = QtGUI::Instance()) service->StopService();
}

double gOneTileCpuPerTile = 0;  // from the one-tile run, for the nine-tile run's ratio

void BM_MeetingWindowRemoteTiles(benchmark::State& state) {
    const int tiles = int(state.range(0));
    Meeting& meeting = TheMeeting();
    meeting.Remotes(tiles);
    int frames = 0, layouts = 0;
    const double cpu0 = BenchThreadsCpuSeconds(kQtThread);
    for (auto _ : state) layouts += meeting.Frame(frames++);
    const double perTile = (BenchThreadsCpuSeconds(kQtThread) - cpu0) / frames / tiles;
    state.counters["gui_ms_per_tile_frame"] = 1000.0 * perTile;
    state.counters["layouts_per_pass"] = double(layouts) / frames;
    if (tiles == 1) gOneTileCpuPerTile = perTile;
    if (tiles > 1 && gOneTileCpuPerTile > 0) {
        const double ratio = perTile / gOneTileCpuPerTile;
        state.counters["per_tile_vs_one"] = ratio;
        if (ratio > 1.25) state.SkipWithError("a tile costs the GUI thread more than 1.25 times its cost alone");
    }
    if (layouts != frames) state.SkipWithError("not one layout per pass");
}

// Ten seconds of video each: the clock's tick (10 ms) is small against the time measured.
BENCHMARK(BM_MeetingWindowRemoteTiles)
    ->Arg(1)
    ->Arg(9)
    ->Iterations(kFramesPerSecond * 10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The runs stay in their order (one tile first: the nine-tile run compares with it).
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CloseTheMeeting();
    return 0;
}

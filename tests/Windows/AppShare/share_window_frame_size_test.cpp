// The viewer's share window when the sharer's frames change size: sent smaller in the same
// shape, the sharer's cursor and the drawing stay where they were on the picture; a frame of
// another shape starts its own units.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <QTest>

#include <mutex>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "support/WaitUntil.h"
#include "QuietRemoteControlHooks.h"

namespace {

using namespace std::chrono_literals;

// The window lives on the Qt thread; the test thread writes frames as the core does.
class ShareWindowFrameSizeTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        OnQt([&] {
            window = new AppShareFeedWindow(zmt::appshare::U_Feed_ID_type{alice, 1});
            window->resize(800, 520);
            window->show();
        });
    }
    void TearDown() override {
        OnQt([&] { delete window; });
        window = nullptr;
        QtGUIFixture::TearDown();
    }

    // A frame from the sharer, written through the back buffer and swapped; true once the
    // window has painted it.
    bool Receive(int w, int h) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, qRgb(30, 90, 160));
        ZumiQtVideoBufferInterface* buffer = nullptr;
        OnQt([&] { buffer = window->Video()->GetVideoBuffer(); });
        ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
        if (!back->SetFrameScaled({reinterpret_cast<const uint8_t*>(pixels.data())}, {w * 4}, w, h, kFrameARGB, 0,
                                  QSize()))
            return false;
        buffer->ReleaseBuffer(back);
        buffer->SwapBuffer(back);
        return zumi_test::WaitUntil(
            [&] {
                bool shown = false;
                OnQt([&] {
                    window->Video()->repaint();
                    shown = window->Video()->VideoSize() == QSize(w, h);
                });
                return shown;
            },
            10s);
    }

    // Where the picture lies in the video area (between the black bars).
    QRect Picture() const {
        const QSize frame = window->Video()->VideoSize();
        return FitVideoToWidget(window->Video()->size(), window->Video()->devicePixelRatioF(), frame).target;
    }

    // The sharer reports his cursor at (x, y) of his screen: where its mark shows, relative
    // to the picture's size (0.5 is the middle).
    QPointF CursorShownAt(int x, int y) {
        window->SetCursorPosition(x, y);
        const QRect picture = Picture();
        const QPoint at = window->CursorLabel()->pos();
        return {double(at.x() - picture.x()) / picture.width(), double(at.y() - picture.y()) / picture.height()};
    }

    UID alice{"alice", "zumi.com", "desk"};
    AppShareFeedWindow* window = nullptr;
};

TEST_F(ShareWindowFrameSizeTest, AFrameSentSmallerInTheSameShapeKeepsTheCursorAndTheDrawingInPlace) {
    struct Step {
        const char* name;
        QSize frame;
        QSize units;       // the size the sharer's positions count in
        QPoint cursor;     // the sharer's cursor, in those units
    };
    const std::vector<Step> steps{
        {"full size: the units are the frame's pixels", {1920, 1080}, {1920, 1080}, {960, 540}},
        {"sent at two thirds", {1280, 720}, {1920, 1080}, {960, 540}},
        {"sent at half, a corner", {960, 540}, {1920, 1080}, {1440, 810}},
        {"back to full size", {1920, 1080}, {1920, 1080}, {480, 270}},
        {"a 4:3 frame starts its own units", {1440, 1080}, {1440, 1080}, {720, 540}},
        {"and keeps them when sent smaller", {1024, 768}, {1440, 1080}, {360, 270}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(Receive(step.frame.width(), step.frame.height()));
        OnQt([&] {
        EXPECT_EQ(window->BaseFrameSize(), step.units);
        const QPointF shown = CursorShownAt(step.cursor.x(), step.cursor.y());
        const QPointF wanted{double(step.cursor.x()) / step.units.width(), double(step.cursor.y()) / step.units.height()};
        // One widget pixel of rounding either way.
        EXPECT_NEAR(shown.x(), wanted.x(), 2.0 / Picture().width());
        EXPECT_NEAR(shown.y(), wanted.y(), 2.0 / Picture().height());
        // The drawing spans the picture: its whole width is the units' width.
        window->FitCanvas();
        const AnnotationWidget* canvas = window->Canvas();
        EXPECT_NEAR(canvas->scale * step.units.width(), double(Picture().width()), 1.0);
        EXPECT_EQ(canvas->geometry(), Picture());
        });
    }
}

// The viewer controls the share: a click on a place of the picture reaches the sharer at that
// place of his screen, whatever size the frame was sent at.
TEST_F(ShareWindowFrameSizeTest, AClickReachesTheSharerAtTheSamePlaceWhenTheFrameIsSentSmaller) {
    using namespace zmt::appshare::remote;
    const UID bob{"bob", "zumi.com", "desk"};
    UID::SetMyself(bob);
    std::mutex lock;
    std::vector<mouse_press_t> presses;
    RemoteControlModel::Hooks h = QuietRemoteControlHooks(bob);
    h.net.sendProtobuf = [&](const std::vector<UID>&, const zmt::appshare::remotecontrol::proto::RemoteControlMessage& m,
                             bool) {
        Event e;
        if (FromProtobuf(m, e))
            if (const auto* p = std::get_if<mouse_press_t>(&e)) {
                std::lock_guard<std::mutex> g(lock);
                presses.push_back(*p);
            }
    };
    h.net.sendPack = [](const UID&, const std::shared_ptr<PackBuffer>&) {};
    auto model = RemoteControlModel::Create(alice, 1, h);
    model->Network().AddUser(alice);
    model->SetState(true, bob);  // alice gave bob the control
    OnQt([&] { window->SetRemoteControlModel(model); });
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            bool active = false;
            OnQt([&] { active = window->InputCaptureActive(); });
            return active;
        },
        10s));

    struct Step {
        const char* name;
        QSize frame;
        QPoint sharerPlace;  // where the click must land on the sharer's 1920 x 1080 screen
    };
    for (const Step& step : std::vector<Step>{{"full size", {1920, 1080}, {960, 540}},
                                              {"sent at two thirds", {1280, 720}, {960, 540}},
                                              {"sent at half, near a corner", {960, 540}, {1440, 810}}}) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(Receive(step.frame.width(), step.frame.height()));
        {
            std::lock_guard<std::mutex> g(lock);
            presses.clear();
        }
        OnQt([&] {
            const QRect picture = Picture();
            const QPoint at(picture.x() + (step.sharerPlace.x() * picture.width() + 1919) / 1920,
                            picture.y() + (step.sharerPlace.y() * picture.height() + 1079) / 1080);
            QTest::mousePress(window->Video(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(window->Video(), Qt::LeftButton, {}, at);
        });
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(presses.size(), 1u);
        // Within the width of one shown pixel of the picture.
        const double pixel = 1920.0 / 798.0 + 1;
        EXPECT_NEAR(presses[0].x, step.sharerPlace.x(), pixel);
        EXPECT_NEAR(presses[0].y, step.sharerPlace.y(), pixel);
    }
    OnQt([&] { window->SetRemoteControlModel(nullptr); });
    UID::SetMyself(UID());
}

}  // namespace

// Real decoded video into a video window: GStreamer's test bars through VP8 and back, in
// each buffer format, flipped and mirrored, must show the bars in their order and colours.
// Catches swapped red and blue, wrong flips and mirrors, and chroma planes read with the
// wrong stride. The pictures are kept as PNG artefacts.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <libyuv.h>

#include <QDir>
#include <cstdlib>
#include <string>

#include "MediaService/zumiVideoSample.h"
#include "Platform/WebRTC/Gst/GstSampleBuffer.h"
#include "../VideoWindowsTestSupport.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {

// One decoded frame of the SMPTE bars, 320 x 240, I420.
zrtc::scoped_refptr<zrtc::I420BufferInterface> DecodedBars() {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc pattern=smpte num-buffers=1 ! video/x-raw,format=I420,width=320,height=240 ! "
        "vp8enc deadline=1 target-bitrate=2000000 ! vp8dec ! video/x-raw,format=I420 ! appsink name=sink sync=false",
        &error);
    if (!pipeline) {
        ADD_FAILURE() << (error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return nullptr;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    zrtc::scoped_refptr<zrtc::I420BufferInterface> frame = zrtc::gstmedia::WrapI420Sample(sample);
    if (sample) gst_sample_unref(sample);  // the frame keeps its own reference
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frame;
}

// The frame in the layout of one buffer format, as a sample over memory the case owns.
struct FormatCase {
    const char* name;
    EColorFormat colorSpace;
};

struct FormattedSample {
    FormattedSample(const zrtc::I420BufferInterface& f, EColorFormat colorSpace) {
        const int w = f.width(), h = f.height();
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = w;
        format.Height = h;
        format.ColorSpace = colorSpace;
        switch (colorSpace) {
            case IYUV:
                // The decoder's own planes, no copy.
                sample.SetData({const_cast<uint8_t*>(f.DataY()), const_cast<uint8_t*>(f.DataU()),
                                const_cast<uint8_t*>(f.DataV())},
                               {f.StrideY() * h, f.StrideU() * f.ChromaHeight(), f.StrideV() * f.ChromaHeight()},
                               {f.StrideY(), f.StrideU(), f.StrideV()});
                break;
            case I444: {
                // Padded rows, so that a stride taken from the width would read the wrong rows.
                const int stride = w + 16;
                memory.assign(static_cast<size_t>(stride) * h * 3, 0);
                uint8_t* y = memory.data();
                uint8_t* u = y + stride * h;
                uint8_t* v = u + stride * h;
                libyuv::I420ToI444(f.DataY(), f.StrideY(), f.DataU(), f.StrideU(), f.DataV(), f.StrideV(), y, stride,
                                   u, stride, v, stride, w, h);
                sample.SetData({y, u, v}, {stride * h, stride * h, stride * h}, {stride, stride, stride});
                break;
            }
            case RGB24: {
                const int stride = (w * 3 + 3) & ~3;
                memory.assign(static_cast<size_t>(stride) * h, 0);
                libyuv::I420ToRGB24(f.DataY(), f.StrideY(), f.DataU(), f.StrideU(), f.DataV(), f.StrideV(),
                                    memory.data(), stride, w, h);
                sample.SetData({memory.data()}, {stride * h}, {stride});
                break;
            }
            default: {
                const int stride = w * 4;
                memory.assign(static_cast<size_t>(stride) * h, 0);
                libyuv::I420ToARGB(f.DataY(), f.StrideY(), f.DataU(), f.StrideU(), f.DataV(), f.StrideV(),
                                   memory.data(), stride, w, h);
                sample.SetData({memory.data()}, {stride * h}, {stride});
                break;
            }
        }
    }
    std::vector<uint8_t> memory;
    ZumiVideoSample sample;
};

// The seven full bars of the top part, left to right.
const QColor kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40 &&
           std::abs(a.blue() - b.blue()) <= 40;
}

std::string Describe(QColor c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

using VideoFrameRoad = VideoWindowFixture;

TEST_F(VideoFrameRoad, BarsKeepOrderAndColoursInEveryFormatFlipAndMirror) {
    const auto decoded = DecodedBars();
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width(), 320);
    const FormatCase formats[] = {{"i420", IYUV}, {"i444", I444}, {"rgb24", RGB24}, {"bgra", BGRA}};
    const char* artefacts = std::getenv("TEST_ARTEFACT_DIR");
    const QDir dir(artefacts && *artefacts ? QString::fromLocal8Bit(artefacts) : QDir::currentPath());

    // 400 x 300: the frame is scaled on its way into the picture, as in a real window.
    const int id = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    ASSERT_NE(id, -1);
    OnQt([&] {
        Window(id)->show();
        Window(id)->Canvas()->SetBorderColor("");
    });
    int round = 0;
    for (const FormatCase& format : formats) {
        for (const bool flip : {false, true}) {
            for (const bool mirror : {false, true}) {
                const std::string name = std::string(format.name) + (flip ? "_flip" : "") + (mirror ? "_mirror" : "");
                SCOPED_TRACE(name);
                FormattedSample formatted(*decoded, format.colorSpace);
                formatted.sample.BottomUp = flip;
                // Each round starts from an empty canvas, so the picture waited for is this one.
                OnQt([&] { Window(id)->Canvas()->GetVideoBuffer()->Clear(); });
                DrawVideoSampleToWindow(id, formatted.sample, mirror);
                ++round;
                QImage picture;
                ASSERT_TRUE(WaitOnQt([&] {
                    VideoRenderWidget* canvas = Window(id)->Canvas();
                    if (canvas->VideoSize() != QSize(320, 240)) {
                        canvas->repaint();
                        return false;
                    }
                    picture = canvas->grab().toImage();
                    return true;
                }));
                picture.save(dir.filePath(QString::fromStdString("video_frame_road_" + name + ".png")), "PNG");
                ASSERT_EQ(picture.size(), QSize(400, 300) * picture.devicePixelRatio());
                // The bars fill the top two thirds; flipped they fill the bottom two thirds.
                const int y = static_cast<int>(picture.height() * (flip ? 0.85 : 0.15));
                for (int bar = 0; bar < 7; ++bar) {
                    const int x = static_cast<int>((bar + 0.5) * picture.width() / 7);
                    const QColor expected = kBars[mirror ? 6 - bar : bar];
                    const QColor seen = picture.pixelColor(x, y);
                    EXPECT_TRUE(Near(seen, expected)) << "bar " << bar << " at " << x << "," << y << ": saw "
                                                      << Describe(seen) << ", expected " << Describe(expected);
                }
            }
        }
    }
    EXPECT_EQ(round, 16);
    OnQt([&] { delete Window(id); });
}

}  // namespace

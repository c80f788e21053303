// Video samples: plane layouts, the conversions checked against GStreamer's videoconvert on
// one test-pattern frame, scaling, and sources whose planes are shorter than their format.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "MediaService/zumiVideoSample.h"
#include "support/GLibQuarkTable.h"

namespace {

// 75 % bars, 8 px each, and bar rows on even lines: every 2x2 block is one colour, so chroma
// siting and resampling choices cannot tell two converters apart, and no colour clips.
constexpr int kW = 56, kH = 48;

std::vector<uint8_t> GstRun(const std::string& pipeline, const std::vector<uint8_t>* input = nullptr,
                            const std::string& inputCaps = {}) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(pipeline.c_str(), &error);
    if (!p) {
        ADD_FAILURE() << (error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return {};
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PLAYING);
    if (input) {
        GstElement* src = gst_bin_get_by_name(GST_BIN(p), "in");
        GstCaps* caps = gst_caps_from_string(inputCaps.c_str());
        g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        GstBuffer* b = gst_buffer_new_allocate(nullptr, input->size(), nullptr);
        gst_buffer_fill(b, 0, input->data(), input->size());
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        gst_object_unref(src);
    }
    std::vector<uint8_t> out;
    if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer* b = gst_sample_get_buffer(s);
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            out.assign(map.data, map.data + map.size);
            gst_buffer_unmap(b, &map);
        }
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    return out;
}

// YUV as BT.601 limited range, the coefficients the capture side converts with; RGB as sRGB.
std::string Caps(const char* format, int w = kW, int h = kH) {
    const std::string f = format;
    const bool rgb = f == "BGR" || f == "BGRA" || f == "RGBA";
    return "video/x-raw,format=" + f + ",width=" + std::to_string(w) + ",height=" + std::to_string(h) +
           ",framerate=30/1" + (rgb ? ",colorimetry=sRGB" : ",colorimetry=bt601");
}

std::vector<uint8_t> Pattern(const char* format) {
    return GstRun("videotestsrc num-buffers=1 pattern=smpte75 ! " + Caps(format) + " ! appsink name=out");
}

std::vector<uint8_t> Convert(const std::vector<uint8_t>& frame, const char* from, const char* to) {
    return GstRun("appsrc name=in ! videoconvert dither=none chroma-resampler=nearest ! " + Caps(to) +
                      " ! appsink name=out",
                  &frame, Caps(from));
}

struct Format {
    const char* gst;
    EColorFormat ours;
};

// A sample over a frame as GStreamer lays it out (rows of 4-byte multiples, planes back to back).
struct Frame {
    std::vector<uint8_t> bytes;
    ZumiVideoSample sample;
    Frame(const char* gst, EColorFormat cs) : bytes(Pattern(gst)) {
        auto* f = sample.VideoFormat();
        f->Width = kW;
        f->Height = kH;
        f->ColorSpace = cs;
        sample.SetPlanes(ZumiVideoSample::GeneratePlaneInfo(bytes.data(), static_cast<int32_t>(bytes.size()), cs, kW, kH));
    }
};

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > worst) {
            worst = std::abs(int(a[i]) - int(b[i]));
            at = i;
        }
    (void)at;
    return worst;
}

// The same, over the pixels two or more away from a bar's side and from the rows where the
// pattern's sections meet: converters may blend chroma across an edge in their own way.
int MaxDiffInsideBars(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytesPerPixel) {
    if (a.size() != b.size() || a.size() != static_cast<size_t>(kW * kH * bytesPerPixel)) return 256;
    int worst = 0;
    for (int y = 0; y < kH * 2 / 3 - 2; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x % 8 < 2 || x % 8 > 5) continue;
            for (int c = 0; c < bytesPerPixel; ++c) {
                const size_t i = (static_cast<size_t>(y) * kW + x) * bytesPerPixel + c;
                worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
            }
        }
    return worst;
}

// Y, U and V of a pixel of a frame as GStreamer lays it out.
struct Yuv {
    int y, u, v;
};
Yuv YuvAt(const std::vector<uint8_t>& f, const std::string& format, int x, int y) {
    if (format == "YUY2" || format == "UYVY") {
        const uint8_t* pair = f.data() + y * kW * 2 + (x / 2) * 4;
        return format == "YUY2" ? Yuv{pair[x % 2 ? 2 : 0], pair[1], pair[3]} : Yuv{pair[x % 2 ? 3 : 1], pair[0], pair[2]};
    }
    const uint8_t* first = f.data() + kW * kH;
    const uint8_t* second = first + kW / 2 * kH / 2;
    const int c = (y / 2) * (kW / 2) + x / 2;
    const int luma = f[y * kW + x];
    return format == "I420" ? Yuv{luma, first[c], second[c]} : Yuv{luma, second[c], first[c]};
}

// BT.601 limited range, in double precision: what an exact converter gives.
std::vector<uint8_t> ExactRgb(const std::vector<uint8_t>& frame, const std::string& format, int bytesPerPixel) {
    std::vector<uint8_t> out(kW * kH * bytesPerPixel, 255);
    auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Yuv p = YuvAt(frame, format, x, y);
            const double l = 1.164383 * (p.y - 16);
            uint8_t* o = out.data() + (y * kW + x) * bytesPerPixel;
            o[0] = clamp(l + 2.017232 * (p.u - 128));
            o[1] = clamp(l - 0.391762 * (p.u - 128) - 0.812968 * (p.v - 128));
            o[2] = clamp(l + 1.596027 * (p.v - 128));
        }
    return out;
}

TEST(VideoSample, ConversionsAgreeWithVideoconvert) {
    // From YUV: within 2 of the exact values and within 4 of videoconvert, whose integer path
    // is itself up to 3 off the exact values on these bars.
    const Format toBGRA[] = {{"BGR", RGB24}, {"YUY2", YUY2}, {"UYVY", UYVY}, {"I420", IYUV}, {"YV12", YV12}};
    for (const auto& f : toBGRA) {
        Frame in(f.gst, f.ours);
        ASSERT_FALSE(in.bytes.empty()) << f.gst;
        std::vector<uint8_t> ours(kW * kH * 4, 0);
        in.sample.ConvertToBGRA(ours.data(), kW * 4);
        const bool yuv = f.ours != RGB24;
        EXPECT_LE(MaxDiffInsideBars(ours, Convert(in.bytes, f.gst, "BGRA"), 4), yuv ? 4 : 0) << f.gst << " to BGRA";
        if (yuv) {
            EXPECT_LE(MaxDiffInsideBars(ours, ExactRgb(in.bytes, f.gst, 4), 4), 2) << f.gst << " to BGRA";
        }
    }
    const Format toBGR[] = {{"BGRA", BGRA}, {"RGBA", RGBA}, {"YUY2", YUY2}, {"UYVY", UYVY}, {"I420", IYUV}, {"YV12", YV12}};
    for (const auto& f : toBGR) {
        Frame in(f.gst, f.ours);
        std::vector<uint8_t> ours(kW * kH * 3, 0);  // 168-byte rows: already a multiple of 4
        in.sample.ConvertToBGR(ours.data(), kW * 3);
        const bool yuv = f.ours != BGRA && f.ours != RGBA;
        EXPECT_LE(MaxDiffInsideBars(ours, Convert(in.bytes, f.gst, "BGR"), 3), yuv ? 4 : 0) << f.gst << " to BGR";
        if (yuv) {
            EXPECT_LE(MaxDiffInsideBars(ours, ExactRgb(in.bytes, f.gst, 3), 3), 2) << f.gst << " to BGR";
        }
    }
    // The YUV ones are a camera's own formats, taken to I420 with no RGB between.
    const Format toI420[] = {{"BGR", RGB24}, {"BGRA", BGRA}, {"RGBA", RGBA}, {"YUY2", YUY2},
                             {"UYVY", UYVY},  {"I420", IYUV}, {"YV12", YV12}};
    for (const auto& f : toI420) {
        Frame in(f.gst, f.ours);
        std::vector<uint8_t> ours(kW * kH * 3 / 2, 0);
        in.sample.ConvertToIYUV(ZumiVideoSample::GeneratePlaneInfo(ours.data(), 0, IYUV, kW, kH));
        EXPECT_LE(MaxDiff(ours, Convert(in.bytes, f.gst, "I420")), 2) << f.gst << " to I420";
    }
}

TEST(VideoSample, StridesAndPlaneLayouts) {
    std::vector<int32_t> rgb;
    for (int w = 1; w <= 5; ++w) rgb.push_back(ZumiVideoFormat::ComputeStrides(w, RGB24)[0]);
    EXPECT_EQ(rgb, (std::vector<int32_t>{4, 8, 12, 12, 16}));
    EXPECT_EQ(ZumiVideoFormat::ComputeStrides(640, RGB24), std::vector<int32_t>{1920});
    EXPECT_EQ(ZumiVideoFormat::ComputeStrides(5, IYUV), (std::vector<int32_t>{5, 3, 3}));
    EXPECT_THROW(ZumiVideoFormat::ComputeStrides(5, 8), std::logic_error);
    ZumiAppshareFormat screen;
    screen.Width = 3;
    EXPECT_EQ(screen.GetStrides(RGB565), std::vector<int32_t>{8});
    EXPECT_EQ(screen.GetStrides(IYUV), (std::vector<int32_t>{3, 2, 2}));

    uint8_t buffer[64];
    const auto planes = ZumiVideoSample::GeneratePlaneInfo(buffer, 0, IYUV, 4, 5);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0].Data, buffer);
    EXPECT_EQ(planes[0].Size, 20);
    EXPECT_EQ(planes[1].Data, buffer + 20);
    EXPECT_EQ(planes[1].Size, 6);
    EXPECT_EQ(planes[2].Data, buffer + 26);
    EXPECT_EQ(planes[2].Size, 6);

    ZumiVideoSample s;
    s.SetPlanes({{buffer, 10, 0}, {buffer + 10, 5, 0}, {buffer + 40, 5, 0}});
    EXPECT_EQ(s.ContiguousSize(), 15);
    s.SetData({buffer, buffer, buffer}, {1, 1, 1}, {1, 1});
    EXPECT_EQ(s.Planes.size(), 3u) << "inconsistent lists keep the planes";
    EXPECT_EQ(s.Planes[2].Data, buffer + 40);

    ZumiAppshareSample screenSample;
    EXPECT_TRUE(screenSample.BottomUp);
    ZumiVideoSample copy(screenSample);
    EXPECT_FALSE(copy.BottomUp);
    EXPECT_EQ(copy.Format, screenSample.Format);
}

TEST(VideoSample, ScalingAndTheViewsOfPlanarImages) {
    Frame in("I420", IYUV);
    const cv::Mat whole = GetCVMat(in.sample);
    EXPECT_EQ(whole.rows, kH * 3 / 2);
    EXPECT_EQ(whole.channels(), 1);
    EXPECT_EQ(whole.data, in.bytes.data()) << "a view, not a copy";

    std::vector<uint8_t> half(kW / 2 * kH / 2 * 3 / 2, 0);
    in.sample.Resize(kW / 2, kH / 2, ZumiVideoSample::GeneratePlaneInfo(half.data(), 0, IYUV, kW / 2, kH / 2));
    const auto expected = GstRun("videotestsrc num-buffers=1 pattern=smpte75 ! " + Caps("I420") +
                                 " ! videoscale method=nearest-neighbour ! " + Caps("I420", kW / 2, kH / 2) +
                                 " ! appsink name=out");
    // The luma of the 8 px bars (the top two thirds) halved: box filtering and nearest
    // neighbour agree there.
    const size_t bars = kW / 2 * (kH / 2 * 2 / 3);
    ASSERT_GE(expected.size(), bars);
    EXPECT_LE(MaxDiff(std::vector<uint8_t>(half.begin(), half.begin() + bars),
                      std::vector<uint8_t>(expected.begin(), expected.begin() + bars)),
              2);

    // Packed 4:2:2 is never scaled: the destination stays as it was.
    Frame yuy2("YUY2", YUY2);
    std::vector<uint8_t> dst(kW * kH * 2, 7);
    yuy2.sample.Resize(kW / 2, kH / 2, {{dst.data(), static_cast<int32_t>(dst.size()), kW}});
    EXPECT_EQ(dst, std::vector<uint8_t>(kW * kH * 2, 7));

    // RGB24 into a plane one byte short of its rows.
    Frame bgr("BGR", RGB24);
    const int32_t stride = ZumiVideoFormat::ComputeStrides(kW / 2, RGB24)[0];
    std::vector<uint8_t> small(stride * kH / 2, 7);
    bgr.sample.Resize(kW / 2, kH / 2, {{small.data(), stride * kH / 2 - 1, stride}});
    EXPECT_EQ(small, std::vector<uint8_t>(stride * kH / 2, 7));
}

TEST(VideoSample, SourcesShorterThanTheirFormatAreRefusedUnread) {
    // Each case: a plane list that does not hold the image its format says; no conversion
    // may read past it (the sanitizer build would flag a read) or write anything.
    struct Case {
        const char* name;
        EColorFormat cs;
        std::vector<int32_t> sizes;  // bytes given per plane
    } cases[] = {
        {"BGRA one row short", BGRA, {kW * 4 * (kH - 1)}},
        {"YUY2 half", YUY2, {kW * kH}},
        {"I420 chroma short", IYUV, {kW * kH, kW * kH / 4 - 1, kW * kH / 4}},
        {"YV12 luma short", YV12, {kW * kH - 1, kW * kH / 4, kW * kH / 4}},
        {"RGB24 empty", RGB24, {0}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<uint8_t>> memory;
        std::vector<PlaneInfo> planes;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            memory.emplace_back(c.sizes[i] ? c.sizes[i] : 1, 100);
            const int32_t stride = ZumiVideoFormat::ComputeStrides(kW, c.cs)[i];
            planes.push_back({memory.back().data(), c.sizes[i], stride});
        }
        ZumiVideoSample s;
        s.VideoFormat()->Width = kW;
        s.VideoFormat()->Height = kH;
        s.VideoFormat()->ColorSpace = c.cs;
        s.SetPlanes(planes);
        std::vector<uint8_t> out(kW * kH * 4, 7);
        s.ConvertToBGRA(out.data(), kW * 4);
        s.ConvertToBGR(out.data(), kW * 3);
        std::vector<uint8_t> i420(kW * kH * 3 / 2, 7);
        s.ConvertToIYUV(ZumiVideoSample::GeneratePlaneInfo(i420.data(), 0, IYUV, kW, kH));
        EXPECT_EQ(out, std::vector<uint8_t>(kW * kH * 4, 7)) << c.name;
        EXPECT_EQ(i420, std::vector<uint8_t>(kW * kH * 3 / 2, 7)) << c.name;
    }
}

}  // namespace

// GLib's first quark table is dropped, not freed, once GStreamer has made enough quarks.
static const bool kGLibQuarkTableKept = zumi_test::KeepGLibQuarkTable();

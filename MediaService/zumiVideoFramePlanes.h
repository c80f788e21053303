#pragma once
// A decoded sample as a video window's buffer takes it, and the sample drawn into a window.
// Inline: whoever draws already links both the samples and the UI road.
#include <utility>

#include "MediaService/zumiVideoSample.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

// Pure: the buffer's view of a sample; false when it has no size or an unknown layout.
// Only the sample's plain fields are read, so the sanitizer's type check asks for no type
// information of the sample's library.
__attribute__((no_sanitize("vptr"))) inline bool VideoFramePlanesOf(const ZumiVideoSample& sample, bool mirror,
                                                                    zumiUI::VideoFramePlanes* out) {
    const auto* format = static_cast<const ZumiVideoFormat*>(sample.Format);
    if (!format || format->Width == 0 || format->Height == 0) return false;
    zumiUI::VideoFramePlanes frame;
    frame.width = format->Width;
    frame.height = format->Height;
    switch (format->ColorSpace) {
        case RGB24: frame.format = 1; break;
        case BGRA: frame.format = 0; break;
        case IYUV: frame.format = 2; break;
        case I444: frame.format = 3; break;
        default: return false;
    }
    if (frame.format <= 1) {
        // Packed pixels: the first chunk alone.
        frame.planes.push_back(sample.Planes.empty() ? nullptr : sample.Planes[0].Data);
        frame.strides.push_back(sample.Planes.empty() ? 0 : sample.Planes[0].Stride);
    } else {
        for (const PlaneInfo& plane : sample.Planes) {
            frame.planes.push_back(plane.Data);
            frame.strides.push_back(plane.Stride);
        }
    }
    frame.flags = (sample.BottomUp ? 0x1 : 0) | (mirror ? 0x2 : 0);
    *out = std::move(frame);
    return true;
}

// The renderer's thread, once per decoded frame; never waits for the Qt thread.
inline void DrawVideoSampleToWindow(int windowId, const ZumiVideoSample& sample, bool mirror) {
    zumiUI::VideoFramePlanes frame;
    if (VideoFramePlanesOf(sample, mirror, &frame)) zumiUI::DrawVideoFrame(windowId, frame);
}

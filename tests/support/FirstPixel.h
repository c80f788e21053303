#pragma once
// The colour of a picture's first pixel as blue, green, red and a fourth byte, whether the
// picture is packed BGRA (its own four bytes) or I420, as a camera hands its YUV frames on
// (BT.601 studio range, the fourth byte 255): for tests that tell a pattern by its colour.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "MediaService/zumiVideoSample.h"

namespace zumi_test {

inline void FirstPixelBgra(const ZumiVideoSample& s, uint8_t out[4]) {
    const auto* f = s.VideoFormat();
    if (f && f->ColorSpace == IYUV && s.Planes.size() == 3 && s.Planes[0].Data && s.Planes[1].Data &&
        s.Planes[2].Data) {
        const double y = 1.164 * (s.Planes[0].Data[0] - 16), u = s.Planes[1].Data[0] - 128.0,
                     v = s.Planes[2].Data[0] - 128.0;
        const double bgr[3] = {y + 2.017 * u, y - 0.392 * u - 0.813 * v, y + 1.596 * v};
        for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::clamp(bgr[i], 0.0, 255.0));
        out[3] = 255;
    } else if (!s.Planes.empty() && s.Planes[0].Data) {
        std::memcpy(out, s.Planes[0].Data, 4);
    }
}

}  // namespace zumi_test

#include "ApplicationLayer/AppShare/SharerCursorCapture.h"

#include <cmath>
#include <limits>
#include <set>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"

namespace zmt::appshare::annotation {

namespace {

// Cursor packs go as positions do: the newest matters, a lost one is not sent again.
constexpr int kCursorSendClass = 4;

int32_t Truncated(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

SharerCursorCapture::SharerCursorCapture(uint8_t feedIndex, Links links) : feedIndex_(feedIndex), links_(std::move(links)) {}

bool SharerCursorCapture::Step() {
    float x = lastX_, y = lastY_;
    int32_t state = 0;
    float lx = 0, ly = 0;
    if (links_.locate && links_.locate(lx, ly)) {
        x = lx;
        y = ly;
        state = 1;
    }
    // A NaN never equals itself: it counts as a change.
    if (x == lastX_ && y == lastY_ && state == lastState_) return false;
    std::set<UID> legacy;
    for (const UID& v : links_.viewers())
        if (!links_.capable(v)) legacy.insert(v);
    if (!legacy.empty()) {
        AppSharePack::CursorPos pack;
        pack.entries.push_back({feedIndex_, Truncated(x), Truncated(y), state});
        auto buffer = MakePackBuffer();
        buffer->SetSendClass(kCursorSendClass);
        ZumiPackData::WriteTo(pack, buffer);
        for (const UID& v : legacy) links_.sendPack(v, buffer);
    }
    lastX_ = x;
    lastY_ = y;
    lastState_ = state;
    proto::CursorInfo info;
    info.set_x(x);
    info.set_y(y);
    info.set_state(static_cast<uint32_t>(state));
    links_.sendCursorInfo(info);
    return true;
}

}  // namespace zmt::appshare::annotation

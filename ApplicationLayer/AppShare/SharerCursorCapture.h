#pragma once
// The sharer's pointer for the viewers: sampled 30 times a second by the share's annotation
// model, sent when it moved, entered or left the shared area; to every viewer as CursorInfo,
// and as the channel-43 CursorPos pack to viewers that take no protobuf.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class PackBuffer;

namespace zmt::appshare::annotation::proto {
class CursorInfo;
}

namespace zmt::appshare::annotation {

class SharerCursorCapture {
public:
    static constexpr int kPeriodMs = 33;  // 1000 / 30, truncated
    struct Links {
        // (x, y) over the shared area; false when the pointer is elsewhere or unknown.
        std::function<bool(float&, float&)> locate;
        std::function<std::vector<UID>()> viewers;
        std::function<bool(const UID&)> capable;  // takes protobuf (equipment flag 0x800)
        std::function<void(const UID&, const std::shared_ptr<PackBuffer>&)> sendPack;
        std::function<void(const proto::CursorInfo&)> sendCursorInfo;
    };
    SharerCursorCapture(uint8_t feedIndex, Links links);

    // One sample; true when it was sent. A pointer that left keeps its last place, state 0.
    bool Step();

private:
    uint8_t feedIndex_;
    Links links_;
    float lastX_ = 0, lastY_ = 0;
    int32_t lastState_ = 0;
};

}  // namespace zmt::appshare::annotation

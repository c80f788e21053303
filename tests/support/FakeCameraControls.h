#pragma once
// A camera driver's pan, tilt and zoom controls as a table, in place of the ioctls: what it
// has, the ranges, where it stands, and every value set.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/V4L2CameraControl.h"

namespace zumi_test {

struct FakeControl {
    zplat::v4l2::ControlRange range;
    int32_t value = 0;
};

// A driver with the given controls; a value outside a control's range is refused, every
// other set is recorded.
class FakeControlDevice : public zplat::v4l2::ControlDevice {
public:
    FakeControlDevice(std::map<uint32_t, FakeControl>& controls, std::vector<std::pair<uint32_t, int32_t>>& sets)
        : controls_(controls), sets_(sets) {}
    std::optional<zplat::v4l2::ControlRange> Query(uint32_t id) override {
        const auto it = controls_.find(id);
        return it == controls_.end() ? std::nullopt : std::optional(it->second.range);
    }
    std::optional<int32_t> Get(uint32_t id) override {
        const auto it = controls_.find(id);
        return it == controls_.end() ? std::nullopt : std::optional(it->second.value);
    }
    bool Set(uint32_t id, int32_t value) override {
        const auto it = controls_.find(id);
        if (it == controls_.end() || value < it->second.range.minimum || value > it->second.range.maximum) return false;
        it->second.value = value;
        sets_.emplace_back(id, value);
        return true;
    }

private:
    std::map<uint32_t, FakeControl>& controls_;
    std::vector<std::pair<uint32_t, int32_t>>& sets_;
};

}  // namespace zumi_test

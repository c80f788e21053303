#pragma once
// One connected camera as the camera services and the AV windows list it.
#include <string>

struct CameraInfo_t {
    std::string name;      // shown to the user
    std::string deviceId;  // the stable device key
    bool operator==(const CameraInfo_t&) const = default;
};

#pragma once
// Picks, builds and starts the pan-tilt-zoom control of one camera by its USB vendor id; an
// empty result means the camera has none.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MediaService/Inputs/zumiCameraControlUVC.h"

using CameraControlDeviceOpener = std::function<std::unique_ptr<zplat::v4l2::ControlDevice>(const std::string&)>;

// The USB ids of the camera behind `devicePath` (a /dev node or a link to one), from
// `root`/sys/class/video4linux/<node>/device/../idVendor and idProduct; empty without them.
ZumiCameraControlUVC::UsbIds CameraUsbIds(const std::string& devicePath, const std::string& root = "");

// The raw USB descriptors of that camera (the device's sysfs "descriptors"); empty without.
std::vector<uint8_t> CameraUsbDescriptors(const std::string& devicePath, const std::string& root = "");

// `open` stands in for opening the device's controls (null: the device itself); `root` for
// the machine's file tree.
std::shared_ptr<ZumiCameraControl> CreateCameraControl(const std::string& devicePath,
                                                       const CameraControlDeviceOpener& open = nullptr,
                                                       const std::string& root = "");

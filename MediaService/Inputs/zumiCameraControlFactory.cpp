#include "MediaService/Inputs/zumiCameraControlFactory.h"

#include <strings.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "MediaService/Inputs/zumiCameraControlLogitech.h"
#include "Tools/Debug/zumiLog.h"

namespace {

std::string ReadId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string id;
    if (!(in >> id)) return {};
    return id.substr(0, 4);
}

// The path as a node name ("video0"): links followed, within `root` for a recorded tree.
std::string NodeName(const std::string& devicePath, const std::string& root) {
    std::error_code ec;
    std::filesystem::path p = root.empty() ? std::filesystem::path(devicePath) : std::filesystem::path(root + devicePath);
    for (int hops = 0; hops < 8 && std::filesystem::is_symlink(p, ec); ++hops) {
        const auto to = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? std::filesystem::path(root + to.string()) : p.parent_path() / to;
    }
    return p.lexically_normal().filename().string();
}

// The USB device's directory: the video node's device is its interface, whose parent holds
// the device's files.
std::filesystem::path UsbDeviceDir(const std::string& devicePath, const std::string& root) {
    const std::string node = NodeName(devicePath, root);
    if (node.empty()) return {};
    return std::filesystem::path(root + "/sys/class/video4linux") / node / "device" / "..";
}

}  // namespace

std::vector<uint8_t> CameraUsbDescriptors(const std::string& devicePath, const std::string& root) {
    const auto dir = UsbDeviceDir(devicePath, root);
    if (dir.empty()) return {};
    std::ifstream in(dir / "descriptors", std::ios::binary);
    // A USB configuration is at most 64 KiB of descriptors.
    std::vector<uint8_t> bytes(70000);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

ZumiCameraControlUVC::UsbIds CameraUsbIds(const std::string& devicePath, const std::string& root) {
    const auto usb = UsbDeviceDir(devicePath, root);
    if (usb.empty()) return {};
    return {ReadId(usb / "idVendor"), ReadId(usb / "idProduct")};
}

std::shared_ptr<ZumiCameraControl> CreateCameraControl(const std::string& devicePath,
                                                       const CameraControlDeviceOpener& open, const std::string& root) {
    auto device = open ? open(devicePath) : zplat::v4l2::OpenControlDevice(devicePath);
    if (!device) return nullptr;
    const ZumiCameraControlUVC::UsbIds ids = CameraUsbIds(devicePath, root);
    const bool logitech = strcasecmp(ids.vendor.c_str(), "046d") == 0;
    if (!ids.vendor.empty()) zumiLog("CreateDSCameraControl checking vendor ID: " + ids.vendor, 2);
    if (logitech) zumiLog("CreateDSCameraControl:trying Logitech UVC camera control.", 2);
    if (logitech) {
        // Never tried as a plain UVC camera: a Logitech webcam that only zooms is no PTZ camera.
        auto control = ZumiCameraControl::Make<ZumiCameraControlLogitech>(std::move(device), ids,
                                                                          CameraUsbDescriptors(devicePath, root));
        if (!control->Initialize()) {
            zumiLog("CreateDSCameraControl: Not a supported PTZ Logitech camera.", 2);
            return nullptr;
        }
        zumiLog("CreateDSCameraControl: Using Logitech camera control.", 2);
        return control;
    }
    auto control = ZumiCameraControl::Make<ZumiCameraControlUVC>(std::move(device), ids);
    if (!control->Initialize()) {
        zumiLog("CreateDSCameraControl: Not using camera control", 2);
        return nullptr;
    }
    zumiLog("CreateDSCameraControl: Using UVC camera control.", 2);
    return control;
}

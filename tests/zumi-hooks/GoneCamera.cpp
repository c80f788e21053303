/*
 * Gives the video device service a backend that lists one camera and, whichever id is asked for,
 * opens an input reading the recorded tree. The service must already exist; without it a log line
 * is all that happens.
 */
#include "zumi-hooks/GoneCamera.h"

#include <map>
#include <memory>

#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/V4L2.h"
#include "Tools/Debug/zumiLog.h"

void InstallGoneCameraForTest(const std::string& tree) {
    auto devices = ZumiVideoDeviceService::Instance();
    if (!devices) {
        zumiLog("Test camera: no video device service to take the gone camera", 0);
        return;
    }
    // The tree's path is captured by value, since cameras are opened after this call returns.
    devices->SetBackend(
        [tree](const std::string&) -> std::shared_ptr<ZumiCameraInput> {
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(tree));
            input->SetDevice("/dev/v4l/by-id/usb-Nobody_Gone_Camera-video-index0");
            return input;
        },
        [] { return std::map<std::string, CameraInfo_t>{{"cam-gone", {"Gone camera", "cam-gone"}}}; });
    zumiLog("Test camera: every camera is gone", 2);
}

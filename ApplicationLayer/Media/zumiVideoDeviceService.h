#pragma once
// The cameras of this machine as the video feeds use them: one camera input per device id,
// made on first use, capturing exactly while it has sinks, and the pan-tilt-zoom control of
// each camera that has one, opened when the camera has started and kept until it goes.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MediaService/Inputs/zumiCameraInput.h"
#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"

class ZumiCameraControl;

class ZumiVideoDeviceService : public ZumiService<ZumiVideoDeviceService> {
public:
    // Makes the input of a device, already set to that device.
    using InputFactory = std::function<std::shared_ptr<ZumiCameraInput>(const std::string& deviceId)>;
    using CameraLister = std::function<std::map<std::string, CameraInfo_t>()>;

    ZumiVideoDeviceService();
    // Where inputs and the camera list come from (V4L2 by default); test-pattern cameras
    // in tests.
    void SetBackend(InputFactory factory, CameraLister lister);

    // Makes the device's input when missing and applies the quality and rate.
    void InitDevice(const std::string& deviceId, int quality, double fps);
    // The first sink starts the capture, the last one leaving stops it.
    void AddSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink);
    void RemoveSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink);
    void SetResolutionQuality(const std::string& deviceId, int quality);
    void SetFPS(const std::string& deviceId, double fps);
    // Restarts a camera whose start failed or whose device was lost (started, not running);
    // a running one only with force. One attempt per call.
    void AttemptRestartDevice(const std::string& deviceId, bool force = false);
    // The camera driver's own settings dialog: none on this system, told in one log line.
    void VideoDeviceSettingsOpen(const std::string& deviceId);
    // Whether the device's last start succeeded and it has not been lost since.
    bool IsDeviceRunning(const std::string& deviceId) { return IsCapturing(deviceId); }
    // How often the device's capture was started.
    int Starts(const std::string& deviceId);
    // How often a device's format was changed (each change of a running one restarts it).
    int Reconfigurations(const std::string& deviceId);

    // Pan, tilt and zoom. A camera's control is made once its capture has started (a camera
    // without one is asked again at its next start) and kept until the camera goes; each
    // control made is announced with the device id, on the thread that started the camera.
    // The signal is the process's, so its subscribers need not wait for this service.
    using CameraControlMaker = std::function<std::shared_ptr<ZumiCameraControl>(const std::string& deviceId)>;
    static EventSignal<std::string>& CameraControlCreated();
    // Where controls come from: the camera control factory on the device by default (null);
    // tests and the test build put tables of recorded cameras there. Controls already made
    // are dropped, and those of cameras that capture are made again.
    static void SetCameraControlMaker(CameraControlMaker maker);
    // The device's control; empty when it has none (yet).
    std::shared_ptr<ZumiCameraControl> GetCameraControl(const std::string& deviceId);
    // The camera went: its control goes with it (device ids compared without case).
    void ForgetCameraControl(const std::string& deviceId);

    std::shared_ptr<ZumiCameraInput> GetCameraInput(const std::string& deviceId);
    bool IsCapturing(const std::string& deviceId);
    // The connected cameras by device path (the /dev/v4l/by-id name). Never waits more than
    // 3 s: a slower listing answers an empty list and is logged. None while the web page's
    // "setLocalVideo" has switched the local video off.
    std::map<std::string, CameraInfo_t> Cameras();

    void OnStop() override;

private:
    struct Device {
        std::shared_ptr<ZumiCameraInput> input;
        std::set<ZumiMediaSinkInterface<ZumiVideoSample>*> sinks;
        bool capturing = false;
        int reconfigurations = 0;
        int starts = 0;
    };
    Device* FindOrCreate(const std::string& deviceId);
    // True when the change restarted a camera that now captures.
    bool Reconfigure(const std::string& deviceId, const ZumiMediaInput::Change& change);
    void p_Start(const std::string& deviceId, Device& d);
    // Makes the started camera's control when it has none; outside the service's lock (the
    // factory talks to the device and waits for the control's own thread).
    void OpenCameraControl(const std::string& deviceId);
    void DropCameraControls();

    std::recursive_mutex lock_;
    InputFactory factory_;
    CameraLister lister_;
    std::map<std::string, Device> devices_;
    std::map<std::string, std::shared_ptr<ZumiCameraControl>> controls_;
};

#include "ApplicationLayer/Media/zumiVideoDeviceService.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <vector>
#include <utility>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"

#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "MediaService/Inputs/zumiCameraControlFactory.h"
#include "Platform/V4L2.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {
std::mutex& DeviceControlMakerLock() {
    static std::mutex lock;
    return lock;
}
ZumiVideoDeviceService::CameraControlMaker& DeviceControlMakerSlot() {
    static ZumiVideoDeviceService::CameraControlMaker maker;
    return maker;
}
// Counts the maker's changes: a control made meanwhile with the old maker is not kept.
std::atomic<uint64_t>& DeviceControlMakerChanges() {
    static std::atomic<uint64_t> changes{0};
    return changes;
}
bool DeviceIdsMatch(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}
}  // namespace

EventSignal<std::string>& ZumiVideoDeviceService::CameraControlCreated() {
    static EventSignal<std::string> signal;
    return signal;
}

void ZumiVideoDeviceService::SetCameraControlMaker(CameraControlMaker maker) {
    {
        std::lock_guard<std::mutex> g(DeviceControlMakerLock());
        DeviceControlMakerSlot() = std::move(maker);
        ++DeviceControlMakerChanges();
    }
    auto self = Instance();
    if (!self) return;
    std::vector<std::string> capturing;
    std::map<std::string, std::shared_ptr<ZumiCameraControl>> gone;
    {
        std::lock_guard<std::recursive_mutex> g(self->lock_);
        gone.swap(self->controls_);
        for (const auto& [id, d] : self->devices_)
            if (d.capturing) capturing.push_back(id);
    }
    for (const std::string& id : capturing) self->OpenCameraControl(id);
}

std::shared_ptr<ZumiCameraControl> ZumiVideoDeviceService::GetCameraControl(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto it = controls_.find(deviceId);
    return it == controls_.end() ? nullptr : it->second;
}

void ZumiVideoDeviceService::ForgetCameraControl(const std::string& deviceId) {
    // Released after the lock: a control's end waits for its own thread.
    std::vector<std::shared_ptr<ZumiCameraControl>> gone;
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = controls_.begin(); it != controls_.end();)
        if (DeviceIdsMatch(it->first, deviceId)) {
            gone.push_back(std::move(it->second));
            it = controls_.erase(it);
        } else {
            ++it;
        }
}

void ZumiVideoDeviceService::OpenCameraControl(const std::string& deviceId) {
    CameraControlMaker maker;
    uint64_t changes;
    {
        std::lock_guard<std::mutex> g(DeviceControlMakerLock());
        maker = DeviceControlMakerSlot();
        changes = DeviceControlMakerChanges().load();
    }
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (controls_.count(deviceId)) return;
    }
    auto control = maker ? maker(deviceId) : CreateCameraControl(deviceId);
    if (!control) return;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (changes != DeviceControlMakerChanges().load() || controls_.count(deviceId)) return;
        // The camera may have stopped while its control was made.
        const auto device = devices_.find(deviceId);
        if (device == devices_.end() || !device->second.capturing) return;
        controls_[deviceId] = control;
    }
    zumiLog((ZumiFormat("ZumiVideoDeviceService: %1% has a camera control") % deviceId).str(), 2);
    CameraControlCreated().Emit(deviceId);
}

void ZumiVideoDeviceService::DropCameraControls() {
    std::map<std::string, std::shared_ptr<ZumiCameraControl>> gone;
    std::lock_guard<std::recursive_mutex> g(lock_);
    gone.swap(controls_);
}

ZumiVideoDeviceService::ZumiVideoDeviceService()
    : factory_([](const std::string& deviceId) -> std::shared_ptr<ZumiCameraInput> {
          // "-flip_camera": this machine's cameras store their pictures bottom row first.
          ZumiV4L2CameraInput::SetFlipCamera(ZumiRuntimeSettings::Instance().flipCamera.load());
          auto input = std::make_shared<ZumiV4L2CameraInput>();
          input->SetDevice(deviceId);
          return input;
      }),
      lister_([] {
          std::map<std::string, CameraInfo_t> out;
          std::map<std::string, std::string> list;
          auto source = ZumiV4L2CameraInput::MachineDevices();
          if (source && ZumiV4L2CameraInput::ListDevices(list, *source))
              for (const auto& [id, name] : list) out[id] = {name, id};
          return out;
      }) {}

void ZumiVideoDeviceService::SetBackend(InputFactory factory, CameraLister lister) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    factory_ = std::move(factory);
    lister_ = std::move(lister);
}

ZumiVideoDeviceService::Device* ZumiVideoDeviceService::FindOrCreate(const std::string& deviceId) {
    if (deviceId.empty()) return nullptr;
    auto it = devices_.find(deviceId);
    if (it != devices_.end()) return &it->second;
    auto input = factory_ ? factory_(deviceId) : nullptr;
    if (!input) return nullptr;
    return &devices_.emplace(deviceId, Device{std::move(input), {}}).first->second;
}

void ZumiVideoDeviceService::InitDevice(const std::string& deviceId, int quality, double fps) {
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        Device* d = FindOrCreate(deviceId);
        if (!d) return;
        if (!d->sinks.empty()) {
            // Another feed's consumers keep it running: change only what differs.
            started = Reconfigure(deviceId, ZumiCameraInput::SetResolutionChange(quality));
            started = Reconfigure(deviceId, ZumiCameraInput::SetFPSChange(float(fps))) || started;
        } else {
            d->input->SetResolutionQuality(quality);
            d->input->SetFPS(float(fps));
        }
    }
    if (started) OpenCameraControl(deviceId);
}

void ZumiVideoDeviceService::AddSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    if (!sink) return;
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        Device* d = FindOrCreate(deviceId);
        if (!d) return;
        if (!d->sinks.insert(sink).second) return;
        d->input->AddSink(sink);
        if (d->sinks.size() == 1) {
            p_Start(deviceId, *d);
            started = d->capturing;
        }
    }
    if (started) OpenCameraControl(deviceId);
}

void ZumiVideoDeviceService::p_Start(const std::string& deviceId, Device& d) {
    zumiLog((ZumiFormat("ZumiVideoDeviceService::OnStart(%1%): Starting input.") % deviceId).str(), 2);
    const auto error = d.input->Start();
    d.capturing = error == ZumiMediaInput::ErrorNone;
    ++d.starts;
    if (d.capturing)
        zumiLog((ZumiFormat("ZumiVideoDeviceService::OnStart(%1%): Video input started.") % deviceId).str(), 2);
    else
        zumiLog((ZumiFormat("ZumiVideoDeviceService::OnStart(%1%): Failed to start input.") % deviceId).str(), 2);
    // The local video capabilities follow each start attempt, successful or not.
    if (auto media = ZumiMediaManager::Instance()) media->UpdateVideoCapabilities();
}

void ZumiVideoDeviceService::RemoveSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    // Released after the lock: a control's end waits for its own thread.
    std::shared_ptr<ZumiCameraControl> gone;
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end() || !sink) return;
    Device& d = it->second;
    if (!d.sinks.erase(sink)) return;
    d.input->RemoveSink(sink);
    if (d.sinks.empty()) {
        // The last consumer gone, the camera is closed, not kept open and idle; its control
        // goes with it, so that no peer steers a camera the user has stopped sending.
        d.input->Release();
        d.capturing = false;
        if (const auto control = controls_.find(deviceId); control != controls_.end()) {
            gone = std::move(control->second);
            controls_.erase(control);
        }
        zumiLog((ZumiFormat("ZumiVideoDeviceService: %1% stopped") % deviceId).str(), 2);
    }
}

bool ZumiVideoDeviceService::Reconfigure(const std::string& deviceId, const ZumiMediaInput::Change& change) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return false;
    Device& d = it->second;
    // A camera that failed (busy in another program, unplugged and back) is built again on
    // any settings change, one that changes nothing included: picking a setting again is how
    // the user asks for another try.
    const bool failed = d.input->GetLastError() != ZumiMediaInput::ErrorNone || (!d.sinks.empty() && !d.capturing);
    if (!failed && !d.input->IsChangeNeeded(change)) return false;
    // The capture's format is fixed when its pipeline is built: a running one is released
    // and built again with the new settings.
    if (!d.sinks.empty()) d.input->Release();
    d.input->ApplyChange(change);
    ++d.reconfigurations;
    if (d.sinks.empty()) return false;
    p_Start(deviceId, d);
    return d.capturing;
}

// A camera that failed before may open now: its control is asked for once it does.
void ZumiVideoDeviceService::SetResolutionQuality(const std::string& deviceId, int quality) {
    if (Reconfigure(deviceId, ZumiCameraInput::SetResolutionChange(quality))) OpenCameraControl(deviceId);
}

void ZumiVideoDeviceService::SetFPS(const std::string& deviceId, double fps) {
    if (Reconfigure(deviceId, ZumiCameraInput::SetFPSChange(float(fps)))) OpenCameraControl(deviceId);
}

int ZumiVideoDeviceService::Reconfigurations(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it == devices_.end() ? 0 : it->second.reconfigurations;
}

void ZumiVideoDeviceService::AttemptRestartDevice(const std::string& deviceId, bool force) {
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = devices_.find(deviceId);
        if (it == devices_.end() || it->second.sinks.empty()) return;
        Device& d = it->second;
        const bool failed = !d.capturing || d.input->GetLastError() != ZumiMediaInput::ErrorNone;
        if (!failed && !force) return;
        d.input->Stop();
        p_Start(deviceId, d);
        started = d.capturing;
    }
    // A camera that comes back after it was unplugged lost its control with it, and one whose
    // first start failed never had one: either gets it now that it captures.
    if (started) OpenCameraControl(deviceId);
}

int ZumiVideoDeviceService::Starts(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it == devices_.end() ? 0 : it->second.starts;
}

void ZumiVideoDeviceService::VideoDeviceSettingsOpen(const std::string& deviceId) {
    zumiLog((ZumiFormat("ZumiVideoDeviceService::VideoDeviceSettingsOpen: %1% has no driver settings page on this "
                        "system") %
             deviceId)
                .str(),
            1);
}

std::shared_ptr<ZumiCameraInput> ZumiVideoDeviceService::GetCameraInput(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it == devices_.end() ? nullptr : it->second.input;
}

bool ZumiVideoDeviceService::IsCapturing(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it != devices_.end() && it->second.capturing;
}

std::map<std::string, CameraInfo_t> ZumiVideoDeviceService::Cameras() {
    CameraLister lister;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        lister = lister_;
    }
    if (!lister) return {};
    // The local video switched off by the hosting web page: no camera is offered at all.
    if (bool(ZumiRuntimeSettings::Instance().localVideoOff)) return {};
    // Listed on a worker: a device that hangs its queries costs the caller 3 s at most, and
    // the late answer is dropped with the promise.
    auto answer = std::make_shared<std::promise<std::map<std::string, CameraInfo_t>>>();
    auto future = answer->get_future();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiVideoDeviceService::Cameras")
        .submit([lister, answer] { answer->set_value(lister()); });
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        zumiLog("ZumiMediaManager::CamerasWin() took longer than 3 seconds", 1);
        return {};
    }
    auto cameras = future.get();
    zumiLog((ZumiFormat("ZumiMediaManager::Cameras() successful [%d]") % cameras.size()).str(), 2);
    return cameras;
}

void ZumiVideoDeviceService::OnStop() {
    std::map<std::string, Device> devices;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        devices.swap(devices_);
    }
    for (auto& [id, d] : devices) {
        if (!d.sinks.empty()) d.input->Stop();
        d.input->Uninitialize();
    }
    DropCameraControls();
}

#include "ApplicationLayer/Media/zumiVideoDeviceService.h"

#include <chrono>
#include <future>
#include <utility>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"

#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/V4L2.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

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
    std::lock_guard<std::recursive_mutex> g(lock_);
    Device* d = FindOrCreate(deviceId);
    if (!d) return;
    if (!d->sinks.empty()) {
        // Another feed's consumers keep it running: change only what differs.
        Reconfigure(deviceId, ZumiCameraInput::SetResolutionChange(quality));
        Reconfigure(deviceId, ZumiCameraInput::SetFPSChange(float(fps)));
        return;
    }
    d->input->SetResolutionQuality(quality);
    d->input->SetFPS(float(fps));
}

void ZumiVideoDeviceService::AddSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    if (!sink) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    Device* d = FindOrCreate(deviceId);
    if (!d) return;
    if (!d->sinks.insert(sink).second) return;
    d->input->AddSink(sink);
    if (d->sinks.size() == 1) p_Start(deviceId, *d);
}

void ZumiVideoDeviceService::p_Start(const std::string& deviceId, Device& d) {
    const auto error = d.input->Start();
    d.capturing = error == ZumiMediaInput::ErrorNone;
    ++d.starts;
    zumiLog((ZumiFormat("ZumiVideoDeviceService: %1% started (%2%)") % deviceId % int(error)).str(), 2);
    // The local video capabilities follow each start attempt, successful or not.
    if (auto media = ZumiMediaManager::Instance()) media->UpdateVideoCapabilities();
}

void ZumiVideoDeviceService::RemoveSink(const std::string& deviceId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end() || !sink) return;
    Device& d = it->second;
    if (!d.sinks.erase(sink)) return;
    d.input->RemoveSink(sink);
    if (d.sinks.empty()) {
        // The last consumer gone, the camera is closed, not kept open and idle.
        d.input->Release();
        d.capturing = false;
        zumiLog((ZumiFormat("ZumiVideoDeviceService: %1% stopped") % deviceId).str(), 2);
    }
}

void ZumiVideoDeviceService::Reconfigure(const std::string& deviceId, const ZumiMediaInput::Change& change) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end() || !it->second.input->IsChangeNeeded(change)) return;
    Device& d = it->second;
    // The capture's format is fixed when its pipeline is built: a running one is released
    // and built again with the new settings.
    if (!d.sinks.empty()) d.input->Release();
    d.input->ApplyChange(change);
    ++d.reconfigurations;
    if (!d.sinks.empty()) p_Start(deviceId, d);
}

void ZumiVideoDeviceService::SetResolutionQuality(const std::string& deviceId, int quality) {
    Reconfigure(deviceId, ZumiCameraInput::SetResolutionChange(quality));
}

void ZumiVideoDeviceService::SetFPS(const std::string& deviceId, double fps) {
    Reconfigure(deviceId, ZumiCameraInput::SetFPSChange(float(fps)));
}

int ZumiVideoDeviceService::Reconfigurations(const std::string& deviceId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it == devices_.end() ? 0 : it->second.reconfigurations;
}

void ZumiVideoDeviceService::AttemptRestartDevice(const std::string& deviceId, bool force) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end() || it->second.sinks.empty()) return;
    Device& d = it->second;
    const bool failed = !d.capturing || d.input->GetLastError() != ZumiMediaInput::ErrorNone;
    if (!failed && !force) return;
    d.input->Stop();
    p_Start(deviceId, d);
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
}

#pragma once
// Device settings of a test's own: a private folder holding the desktop user's and the
// account's settings files (and the key their secrets are sealed with), made the device
// settings lookups' sources for the life of the object.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "Platform/SecretBox.h"

namespace zumi_test {

class PrivateDeviceSettings {
public:
    PrivateDeviceSettings() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zumi-device-settings.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string());
        global = std::make_unique<ZumiConfig>((dir_ / "config.json").string(), runtime);
        user = std::make_unique<ZumiConfigUser>(
            runtime, [this] { return dir_.string(); }, [this] { return (dir_ / "env").string(); });
        sources_ = {&runtime.runtimeVideoSettings, &runtime.runtimeMicrophoneSettings, user.get(), global.get()};
        SetDeviceSettingsSourcesForTesting(&sources_);
    }
    ~PrivateDeviceSettings() {
        if (dir_.empty()) return;
        SetDeviceSettingsSourcesForTesting(nullptr);
        user.reset();
        global.reset();
        zplat::SetSecretKeyFileForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PrivateDeviceSettings(const PrivateDeviceSettings&) = delete;
    PrivateDeviceSettings& operator=(const PrivateDeviceSettings&) = delete;

    // False when the folder could not be made (nothing else is then set up).
    bool Ok() const { return !dir_.empty(); }
    const std::filesystem::path& Dir() const { return dir_; }

    ZumiRuntimeSettings runtime;
    std::unique_ptr<ZumiConfig> global;
    std::unique_ptr<ZumiConfigUser> user;

private:
    std::filesystem::path dir_;
    DeviceSettingsSources sources_{};
};

}  // namespace zumi_test

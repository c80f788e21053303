#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"

#include <exception>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/ZumiUtf.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

// An unreadable or overlong value counts as missing.
void ReadValue(const char* name, char* out, int size) {
    try {
        ReadClientRegistryString(name, out, size);
    } catch (const std::exception& e) {
        out[0] = '\0';
        zumiLog(std::string("LoadInstallSettings: ") + name + " is not used: " + e.what(), 0);
    }
}

// A drive root is no usable folder for saved files.
void ClearDriveRoot(char* path) {
    if (Utf8ICompare(path, "C:\\") == 0) path[0] = '\0';
}

}  // namespace

InstallSettings& GetInstallSettings() {
    static InstallSettings settings;
    return settings;
}

void LoadInstallSettings(InstallSettings& settings, ZumiRuntimeSettings& runtime) {
    settings = InstallSettings{};  // texts empty, flags at their starting values
    zumiLog("Start reading config from registry...", 2);

    char flag[1024];
    ReadValue("AutoUpdate", flag, sizeof flag);
    if (Utf8ICompare(flag, "N") == 0) settings.autoUpdate = false;
    ReadValue("AcceptEula", flag, sizeof flag);
    if (Utf8ICompare(flag, "Y") == 0) settings.acceptEula = true;
    ReadValue("URLHelp", settings.urlHelp, sizeof settings.urlHelp);
    ReadValue("RecordingPath", settings.recordingPath, sizeof settings.recordingPath);
    ClearDriveRoot(settings.recordingPath);
    ReadValue("FileTransferPath", settings.fileTransferPath, sizeof settings.fileTransferPath);
    ClearDriveRoot(settings.fileTransferPath);
    ReadValue("LogPath", settings.logPath, sizeof settings.logPath);
    ReadValue("UserSettingsPath", settings.userSettingsPath, sizeof settings.userSettingsPath);
    ReadValue("URLRegister", settings.urlRegister, sizeof settings.urlRegister);
    ReadValue("WATERMARK", flag, sizeof flag);
    settings.watermark = flag[0] != '\0';
    char webApi[260];
    ReadValue("WebApiBaseUrl", webApi, sizeof webApi);
    if (webApi[0]) runtime.webApiBaseUrl = std::string(webApi);
}

/*
 * Copies the installer's registry values into one process-wide record and hands the deployment's
 * keys to BuiltInSecrets. LoadInstallSettings starts from a cleared record and reads value by
 * value, so one bad value does not stop the rest. LoadInstallSecrets sets the default secrets and
 * registers the target through which a server parameter can replace the site token.
 */
#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"

#include <exception>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiUtf.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

// An unreadable or overlong value counts as missing.
void ReadValue(const char* name, char* out, int size) {
    try {
        ReadClientRegistryString(name, out, size);
    } catch (const std::exception& e) {
        // Callers reuse one buffer for several values, so after a failed read it must be emptied:
        // a "Y" read for "AcceptEula" would otherwise still be there when "WATERMARK" is tested.
        out[0] = '\0';
        zumiLog(std::string("LoadInstallSettings: ") + name + " is not used: " + e.what(), 0);
    }
}

// A drive root is no usable folder for saved files.
void ClearDriveRoot(char* path) {
    // The whole text must match, in either letter case: "c:\" is cleared, "C:\Rec" is kept.
    if (Utf8ICompare(path, "C:\\") == 0) path[0] = '\0';
}

}  // namespace

InstallSettings& GetInstallSettings() {
    // Construction on the first call is thread-safe by the language, but filling the record is
    // not, so loading has to finish before other threads read it.
    static InstallSettings settings;
    return settings;
}

void LoadInstallSettings(InstallSettings& settings, ZumiRuntimeSettings& runtime) {
    settings = InstallSettings{};  // texts empty, flags at their starting values
    zumiLog("Start reading config from registry...", 2);

    char flag[1024];
    ReadValue("AutoUpdate", flag, sizeof flag);
    // Only "N" or "n" turns this off; a missing value or any other text leaves it on. "AcceptEula"
    // below works the other way round and needs "Y" or "y".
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
    // Any text counts, even "N" or "0"; only an empty or missing value leaves it off.
    settings.watermark = flag[0] != '\0';
    ReadValue("NetworkCheckUrl", settings.networkCheckUrl, sizeof settings.networkCheckUrl);
    char webApi[260];
    ReadValue("WebApiBaseUrl", webApi, sizeof webApi);
    // Without a value the runtime settings keep the address they already have.
    if (webApi[0]) runtime.webApiBaseUrl = std::string(webApi);
}

void LoadInstallSecrets() {
    using Secret = BuiltInSecrets::Secret;
    static const struct {
        Secret secret;
        const char* installValue;
    } kSecrets[] = {{Secret::WebServiceKey, "WebServiceKey"}, {Secret::SiteToken, "SiteToken"}};
    for (const auto& entry : kSecrets) {
        std::string value;
        ReadClientRegistryStringSilently(entry.installValue, value);
        // Set even when the value is empty, so the default always reflects this read. The log
        // lines below give the secret's name and the install value's name, not its text.
        BuiltInSecrets::SetDefault(entry.secret, value);
        if (value.empty())
            zumiLog((ZumiFormat("BuiltInSecrets: %1% is not configured (install value \"%2%\"); the features that "
                                "need it are refused") %
                     BuiltInSecrets::Name(entry.secret) % entry.installValue)
                        .str(),
                    1);
        else
            zumiLog((ZumiFormat("BuiltInSecrets: %1% read from the install value \"%2%\"") %
                     BuiltInSecrets::Name(entry.secret) % entry.installValue)
                        .str(),
                    2);
    }
    // The handler captures nothing, so it can run long after this function has returned. It
    // ignores an empty or non-text value, which keeps the current token in use.
    ServerParameters::RegisterTarget("webapi.siteToken", [](const Json::Value& value) {
        if (value.isString() && !value.asString().empty())
            BuiltInSecrets::Set(BuiltInSecrets::Secret::SiteToken, value.asString());
    });
}

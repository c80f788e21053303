#pragma once
// The values the installer leaves under the client's registry key, read once at start-up and
// afterwards read without a lock.
class ZumiRuntimeSettings;

struct InstallSettings {
    bool autoUpdate = true;    // "AutoUpdate" other than "N"
    bool acceptEula = false;   // "AcceptEula" equal to "Y"
    char urlHelp[1024] = {};   // replaces the built-in help page address when set
    char recordingPath[260] = {};
    char fileTransferPath[260] = {};
    char logPath[260] = {};
    char userSettingsPath[260] = {};
    char urlRegister[1024] = {};
    bool watermark = false;    // "WATERMARK" set: video rendering draws a watermark
    char networkCheckUrl[1024] = {};  // the public site the firewall check asks; built-in when empty
};

// The process's one record.
InstallSettings& GetInstallSettings();

// Clears `settings` and fills it from the registry; a non-empty "WebApiBaseUrl" replaces the
// runtime settings' web API base URL. A missing or unreadable value leaves its cleared field.
void LoadInstallSettings(InstallSettings& settings, ZumiRuntimeSettings& runtime);

// The deployment's keys ("WebServiceKey", "SiteToken") from the install values, read without
// a log line of their text; a missing one is logged and the features that need it refuse.
// From then on the server's "siteToken" replaces the site token for the session.
void LoadInstallSecrets();

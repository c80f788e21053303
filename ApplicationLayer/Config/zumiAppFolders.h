#pragma once
// Where the client keeps its files. Every path starts from one of these folders; each is
// computed once per process (the snapshots folder excepted) and has no trailing "/".
// A data, environment or temporary folder that cannot be made stops the process: nothing
// could be stored without it.
#include <functional>
#include <string>

// The folder of the running executable.
std::string GetProgramFolder();
// Creates the program folder if missing and makes it the working directory.
bool ChdirToProgramFolder();
// Install value "UserSettingsPath" when set, else the user's data folder ($XDG_DATA_HOME).
const char* GetUserSettingsFolder();
// User settings folder + "/Zumi"; created.
std::string GetDataFolder();
// Data folder + "/" + the web API host; created.
std::string GetEnvironmentFolder();
// The global setting "SnapshotLocation" when set, else data folder + "/snapshots". Read on
// every call; not created here.
std::string GetSnapshotsFolder();
// The private temporary folder (0700, owner checked); created.
const char* GetTempFolder();

// The global settings file registers where "SnapshotLocation" is read (under its own lock).
// Until it does, the default snapshots folder is used.
void SetSnapshotLocationSource(std::function<std::string()> source);

// The steps behind the cached folders, for tests.
namespace zumi::folders {
// Folder part of an executable path (the whole text when it has no "/"); with no path,
// userSettings + "/ZumiInstall" when that can be made, else the system-wide install folder.
std::string ProgramFolderFrom(const std::string& executablePath, const std::string& userSettings);
std::string UserSettingsFolderFrom(bool registryFound, const std::string& registryValue);
// The folder name for a web API base URL: what follows the first "//", made safe as one
// name (":" of a port and "/" of a path are encoded). Empty when nothing usable is left.
std::string EnvironmentName(const std::string& webApiBaseUrl);
// Makes folder (and missing parents) 0700; the level-0 line and false when it cannot.
bool MakeFolder(const std::string& folder, const char* failureFormat);
}  // namespace zumi::folders

#pragma once
// zumiUninstall: removes what the client leaves for its user on Linux (its settings, data,
// cache, state and runtime folders, the autostart and menu entries, the stored registry
// hive) and the install folder it is told, after asking. Every removal is checked to lie
// inside the folder it belongs to and never follows a symbolic link: a link is removed as a
// link, its target stays.
//
// The install folder is removed only when it is an install of this client: a folder of this
// user's own, reached without a symbolic link, that holds the three programs (each a regular
// file, the client's carrying its version stamp) and otherwise nothing but the alert sounds the
// install put beside them. Only those files go, then the folder. A location that is anything
// else (a home, a system or another user's folder, a folder with other files in it, a name
// without a folder) is refused before anything is asked or removed.
#include <functional>
#include <string>
#include <vector>

struct UninstallOptions {
    bool confirm = true;   // false with "-no_confirm"
    std::string location;  // after "-location=": the uninstaller's own full path
};
UninstallOptions ParseUninstallArguments(const std::vector<std::string>& args);

// One question or notice. style: zplat message box flags (kBoxYesNo ... or 0 for OK).
// Returns a zplat::MessageBoxAnswer.
using UninstallAsk = std::function<int(unsigned style, const std::string& text)>;

struct UninstallEnvironment {
    UninstallAsk ask;
    // Lines for the debugger output (progress) and the error stream.
    std::function<void(const std::string&)> debugLog;
    // The running client is ended through this (zmt::kill_process by default).
    std::function<bool(const std::string& executable)> endClient;
    // Opens the survey page (http/https only).
    std::function<void(const std::string& url)> openUrl;
    // A line for the error stream: why nothing was removed, or what was left.
    std::function<void(const std::string&)> error;
    // The CUPS tools (lpstat, lpadmin); empty when CUPS is not installed.
    std::string lpstat, lpadmin;
};
UninstallEnvironment DefaultUninstallEnvironment(UninstallAsk ask);

// A path to remove and the folder it must lie inside.
struct UninstallTarget {
    std::string root;
    std::string path;
};
// The client's per-user paths, from the XDG folders and the stored install values. Read
// before anything is removed (the registry hive is one of them).
std::vector<UninstallTarget> ClientTargets(bool* someRootMissing);

// Removes path (a file, a link as a link, or a folder tree without following links) when it
// lies strictly inside root. True when nothing of it is left.
bool DeleteInside(const std::string& root, const std::string& path);

// Why `folder` is not an install of the client that may be removed; empty when it is one.
std::string InstallFolderRefusal(const std::string& folder);

// Exit codes of the whole program.
constexpr int kUninstallDone = 0;
constexpr int kUninstallDeclined = 1;
constexpr int kUninstallOwnPathUnknown = 4;
constexpr int kUninstallNotAnInstall = 5;  // the location was refused: nothing removed
constexpr int kUninstallIncomplete = 6;    // something of the install folder is left
constexpr int kUninstallClientRunning = 7;  // the running client could not be ended: nothing removed

// The whole program; returns one of the exit codes above.
int RunUninstall(const UninstallOptions& options, const UninstallEnvironment& env);

// Texts of the questions and notices.
extern const char* const kUninstallCaption;
extern const char* const kAskUninstall;
extern const char* const kAskRunning;
extern const char* const kAskFolder;       // the install folder is the uninstaller's own
extern const char* const kAskOtherFolder;  // the install folder was named by "-location="
extern const char* const kDoneMissing;
extern const char* const kDoneOk;
extern const char* const kClientStillRunning;

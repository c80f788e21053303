#pragma once
// zumiUninstall: removes what the client leaves for its user on Linux (its settings, data,
// cache, state and runtime folders, the autostart and menu entries, the stored registry
// hive) and the install folder it is told, after asking. Every removal is checked to lie
// inside the folder it belongs to and never follows a symbolic link: a link is removed as a
// link, its target stays.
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

// The whole program; the exit code (1: the user declined, 0: removal done, 4: own path
// unknown).
int RunUninstall(const UninstallOptions& options, const UninstallEnvironment& env);

// Texts of the questions and notices.
extern const char* const kUninstallCaption;
extern const char* const kAskUninstall;
extern const char* const kAskRunning;
extern const char* const kAskFolder;
extern const char* const kDoneMissing;
extern const char* const kDoneOk;

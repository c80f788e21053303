#pragma once
// Where the program and the user's folders are: the running executable, the desktop
// folder (XDG user dirs) and the per-user state folder that holds the log file.
#include <string>

namespace zplat {

// Joins two path parts with exactly one "/".
std::string JoinPath(const std::string& folder, const std::string& name);

// Target of the symbolic link at `link` ("/proc/self/exe" for the executable).
// Returns false with the errno value in *error when it cannot be read.
bool ReadLinkTarget(const std::string& link, std::string* target, int* error);
// Full path of the running executable; empty (errno kept) when it cannot be read.
std::string ExecutablePath();

// The user's home folder ($HOME when absolute, else the password database); empty if unknown.
std::string HomeFolder();

// XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else the XDG_DESKTOP_DIR
// environment value, else the home folder (as xdg-user-dir does). Read now, not cached.
std::string ResolveDesktopFolder();
// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else that environment value, else
// ~/Downloads; empty when there is no home. Read now, not cached; not created.
std::string ResolveDownloadFolder();
// One entry of user-dirs.dirs by its key ("XDG_MUSIC_DIR"); empty when missing or unusable.
std::string UserDirsEntry(const std::string& key);
// ResolveDesktopFolder() computed once per process. The folder is not created.
const std::string& DesktopFolder();

// $XDG_STATE_HOME/zumi, falling back to ~/.local/state/zumi; empty when there is no home.
std::string UserStateFolder();

// Creates the missing folders of `path` with mode 0700; true when it exists as a folder.
bool MakePrivateFolders(const std::string& path);

}  // namespace zplat

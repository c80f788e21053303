#pragma once
// The user's known folders (data, configuration, desktop, private temporary) under the XDG
// rules, and the one check for names that outside text puts into a path.
#include <string>

namespace zplat::Folders {

// $XDG_DATA_HOME when absolute, else ~/.local/share; empty when there is no home.
std::string DataHome();
// $XDG_CONFIG_HOME when absolute, else ~/.config; empty when there is no home.
std::string ConfigHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache; empty when there is no home.
std::string CacheHome();
// XDG_DESKTOP_DIR (see Paths.h).
std::string Desktop();
// XDG_DOWNLOAD_DIR, else ~/Downloads (see Paths.h). Not created.
std::string Downloads();

// True when path is a real folder (not a symbolic link) owned by this user with no
// group or other permissions. Otherwise false, with the reason in *why.
bool IsPrivateFolder(const std::string& path, std::string* why);

// The private temporary folder: $XDG_RUNTIME_DIR/zumi when $XDG_RUNTIME_DIR is absolute,
// else /tmp/zumi-<uid>; created 0700 when missing. Empty (reason in *why) when it cannot
// be created or is not private: another user could otherwise plant or read our files.
std::string PrivateTemp(std::string* why);

// One path component built from outside text (user name, host, server answer): "/", "\",
// ":", NUL and "%" are percent-encoded, and so is every "." of a ".." run, so the result
// can neither leave its folder nor name a drive or stream. Empty text gives empty: callers
// treat that as refused.
std::string SafeName(const std::string& text);

}  // namespace zplat::Folders

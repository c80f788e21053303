#pragma once
// File operations on UTF-8 paths. Linux paths are bytes, so the UTF-8 text goes to the
// kernel as it is. Failures leave errno set as the system set it.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zplat {

// fopen with close-on-exec. Windows' deny-write sharing has no Linux equivalent (locks
// are advisory and bind only cooperating programs), so other writers are not kept out.
FILE* OpenFile(const std::string& path, const std::string& mode);
// mkdir; false with errno EEXIST when the path exists, ENOENT when a parent is missing.
bool CreateDirectory(const std::string& path, unsigned mode = 0777);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Removes a file (never a folder).
bool DeleteFile(const std::string& path);
// Copies contents and permission bits; fails with EEXIST when `to` exists, and leaves no
// partial copy behind on failure.
bool CopyFile(const std::string& from, const std::string& to);
// Size in bytes of a file (0 for a folder); -1 when the path cannot be read.
int64_t FileSize(const std::string& path);
// Wildcard match of a name against a pattern of '*' (any run) and '?' (one byte); every
// other character stands for itself.
bool WildcardMatch(const std::string& pattern, const std::string& name);
// Deletes every entry of folder whose name matches pattern; true when all matching entries
// went (or none matched). A matching folder counts as a failed deletion.
bool DeleteMatching(const std::string& folder, const std::string& pattern);
// Atomic replacement of a file: temporary file in the same folder, fsync, rename, fsync of
// the folder. The folder chain is created with 0700 where missing. On failure *error
// (when given) names the failed step and the reason.
bool WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode, std::string* error);

}  // namespace zplat

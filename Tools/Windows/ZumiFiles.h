#pragma once
// File operations on UTF-8 paths. The thread's last error is errno.
#include <cstdint>
#include <cstdio>

// Opens with fopen's mode. Others are not kept from writing: Linux has no deny-write
// sharing. Null when the open fails.
FILE* OpenFileUtf8(const char* path, const char* mode);
// 0 when created; -1 otherwise, errno 17 when the path exists, 2 when a parent is missing.
int CreateDirectoryUtf8(const char* path);
// True when the path exists and is a folder.
bool StatUtf8(const char* path);
// 0 when the file was deleted, -1 otherwise (a folder is never deleted).
int DeleteFileUtf8(const char* path);
// True when the path exists, file or folder.
bool FileExistsUtf8(const char* path);
// Copies; fails when `to` already exists.
bool CopyFileUtf8(const char* from, const char* to);
// Deletes every entry of folder matching pattern ('*' and '?'); 0 when all went or nothing
// matched, -1 when any deletion failed (matching folders fail).
int DeleteFilesUtf8(const char* folder, const char* pattern);
// Size in bytes, -1 when the path cannot be read.
int64_t GetFileSizeUtf8(const char* path);

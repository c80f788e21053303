#include "Tools/Windows/ZumiFiles.h"

#include <cerrno>

#include "Platform/Files.h"

FILE* OpenFileUtf8(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return zplat::OpenFile(path, mode);
}

int CreateDirectoryUtf8(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return zplat::CreateDirectory(path) ? 0 : -1;
}

bool StatUtf8(const char* path) { return path != nullptr && zplat::IsDirectory(path); }

int DeleteFileUtf8(const char* path) { return path != nullptr && zplat::DeleteFile(path) ? 0 : -1; }

bool FileExistsUtf8(const char* path) { return path != nullptr && zplat::PathExists(path); }

bool CopyFileUtf8(const char* from, const char* to) {
    return from != nullptr && to != nullptr && zplat::CopyFile(from, to);
}

int DeleteFilesUtf8(const char* folder, const char* pattern) {
    if (folder == nullptr || pattern == nullptr) return -1;
    return zplat::DeleteMatching(folder, pattern) ? 0 : -1;
}

int64_t GetFileSizeUtf8(const char* path) { return path != nullptr ? zplat::FileSize(path) : -1; }

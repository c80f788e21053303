#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <cctype>
#include <string_view>

#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Platform/Paths.h"

namespace zdb {
namespace {

const char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Reads one run of decimal digits at the front of text; false when there is none.
bool EatDigits(std::string_view& text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    text.remove_prefix(n);
    return n > 0;
}

bool EatText(std::string_view& text, std::string_view what) {
    if (text.substr(0, what.size()) != what) return false;
    text.remove_prefix(what.size());
    return true;
}

// What may follow "data.<account>.bin" in a file of that account: journals, conversion
// leftovers, temporary copies and dated backups. Every other account's database name ends
// in ".bin", which none of these does, so no other account's file can match.
bool IsAccountSuffix(std::string_view rest) {
    for (std::string_view fixed : {"", "-journal", "-wal", "-shm", ".encrypted", ".encrypted-journal", ".plaintext.bak"})
        if (rest == fixed) return true;
    if (EatText(rest, ".tmp")) {
        if (rest.size() != 6) return false;
        for (char c : rest)
            if (!std::isalnum(static_cast<unsigned char>(c))) return false;
        return true;
    }
    // _<year>_<month>_<day>[_<n>].bak[-journal]
    for (int part = 0; part < 3; ++part)
        if (!EatText(rest, "_") || !EatDigits(rest)) return false;
    if (EatText(rest, "_") && !EatDigits(rest)) return false;
    return rest == ".bak" || rest == ".bak-journal";
}

// A database file of any account: "data.<account>.bin" and what may follow it.
bool IsAnyAccountFile(std::string_view name) {
    if (!EatText(name, "data.")) return false;
    for (size_t at = name.find(".bin", 1); at != std::string_view::npos; at = name.find(".bin", at + 1))
        if (IsAccountSuffix(name.substr(at + 4))) return true;
    return false;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Sets 0600 on an existing file without following a symbolic link; true when it is absent.
bool RestrictExisting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const char*)>& Hook() {
    static std::function<void(const char*)> hook;
    return hook;
}

}  // namespace

std::string DatabaseFileName(const std::string& accountName) {
    const std::string safe = zplat::Folders::SafeName(accountName);
    return safe.empty() ? std::string() : "data." + safe + ".bin";
}

std::string JournalPath(const std::string& databasePath) { return databasePath + "-journal"; }

std::string DatedBackupName(const std::string& databasePath, std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return databasePath + "_" + std::to_string(utc.tm_year + 1900) + "_" + std::to_string(utc.tm_mon + 1) + "_" +
           std::to_string(utc.tm_mday) + ".bak";
}

bool HasPlainHeader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char header[sizeof kPlainHeader];
    size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == sizeof header && std::memcmp(header, kPlainHeader, sizeof header) == 0;
}

bool MakePrivateFile(const std::string& path) {
    // Non-blocking, so a FIFO planted at the path cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok && RestrictExisting(JournalPath(path));
}

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag: a hard link refuses an existing name as well.
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::link(from.c_str(), to.c_str()) != 0) return false;
        ::unlink(from.c_str());
    }
    SyncFolder(FolderOf(to));
    return true;
}

bool ReplaceWith(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    SyncFolder(FolderOf(to));
    return true;
}

bool CopyNoReplace(const std::string& from, const std::string& to) {
    if (zplat::PathExists(to)) {
        errno = EEXIST;
        return false;
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string temp = to + ".tmpXXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::fchmod(out, 0600) == 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteAll(out, buffer, static_cast<size_t>(n));
    }
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    if (!ok || !MoveNoReplace(temp, to)) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::string SetAside(const std::string& databasePath) {
    const std::string dated = DatedBackupName(databasePath, std::time(nullptr));
    const std::string stem = dated.substr(0, dated.size() - 4);
    const std::string journal = JournalPath(databasePath);
    const bool hasJournal = zplat::PathExists(journal);
    for (int n = 1; n <= 9; ++n) {
        const std::string name = n == 1 ? dated : stem + "_" + std::to_string(n) + ".bak";
        if (zplat::PathExists(name) || zplat::PathExists(JournalPath(name))) continue;
        // The journal goes first: left beside a new, empty file it would be played into it.
        if (hasJournal && !MoveNoReplace(journal, JournalPath(name))) return {};
        FaultPoint("set-aside:journal");
        if (MoveNoReplace(databasePath, name)) {
            FaultPoint("set-aside:file");
            return name;
        }
        const int failure = errno;
        if (hasJournal) MoveNoReplace(JournalPath(name), journal);
        if (failure != EEXIST) return {};
    }
    return {};
}

void DeleteAccountFiles(const std::string& folder, const std::string& accountName) {
    if (folder.empty()) return;
    const std::string base = DatabaseFileName(accountName);
    if (!accountName.empty() && base.empty()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        const bool match = accountName.empty()
                               ? IsAnyAccountFile(name)
                               : name.substr(0, base.size()) == base && IsAccountSuffix(name.substr(base.size()));
        if (match) ::unlink(zplat::JoinPath(folder, std::string(name)).c_str());
    }
}

void SetFaultHookForTesting(std::function<void(const char*)> hook) {
    std::lock_guard<std::mutex> lock(HookLock());
    Hook() = std::move(hook);
}

void FaultPoint(const char* step) {
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(HookLock());
        hook = Hook();
    }
    if (hook) hook(step);
}

}  // namespace zdb

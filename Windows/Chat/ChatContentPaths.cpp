/*
 * Turns URLs, account names and file names sent by peers into paths on disk, and writes picture
 * cache files and downloads there without showing a half-written one under its final name. The
 * cache half derives a folder from the account and a file name from a hash of the URL, writes
 * through a temporary file, then prunes. The download half cleans the name, then runs in the order
 * reserve, write to the reserved descriptor, and publish or abandon. Claims rest on exclusive
 * creation and non-replacing moves in the file system, not on a lock. The only state shared in
 * memory here is the remembered download folder, behind its own mutex.
 */
#include "Windows/Chat/ChatContentPaths.h"

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Folders.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

constexpr size_t kContentPathsNameMax = 255;
constexpr const char kContentPathsPartialSuffix[] = ".download";
// sizeof counts the terminating null, so one is taken off: ".download" gives 9.
constexpr size_t kContentPathsPartialSuffixLength = sizeof kContentPathsPartialSuffix - 1;
constexpr uint64_t kContentPathsDefaultCacheBytes = 256ull * 1024 * 1024;
// Extensions the cache writes: those of the picture formats it accepts.
constexpr const char* kContentPathsCacheExtensions[] = {"png", "jpg", "gif", "webp", "bmp"};

// A function-local static is built on first use, so it works even when called while other globals
// are still being constructed. Hold this lock for as long as the reference from RememberedFolder()
// is in use.
std::mutex& RememberedFolderLock() {
    static std::mutex lock;
    return lock;
}
std::string& RememberedFolder() {
    static std::string folder;
    return folder;
}

bool ContentPathsIsFolder(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link still counts as an existing name. A failing
// lstat, for example because the parent folder is missing, counts as absent.
bool ContentPathsExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Code points that must not reach a file name: controls, and the marks that reorder how a
// name is shown (so "\u202Etxt.exe" cannot pose as "exe.txt").
bool ContentPathsRefusedCodePoint(uint32_t c) {
    // C0 controls, then DEL together with the C1 controls.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    return false;
}

// Keeps the valid UTF-8 sequences of text whose code point is allowed; drops the rest.
std::string ContentPathsCleanUtf8(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t len = 0;
        uint32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms. They fall to the
            // last branch, which is why the overlong test further down covers only lengths 3 and
            // 4.
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        } else {
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
        // below from reading past the end.
        bool valid = i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not characters.
        if (valid && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                      (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            // Skip one byte, not len, so that a good character right after a broken lead byte
            // survives: E2 41 loses E2 and keeps "A".
            ++i;
            continue;
        }
        if (!ContentPathsRefusedCodePoint(c)) out.append(text, i, len);
        i += len;
    }
    return out;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string ContentPathsCutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte to be cut off. While it is a continuation byte the cut would
    // fall inside a character, so it moves back. With "aé" (61 C3 A9) and max 2, end goes from 2
    // to 1 and "a" remains.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Stem and extension (with its dot); a leading dot is not an extension.
void ContentPathsSplit(const std::string& name, std::string* stem, std::string* extension) {
    const size_t dot = name.rfind('.');
    // The last dot decides: "a.tar.gz" gives "a.tar" and ".gz", while ".profile" is all stem.
    if (dot == std::string::npos || dot == 0) {
        *stem = name;
        extension->clear();
    } else {
        *stem = name.substr(0, dot);
        *extension = name.substr(dot);
    }
}

// stem + suffix + extension, with the stem shortened so that the name and ".download" fit.
std::string ContentPathsFitName(const std::string& stem, const std::string& suffix, const std::string& extension) {
    // 255 - 9 = 246 bytes for the whole name, so the partial file's longer name is still legal.
    const size_t budget = kContentPathsNameMax - kContentPathsPartialSuffixLength;
    std::string ext = extension;
    // An extension that would leave the stem no room is cut to 123 bytes. The numbering suffix is
    // not shortened, since numbered candidates would otherwise stop differing from each other.
    if (ext.size() + suffix.size() >= budget) ext = ContentPathsCutUtf8(ext, budget / 2);
    const size_t room = budget - std::min(budget, ext.size() + suffix.size());
    std::string s = ContentPathsCutUtf8(stem, room);
    if (s.empty() && suffix.empty()) s = "download";
    return s + suffix + ext;
}

// Number 0 is the name unchanged; 2 turns "report.pdf" into "report (2).pdf".
std::string ContentPathsCandidate(const std::string& folder, const std::string& name, int n) {
    if (n == 0) return zplat::JoinPath(folder, name);
    std::string stem, extension;
    ContentPathsSplit(name, &stem, &extension);
    return zplat::JoinPath(folder, ContentPathsFitName(stem, " (" + std::to_string(n) + ")", extension));
}

// A partial file marks a name that another download has claimed but not yet published, so it
// counts as taken too.
bool ContentPathsTaken(const std::string& path) {
    return ContentPathsExists(path) || ContentPathsExists(path + kContentPathsPartialSuffix);
}

// Moves from onto to unless to exists.
int ContentPathsRenameNoReplace(const std::string& from, const std::string& to) {
    // The check and the move are one step in the kernel, so a file that appears at the last moment
    // is not overwritten. On failure errno is left for PublishDownload, which tells EEXIST from
    // other errors.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the flag: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

std::string ContentPathsHex(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

bool ContentPathsMakeFolders(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error code is not consulted; what counts is whether a folder is there afterwards,
    // whoever made it.
    return ContentPathsIsFolder(folder);
}

}  // namespace

std::string GetChatContentFileName(const std::string& urlOrPath) {
    const size_t last = urlOrPath.find_last_of("/\\");
    if (last == std::string::npos) return urlOrPath;
    const std::string tail = urlOrPath.substr(last + 1);
    if (tail == "thumbnail" && last > 0) {
        const size_t before = urlOrPath.find_last_of("/\\", last - 1);
        if (before != std::string::npos) {
            const std::string component = urlOrPath.substr(before + 1, last - before - 1);
            if (!component.empty()) return component + "_thumbnail";
        }
    }
    return tail;
}

std::string GetChatImagesFolderFor(const std::string& account) {
    const std::string name = zplat::Folders::SafeName(account);
    const std::string cache = zplat::Folders::CacheHome();
    // Callers take the empty result as "no cache". Joining on regardless would yield a path that
    // belongs to no account.
    if (name.empty() || cache.empty()) return {};
    return zplat::JoinPath(zplat::JoinPath(zplat::JoinPath(cache, "zumi"), name), "images");
}

std::string GetChatImagesFolder() {
    return GetChatImagesFolderFor(ZumiRuntimeSettings::Instance().signedInAccount.get());
}

bool MakeChatImagesFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string why;
    if (zplat::MakePrivateFolders(folder) && zplat::Folders::IsPrivateFolder(folder, &why)) return true;
    zumiLog("Failed to create directory for chat content fetching " + folder + (why.empty() ? "" : ": " + why), 0);
    return false;
}

std::string GetChatContentCachePath(const std::string& url) {
    const std::string folder = GetChatImagesFolder();
    if (folder.empty()) return {};
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256);
    return zplat::JoinPath(folder, ContentPathsHex(digest));
}

std::string FindChatContentCacheFile(const std::string& url) {
    const std::string base = GetChatContentCachePath(url);
    if (base.empty()) return base;
    // If a URL was cached in two formats, the earlier extension in the list wins. A format missing
    // from that list would be written but not found again.
    for (const char* extension : kContentPathsCacheExtensions) {
        const std::string candidate = base + "." + extension;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return base;
}

// The folder comes from the caller instead of being looked up here, so a change of the signed-in
// account during a download does not redirect the write.
bool WriteChatContentCacheFile(const std::string& folder, const std::string& url, const std::string& extension,
                               const char* data, size_t length, uint64_t maxBytes) {
    if (folder.empty() || !MakeChatImagesFolder(folder)) return false;
    // Must stay the same derivation as in GetChatContentCachePath, or FindChatContentCacheFile
    // will miss what is written here.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256);
    const std::string target = zplat::JoinPath(folder, ContentPathsHex(digest) + "." + extension);
    // The temporary file sits in the target folder because rename works only within one file
    // system. PruneChatImageCache recognises it by the ".cache-" prefix, so change both together.
    std::string temp = zplat::JoinPath(folder, ".cache-XXXXXX");
    // mkstemp overwrites the X characters in place and needs a writable, null-terminated buffer.
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    temp = pattern.data();
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        // An interrupted write is retried, and a short one continues from where it stopped; any
        // other failure leaves written below length.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Data is flushed before the rename, so that a crash does not leave the final name on a file
    // whose contents did not reach the disk.
    const bool complete = written == length && ::fsync(fd) == 0;
    ::close(fd);
    // A reader sees the old file or the whole new one, never a part.
    if (!complete || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new file is already in place and counts toward the cap. One that exceeds the cap by
    // itself is removed again, and the result is still true.
    PruneChatImageCache(folder, maxBytes);
    return true;
}

void PruneChatImageCache(const std::string& folder, uint64_t maxBytes) {
    struct Entry {
        std::filesystem::path path;
        uint64_t size;
        struct timespec mtime;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st{};
        // Links and subfolders are neither counted nor removed.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Another writer's temporary file is not part of the cache yet.
        if (it->path().filename().string().rfind(".cache-", 0) == 0) continue;
        entries.push_back({it->path(), static_cast<uint64_t>(st.st_size), st.st_mtim});
        total += static_cast<uint64_t>(st.st_size);
    }
    if (total <= maxBytes) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Nanoseconds break ties between files written within the same second.
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        return a.mtime.tv_nsec < b.mtime.tv_nsec;
    });
    for (const Entry& e : entries) {
        if (total <= maxBytes) break;
        // With a cap of 100 and files of 60, 30 and 40 from oldest to newest, the total of 130
        // drops to 70 after the first removal and the loop ends. A file that cannot be removed
        // stays in the total, so the next oldest is tried.
        if (::unlink(e.path.c_str()) == 0) total -= e.size;
    }
}

namespace {
uint64_t ContentPathsByteSetting(const char* name, uint64_t fallback) {
    std::string text;
    if (ReadClientRegistryStringSilently(name, text)) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        // The whole text must be a number: "10MB" stops at "M" and falls back to the default.
        // strtoull accepts a minus sign and would wrap "-1" to a huge value, hence the test of the
        // first character; overflow shows in errno.
        if (errno == 0 && end != text.c_str() && *end == '\0' && text[0] != '-') return value;
        zumiLog(std::string(name) + ": not a byte count; the default applies", 1);
    }
    return fallback;
}
}  // namespace

uint64_t ChatImageCacheMaxBytes() { return ContentPathsByteSetting("ChatImageCacheMaxBytes", kContentPathsDefaultCacheBytes); }

int64_t ChatFileSizeLimit() {
    const uint64_t value = ContentPathsByteSetting("ChatFileMaxBytes", 31457279);
    // Clamped before the cast, since a larger setting would turn into a negative limit.
    return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
}

void DeleteChatImageCache(const std::string& account) {
    const std::string folder = GetChatImagesFolderFor(account);
    if (folder.empty()) return;
    std::error_code ec;
    // A folder that does not exist is not an error here.
    std::filesystem::remove_all(folder, ec);
    if (ec) zumiLog("Failed to remove the chat picture cache: " + ec.message(), 1);
}

void SetRememberedDownloadFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(RememberedFolderLock());
    RememberedFolder() = folder;
}

std::string GetDownloadsFolder() {
    std::string remembered;
    {
        // Copied in a scope of its own, so this lock is released before the user configuration's
        // lock is taken and the two are not nested.
        std::lock_guard<std::mutex> g(RememberedFolderLock());
        remembered = RememberedFolder();
    }
    // Not set in this process: the account's saved default save folder.
    if (remembered.empty()) {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        remembered = user.fileViaChatDownloadDirectory;
    }
    // Checked on each call, because a folder chosen earlier may have been deleted or unmounted
    // since. The fallbacks below are returned without this check; ReserveDownloadName creates the
    // folder when needed.
    if (ContentPathsIsFolder(remembered)) return remembered;
    const std::string downloads = zplat::Folders::Downloads();
    if (!downloads.empty()) return downloads;
    return zplat::JoinPath(GetDataFolder(), "Downloads");
}

std::string SafeDownloadName(const std::string& outsideName) {
    const size_t last = outsideName.find_last_of("/\\");
    std::string name = ContentPathsCleanUtf8(last == std::string::npos ? outsideName : outsideName.substr(last + 1));
    // No hidden files, and nothing that is "." or "..".
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    name = zplat::Folders::SafeName(name);
    if (name.empty()) return "download";
    std::string stem, extension;
    ContentPathsSplit(name, &stem, &extension);
    return ContentPathsFitName(stem, "", extension);
}

std::string MakeUniqueDownloadPath(const std::string& fileName) {
    return MakeUniqueDownloadPathIn(GetDownloadsFolder(), fileName);
}

// The answer holds only for the moment of the check, as nothing is claimed. A download that must
// keep its name uses ReserveDownloadName.
std::string MakeUniqueDownloadPathIn(const std::string& folder, const std::string& fileName) {
    const std::string name = SafeDownloadName(fileName);
    for (int n = 0;; ++n) {
        const std::string candidate = ContentPathsCandidate(folder, name, n);
        if (!ContentPathsTaken(candidate)) return candidate;
    }
}

bool ReserveDownloadPath(const std::string& path, DownloadReservation* out) {
    // These fields are set even when the call fails. partialPath may then name another download's
    // file, so do not pass a failed reservation to AbandonDownload.
    out->path = path;
    out->partialPath = path + kContentPathsPartialSuffix;
    out->freeName = false;
    out->fd = -1;
    if (ContentPathsExists(path) || !ContentPathsMakeFolders(std::filesystem::path(path).parent_path().string()))
        return false;
    // O_EXCL makes the creation itself the claim: of two downloads wanting this path, one gets the
    // descriptor and the other fails.
    out->fd = ::open(out->partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    return out->fd >= 0;
}

bool ReserveDownloadName(const std::string& folder, const std::string& outsideName, DownloadReservation* out) {
    if (!ContentPathsMakeFolders(folder)) return false;
    const std::string name = SafeDownloadName(outsideName);
    // Bounded: a folder cannot hold that many copies of one name.
    for (int n = 0; n < 100000; ++n) {
        const std::string candidate = ContentPathsCandidate(folder, name, n);
        if (ContentPathsExists(candidate)) continue;
        const std::string partial = candidate + kContentPathsPartialSuffix;
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Another download holds this name, so try the next number. Other errors, such as a
            // missing write permission, would most likely repeat for each number, so they end the
            // search.
            if (errno == EEXIST) continue;
            return false;
        }
        // out is filled only on success. If "a.pdf" exists and "a (1).pdf.download" is held by
        // another download, the result is "a (2).pdf".
        out->path = candidate;
        out->partialPath = partial;
        out->fd = fd;
        out->freeName = true;
        return true;
    }
    return false;
}

bool PublishDownload(DownloadReservation* r) {
    if (r->fd >= 0) {
        const bool synced = ::fsync(r->fd) == 0;
        ::close(r->fd);
        // Marks the descriptor as closed, so a later AbandonDownload does not close a number that
        // may by then belong to another file.
        r->fd = -1;
        if (!synced) {
            ::unlink(r->partialPath.c_str());
            return false;
        }
    }
    const std::filesystem::path target(r->path);
    const std::string folder = target.parent_path().string();
    const std::string name = target.filename().string();
    for (int n = 0; n < 100000; ++n) {
        // Numbering builds on the reserved name, not on the peer's: if "a (1).pdf" was reserved
        // and is now taken, the next try is "a (1) (1).pdf".
        const std::string candidate = n == 0 ? r->path : ContentPathsCandidate(folder, name, n);
        if (n > 0 && ContentPathsTaken(candidate)) continue;
        if (ContentPathsRenameNoReplace(r->partialPath, candidate) == 0) {
            r->path = candidate;
            return true;
        }
        // Only a taken name is worth another try, and only when the name was picked here. A path
        // the user chose fails instead of landing under a different name.
        if (errno != EEXIST || !r->freeName) break;
    }
    ::unlink(r->partialPath.c_str());
    return false;
}

void AbandonDownload(DownloadReservation* r) {
    if (r->fd >= 0) ::close(r->fd);
    r->fd = -1;
    // An empty partialPath means nothing was reserved, as in a default-constructed reservation,
    // where the call does nothing.
    if (!r->partialPath.empty()) ::unlink(r->partialPath.c_str());
}

/*
 * Finds, downloads, checks and installs update packages, and starts the program that follows this
 * client. A package is a magic, an Ed25519 signature and a tar archive; OpenVerified checks the
 * first two and leaves the descriptor at the archive, which WalkArchive then visits member by
 * member. Downloads land in the data folder, where look_for_update picks a package newer than the
 * running client, and InstallUpdate unpacks it beside the install folder and swaps the two. That
 * happens at start through check_install_update or at the end through restart_with_update, once
 * RegisterUpdater has set the hooks.
 */
#include "Windows/update/ZumiUpdater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Paths.h"
#include "Platform/Spawn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Windows/main/UpdaterInterface.h"
#include "Windows/main/ZumiSystemTray.h"
#include "Windows/update/RequiredUpdateDialog.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "Windows/updateWarning/UpdateWarningWindow.h"

// 0 means that the server has not named a version yet; the target at the end of RegisterUpdater
// does not store 0.
std::atomic<uint32_t> gZumiLatestVersion{0};
std::atomic<bool> gUpdateDialogStarted{false};

namespace {

namespace fs = std::filesystem;

constexpr char kPackageMagic[] = "ZUMIUPD1";
// Given as a number because the array above also holds a terminating zero, which is not in the
// package.
constexpr size_t kMagicSize = 8;
constexpr size_t kSignatureSize = 64;
// The archive starts at byte 72: 8 bytes of magic and 64 of signature.
constexpr size_t kHeaderSize = kMagicSize + kSignatureSize;
// Put in front of the digest before the signature is checked, so a signature made with the same
// key over a bare digest does not pass for a package. The signed message is these 20 bytes and the
// 64 of the SHA-512 digest, 84 in all.
constexpr char kSignedContext[] = "zumi update package\n";
constexpr uint64_t kMaxArchiveBytes = 512ull << 20;
constexpr size_t kMaxMemberPath = 1024;
constexpr const char* kProgramName = "zumi";

std::mutex gUpdaterLock;
DownloadLimits gLimits;
std::atomic<bool> gRestartDone{false};

// Closes the descriptor on every way out of a function. It must not be copied, since both copies
// would close the same number.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The install value's key: base64 of the 32 bytes of an Ed25519 public key.
PublicKey SigningKey() {
    PublicKey none(nullptr, EVP_PKEY_free);
    std::string text;
    if (!ReadClientRegistryStringSilently("UpdateSigningKey", text)) return none;
    // White space is dropped first, so a value stored with a line break at its end still has the
    // expected length.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
    // 32 bytes are ten groups of three and two bytes left over, so base64 gives eleven groups of
    // four, 44 characters with a single "=" at the end.
    if (text.size() != 44 || text.back() != '=') return none;
    std::array<unsigned char, 48> raw{};
    const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n != 33) return none;  // 32 bytes and the one padding byte
    return PublicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), 32), EVP_PKEY_free);
}

// Succeeds only with the full size; a file that ends earlier is a failure, while an interrupted
// read is tried again.
bool ReadAll(int fd, void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens a package: the user's own plain file, never through a link.
int OpenPackage(const std::string& path, uint64_t& size) {
    // O_NOFOLLOW covers the last part of the path only; links among the parent folders are still
    // followed.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The checks ask the open descriptor and not the path, so they speak of the very file that is
    // read afterwards, even if another takes its name meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Hashes the archive from the current position to the end and checks the signature.
UpdateCheck CheckSignature(int fd, const unsigned char* signature, EVP_PKEY* key) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) != 1) return UpdateCheck::BadSignature;
    // Hashed in pieces of 64 KiB, so a package of several hundred MiB need not fit in memory.
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error tells nothing about the content. With this result the callers leave the
        // file in place, whereas a bad signature gets it deleted.
        if (n < 0) return UpdateCheck::NotPlainFile;
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), chunk.data(), static_cast<size_t>(n));
    }
    std::string message(kSignedContext);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(md.get(), digest, &digestSize) != 1) return UpdateCheck::BadSignature;
    message.append(reinterpret_cast<const char*>(digest), digestSize);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named here because Ed25519 does its own hashing; it also takes the message in
    // one call, which is why the archive's digest is signed and not the archive itself.
    if (!verify || EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, key) != 1)
        return UpdateCheck::BadSignature;
    const int ok = EVP_DigestVerify(verify.get(), signature, kSignatureSize,
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return ok == 1 ? UpdateCheck::Accepted : UpdateCheck::BadSignature;
}

// The member's path inside the install folder ("" for the top folder itself); false when
// the member is refused: an absolute path or "..", anything but a plain file or folder
// (links, devices, pipes), set-id or sticky bits, or a sparse file.
bool MemberPath(archive_entry* entry, std::string& rel, bool& isFolder) {
    const char* name = archive_entry_pathname(entry);
    // Hard and symbolic links are asked for separately, since a tar hard link can carry the file
    // type of a plain file.
    if (!name || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return false;
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return false;
    if ((archive_entry_perm(entry) & 07000) != 0 || archive_entry_sparse_count(entry) > 0) return false;
    const std::string path = name;
    if (path.empty() || path.size() > kMaxMemberPath || path[0] == '/') return false;
    rel.clear();
    size_t start = 0;
    // Rebuilds the path from its parts, dropping empty ones and ".": "./lib//a.so" becomes
    // "lib/a.so" and "./" becomes "". A ".." is refused wherever it stands, so "a/../b" fails
    // although it would stay inside.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") rel += (rel.empty() ? "" : "/") + part;
        start = slash + 1;
    }
    isFolder = type == AE_IFDIR;
    // Only a folder may have the empty path; a plain file named "." has no place to go.
    return isFolder || !rel.empty();
}

using ArchiveHandle = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Walks the archive from the fd's position; visit gets each member in turn (with its path)
// and may read its data. Any refused member refuses the whole archive.
UpdateCheck WalkArchive(int fd, const std::function<bool(archive*, archive_entry*, const std::string&, bool)>& visit) {
    ArchiveHandle a(archive_read_new(), archive_read_free);
    if (!a) return UpdateCheck::BadForm;
    // Only tar is enabled and no decompression filter, so a compressed archive ends as BadForm.
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) return UpdateCheck::BadForm;
    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    // Anything but a clean header ends the loop, including libarchive's warnings; only a proper
    // end of the archive is accepted below. Members before a bad one have been visited by then, so
    // a visitor must be able to throw its work away.
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        std::string rel;
        bool isFolder = false;
        if (!MemberPath(entry, rel, isFolder)) {
            const char* name = archive_entry_pathname(entry);
            zumiLog((ZumiFormat("update package: member \"%1%\" refused") % (name ? name : "")).str(), 0);
            return UpdateCheck::RefusedMember;
        }
        // A visitor's refusal, such as a failed write while installing, is reported as BadForm
        // too.
        if (!visit(a.get(), entry, rel, isFolder)) return UpdateCheck::BadForm;
    }
    return r == ARCHIVE_EOF ? UpdateCheck::Accepted : UpdateCheck::BadForm;
}

// Opens the package, checks the header and the signature, and leaves fd at the archive.
UpdateCheck OpenVerified(const std::string& path, FdCloser& file) {
    // Asked first: without a key no package can be judged, and none is opened.
    const PublicKey key = SigningKey();
    if (!key) return UpdateCheck::NoKey;
    uint64_t size = 0;
    file.fd = OpenPackage(path, size);
    if (file.fd < 0) return UpdateCheck::NotPlainFile;
    // The smallest package is 584 bytes, the header and one tar block of 512. The upper limit is
    // checked before any hashing, so an oversized file costs no reading.
    if (size < kHeaderSize + 512 || size > kHeaderSize + kMaxArchiveBytes) return UpdateCheck::BadForm;
    std::array<unsigned char, kHeaderSize> header{};
    if (!ReadAll(file.fd, header.data(), header.size())) return UpdateCheck::BadForm;
    if (std::memcmp(header.data(), kPackageMagic, kMagicSize) != 0) return UpdateCheck::BadForm;
    // Hashing starts where the header ended, so the signature covers the archive and not the
    // header.
    const UpdateCheck signature = CheckSignature(file.fd, header.data() + kMagicSize, key.get());
    if (signature != UpdateCheck::Accepted) return signature;
    // Hashing left the position at the end of the file. Going back on the same descriptor, instead
    // of opening the path again, means the archive read next comes from the file that was checked.
    if (lseek(file.fd, static_cast<off_t>(kHeaderSize), SEEK_SET) != static_cast<off_t>(kHeaderSize))
        return UpdateCheck::NotPlainFile;
    return UpdateCheck::Accepted;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Letter case is ignored and something must stand between "zumi" and ".update": "zumi7.update"
// fits, "zumi.update" does not. A download in progress ends in ".part" and so is not found.
bool EndsWithUpdate(const std::string& name) {
    static const std::string suffix = ".update";
    return name.size() > 4 + suffix.size() && strncasecmp(name.c_str(), "zumi", 4) == 0 &&
           strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// The packages of the data folder: the user's own plain files, sorted by name.
std::vector<std::string> PackageNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing or cannot be read gives an empty list or a shorter one, not an
    // exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!EndsWithUpdate(name)) continue;
        struct stat st {};
        // lstat looks at a link itself, so a link to a package is passed over.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        names.push_back(name);
    }
    // The folder gives its names in no fixed order. The sort is by text, not by number:
    // "zumi10.update" comes before "zumi9.update".
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t RunningVersion() { return static_cast<uint32_t>(GetAppBuildNumber()); }

// The install setting must allow updates and the command line must not forbid them.
bool AutoUpdate() { return GetInstallSettings().autoUpdate && !ZumiCommandLine().noUpdate; }

void RemovePackage(const std::string& path, const char* why) {
    zumiLog((ZumiFormat("look_for_update: %1% deleted: %2%") % path % why).str(), 2);
    unlink(path.c_str());
}

// Creates every folder of rel's parents below root (no links can exist below it).
bool MakeParents(const std::string& root, const std::string& rel) {
    size_t slash = 0;
    // For "lib/qt/a.so" this makes "lib" and "lib/qt"; the last part is left to the caller.
    // Members share parents, so a folder that exists already is fine.
    while ((slash = rel.find('/', slash)) != std::string::npos) {
        const std::string folder = root + "/" + rel.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
        ++slash;
    }
    return true;
}

bool WriteMember(archive* a, archive_entry* entry, const std::string& target) {
    // Drops write access for group and others and makes sure the owner can read and write: 0777
    // becomes 0755, and 0444 becomes 0644.
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    // With O_EXCL a second member of the same path fails, and with it the installation, instead of
    // overwriting the first.
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return false;
    FdCloser closer{out};
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        size_t done = 0;
        // write may take fewer bytes than offered, so it goes on from where it stopped.
        while (done < static_cast<size_t>(n)) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
    }
    // The mode is set again because the umask may have cut it when the file was made. The sync
    // reports write errors that show only on the way to the disk, while the old install is still
    // in place.
    return fchmod(out, mode) == 0 && fsync(out) == 0;
}

// "/opt/zumi" gives "/opt" and "/zumi" gives "/"; a path without a slash gives "/" as well.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Compares device and inode, so two spellings of a path, or a link and its target, count as the
// same. If either cannot be read, they count as different.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// 0 stands for a version that cannot be read, which compares as older than any real one.
uint32_t FileVersion(const std::string& path) {
    int revision = 0;
    if (!GetZumiFileVersion(path, nullptr, 0, nullptr, nullptr, nullptr, &revision)) return 0;
    return static_cast<uint32_t>(revision);
}

}  // namespace

const char* UpdateCheckText(UpdateCheck check) {
    switch (check) {
        case UpdateCheck::Accepted: return "accepted";
        case UpdateCheck::NoKey: return "no update signing key is set";
        case UpdateCheck::NotPlainFile: return "not the user's own plain file";
        case UpdateCheck::BadForm: return "not an update package";
        case UpdateCheck::BadSignature: return "the signature does not check";
        case UpdateCheck::RefusedMember: return "an archive member is refused";
        case UpdateCheck::NoProgram: return "no program with a version in the package";
    }
    return "unknown";
}

void SetUpdateDownloadLimitsForTesting(const DownloadLimits& limits) {
    std::lock_guard<std::mutex> g(gUpdaterLock);
    gLimits = limits;
}

// Accepts a package only if its signature checks, every member is allowed and its program carries
// a version. The version comes from the program inside, not from the file's name: a "zumi9.update"
// holding revision 7 counts as 7.
UpdatePackage ReadUpdatePackage(const std::string& path) {
    UpdatePackage result;
    FdCloser file;
    result.check = OpenVerified(path, file);
    // Nothing of the archive is interpreted before this point.
    if (result.check != UpdateCheck::Accepted) return result;
    // Only now, from verified bytes: the program and its version.
    int revision = -1;
    const UpdateCheck walked = WalkArchive(file.fd, [&](archive* a, archive_entry* entry, const std::string& rel,
                                                        bool isFolder) {
        // Only the program at the top level counts, and the first one if there are several.
        // Returning true for the rest keeps the walk going, so a refused member after the program
        // still refuses the package.
        if (isFolder || rel != kProgramName || revision >= 0) return true;
        int found = 0;
        const bool stamped = FindZumiVersionStamp(
            [a](char* buffer, size_t size) { return static_cast<long>(archive_read_data(a, buffer, size)); }, &found);
        revision = stamped && found > 0 ? found : 0;
        return true;
    });
    if (walked != UpdateCheck::Accepted) {
        result.check = walked;
        return result;
    }
    // Covers both a package without a program, where revision is still -1, and a program without a
    // usable stamp, where it is 0.
    if (revision <= 0) {
        result.check = UpdateCheck::NoProgram;
        return result;
    }
    result.version = static_cast<uint32_t>(revision);
    return result;
}

// Checks more than the signature: members and version have to pass too, as in ReadUpdatePackage.
bool VerifyEmbeddedSignature(const std::string& path) {
    const UpdatePackage package = ReadUpdatePackage(path);
    zumiLog((ZumiFormat("VerifyEmbeddedSignature result code is: %1% (%2%)") % static_cast<int>(package.check) %
             UpdateCheckText(package.check))
                .str(),
            2);
    return package.check == UpdateCheck::Accepted;
}

// Gives the path of a package newer than the running client, or an empty string. It is more than a
// search: packages that fail the check or are not newer are deleted on the way, and each candidate
// is read in full.
std::string look_for_update() {
    if (!AutoUpdate()) return {};
    const std::string folder = GetDataFolder();
    std::vector<std::string> names = PackageNames(folder);
    if (gZumiLatestVersion.load() == 0) std::reverse(names.begin(), names.end());
    const uint32_t running = RunningVersion();
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const UpdatePackage package = ReadUpdatePackage(path);
        // Neither result says anything against the content, since a key may be set later, so the
        // file stays.
        if (package.check == UpdateCheck::NoKey || package.check == UpdateCheck::NotPlainFile) {
            zumiLog((ZumiFormat("look_for_update: %1% left alone: %2%") % path % UpdateCheckText(package.check)).str(),
                    1);
            continue;
        }
        if (package.check != UpdateCheck::Accepted) {
            RemovePackage(path, UpdateCheckText(package.check));
            continue;
        }
        zumiLog((ZumiFormat("look_for_update: candidate_verN:%1% GetZumiVersionN():%2%") % package.version % running)
                    .str(),
                2);
        // The first newer package ends the search and those after it are not looked at. With
        // revision 500 running, a package of 480 is deleted and one of 520 is returned.
        if (package.version > running) return path;
        RemovePackage(path, "not newer than the running client");
    }
    return {};
}

// Runs the whole search with its signature checks and deletions, so it is not a cheap question to
// ask often.
bool IsUpdateAvailable() { return !look_for_update().empty(); }

// A package already in the data folder is enough if it is newer than the running client, whatever
// its version; the number asked for only names the file to fetch.
bool ZumiUpdateDownload(uint32_t version, const DownloadProgress& progress) {
    const std::string existing = look_for_update();
    bool ready = !existing.empty();
    if (ready) {
        zumiLog("ZumiUpdateDownload: Found existing update candidate: " + existing, 2);
    } else {
        const std::string name = (ZumiFormat("zumi%1%.update") % version).str();
        const std::string base = ZumiRuntimeSettings::Instance().updateBaseUrl.get();
        const std::string url = base + "/" + name;
        const std::string newfile = GetDataFolder() + "/" + name;
        // On the same folder as the final name, so that the rename below is a single step.
        const std::string part = newfile + ".part";
        int result = 0;
        const std::string mock = ZumiCommandLine().mockDownload;
        // The copied file goes through the same check as a downloaded one before it gets its final
        // name.
        if (!mock.empty()) {
            std::error_code ec;
            fs::copy_file(mock, part, fs::copy_options::overwrite_existing, ec);
            result = ec ? -1 : 1;
            zumiLog((ZumiFormat("ZumiUpdateDownload: In mock-download. g_mock_download:%1% newfile:%2% "
                                "fileDownloadRes:%3%") %
                     mock % newfile % result)
                        .str(),
                    2);
        } else if (base.empty()) {
            zumiLog("ZumiUpdateDownload: no update address is known", 0);
            result = kDownloadNoAnswer;
        } else {
            DownloadLimits limits;
            {
                // Copied, so the lock is not held for the length of the download.
                std::lock_guard<std::mutex> g(gUpdaterLock);
                limits = gLimits;
            }
            zumiLog((ZumiFormat("ZumiUpdateDownload: Starting normal download: urlExe:%1% newfile:%2%") % url % newfile)
                        .str(),
                    2);
            result = zumiURLDownloadFile(url, part, progress, limits);
            zumiLog((ZumiFormat("ZumiUpdateDownload: Finished normal download path: urlExe:%1% newfile:%2% "
                                "fileDownloadRes = %3%") %
                     url % newfile % result)
                        .str(),
                    2);
        }
        // Checked before it takes the package's name, so that no search sees it half done.
        if (result >= 1 && VerifyEmbeddedSignature(part) && rename(part.c_str(), newfile.c_str()) == 0) {
            ready = true;
        } else {
            zumiLog((ZumiFormat("ZumiUpdateDownload: fileDownloadRes: %1% Deleting file: %2%") % result % newfile).str(),
                    0);
            // After a failed rename or check the partial file goes away; the final name is not
            // touched.
            unlink(part.c_str());
        }
    }
    if (!ready) return false;
    const auto notify = LoginCollaborators::Get().notifyLocalPrograms;
    if (notify) notify("update ready", std::string());
    return true;
}

// Checks the package again although the search has done so, because the file may have changed
// since. The old install stays in use until the swap, and false means that it is still there.
bool InstallUpdate(const std::string& packagePath) {
    FdCloser file;
    const UpdateCheck check = OpenVerified(packagePath, file);
    if (check != UpdateCheck::Accepted) {
        zumiLog((ZumiFormat("InstallUpdate: %1% refused: %2%") % packagePath % UpdateCheckText(check)).str(), 0);
        if (check != UpdateCheck::NoKey && check != UpdateCheck::NotPlainFile) unlink(packagePath.c_str());
        return false;
    }
    const std::string folder = GetInstallFolder();
    const std::string parent = ParentOf(folder);
    const std::string base = folder.substr(folder.find_last_of('/') + 1);
    // Made beside the install folder because a rename works only within one file system. For
    // "/opt/zumi" the pattern is "/opt/.zumi.update-XXXXXX", whose last six letters mkdtemp
    // replaces in the string itself.
    std::string staging = parent + "/." + base + ".update-XXXXXX";
    if (!mkdtemp(staging.data())) {
        zumiLog((ZumiFormat("InstallUpdate: cannot make a folder beside %1%: %2%") % folder % strerror(errno)).str(), 0);
        return false;
    }
    bool program = false;
    const UpdateCheck walked = WalkArchive(file.fd, [&](archive* a, archive_entry* entry, const std::string& rel,
                                                        bool isFolder) {
        // The entry for the archive's top folder; the staging folder already stands for it.
        if (rel.empty()) return true;
        // An archive may list a file without listing its folders first.
        if (!MakeParents(staging, rel)) return false;
        const std::string target = staging + "/" + rel;
        // The folder may exist already, made as the parent of an earlier member.
        if (isFolder) return mkdir(target.c_str(), 0755) == 0 || errno == EEXIST;
        if (!WriteMember(a, entry, target)) return false;
        // The program must be executable by its owner; otherwise the new folder could not be
        // started and is thrown away below.
        if (rel == kProgramName) program = (archive_entry_perm(entry) & 0100) != 0;
        return true;
    });
    std::error_code ec;
    if (walked != UpdateCheck::Accepted || !program) {
        zumiLog((ZumiFormat("InstallUpdate: %1% not installed: %2%") % packagePath %
                 (walked != UpdateCheck::Accepted ? UpdateCheckText(walked) : "no program \"zumi\" to start"))
                    .str(),
                0);
        fs::remove_all(staging, ec);
        // Left in place, the package would be found and tried again at the next start.
        unlink(packagePath.c_str());
        return false;
    }
    // mkdtemp makes a folder that only its owner can enter, and this one becomes the install
    // folder.
    chmod(staging.c_str(), 0755);
    // One step swaps the folders, so that a failure leaves the old install whole.
    const bool existed = access(folder.c_str(), F_OK) == 0;
    // RENAME_EXCHANGE needs both names to exist, so a first installation, with no folder to trade
    // places with, uses a plain rename.
    const int swapped = existed ? renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE)
                                : rename(staging.c_str(), folder.c_str());
    if (swapped != 0) {
        zumiLog((ZumiFormat("InstallUpdate: cannot put the new folder in place of %1%: %2%") % folder % strerror(errno))
                    .str(),
                0);
        // The package is kept here, since the obstacle was the folder and a later attempt may
        // succeed.
        fs::remove_all(staging, ec);
        return false;
    }
    // This client may be running from the folder being deleted; Linux keeps files that are open or
    // mapped until they are let go.
    if (existed) fs::remove_all(staging, ec);  // the old install, now under the staging name
    unlink(packagePath.c_str());
    zumiLog((ZumiFormat("InstallUpdate: %1% installed into %2%") % packagePath % folder).str(), 2);
    return true;
}

// Starts the program as a new process and returns at once. This client goes on running, so after
// true the caller has to bring it to its end.
bool execute_program(const std::string& program, bool updatesSignedInSession) {
    std::vector<std::string> args = ZumiOwnArguments();
    const auto rebuild = ZumiHooks().restartArguments;
    // The link of a session that was signed in has run: started again it would run its
    // commands once more. A session the link drove comes back through its restored sign-in.
    if (ZumiHookPresent(static_cast<bool>(rebuild), "webapi::BuildRestartCommandLine"))
        args = rebuild(args, !updatesSignedInSession);
    // The new client restores the sign-in only when an update interrupted a signed-in session and
    // the link hand-off is on.
    if (updatesSignedInSession && ZumiRuntimeSettings::Instance().linkHandOff) args.push_back("-restore_last_login");
    // The started program becomes the first instance.
    ZumiReleaseFirstInstance();
    // It starts in its own folder: this client's working folder may be the install folder an
    // update has just replaced.
    const std::string folder = ParentOf(program);
    if (chdir(folder.c_str()) != 0)
        zumiLog((ZumiFormat("execute_program: cannot enter %1%: %2%") % folder % strerror(errno)).str(), 1);
    if (!zplat::Spawn(program, args)) {
        zumiLog((ZumiFormat("Cannot execute program\n%1%\nError %2%") % program % strerror(errno)).str(), 0);
        return false;
    }
    zumiLog("execute_program: started " + program, 2);
    return true;
}

// True means that this client goes on starting. False means that it should end, because another
// program was started in its place or its own path cannot be read.
bool check_install_update() {
    const bool first = ZumiIsFirstInstance();
    const bool testVersion = ZumiRuntimeSettings::Instance().testUpdateVersion;
    zumiLog((ZumiFormat("check_install_update: gFirstZumiMutex:%1% testVersion:%2%") % (first ? 1 : 0) %
             (testVersion ? 1 : 0))
                .str(),
            2);
    // Another client is running, so nothing is installed or started over it.
    if (!first) return true;
    const std::string current = zplat::ExecutablePath();
    if (current.empty()) {
        zumiLog("check_install_update: the running program's path cannot be read", 0);
        return false;
    }
    // Without an "InstallDir" the program's own folder is the install folder, and the running
    // program is the installed one (another program of that folder is never started for it).
    std::string configured;
    const bool installDirSet = ReadClientRegistryStringSilently("InstallDir", configured) && !configured.empty();
    const std::string installed = installDirSet ? GetInstallFolder() + "/" + kProgramName : current;
    const bool installedExists = access(installed.c_str(), F_OK) == 0;
    const bool runningFromInstalled = installedExists && SameFile(installed, current);
    zumiLog((ZumiFormat("check_install_update: installed_exists:%1% running_from_installed:%2% currentExe:%3%") %
             (installedExists ? 1 : 0) % (runningFromInstalled ? 1 : 0) % current)
                .str(),
            2);
    // Comes before both branches, so the test setting skips the installation as well as the
    // hand-over to the installed program.
    if (testVersion) {
        zumiLog("check_install_update: 'the purpose of the flag is to not do any of this but run what I tell it.' ", 2);
        return true;
    }
    if (runningFromInstalled) {
        zumiLog("check_install_update: in running_from_installed", 2);
        const std::string candidate = look_for_update();
        zumiLog("check_install_update: look_for_update returned " + Quoted(candidate), 2);
        // The order matters: each step runs only if the one before it succeeded, and the client
        // gives way only once the new program has started. After any failure it goes on as it is.
        if (!candidate.empty() && !IsMsiInstall() && InstallUpdate(candidate) && execute_program(installed))
            return false;
        return true;
    }
    zumiLog("check_install_update: in !running_from_installed", 2);
    // A missing program counts as version 0, so a running client with a real version goes on
    // below.
    const uint32_t installedVersion = installedExists ? FileVersion(installed) : 0;
    const uint32_t running = RunningVersion();
    // A copy started from elsewhere goes on only if it is newer: 520 over an installed 500 stays,
    // while 500 over 500 hands over to the installed one.
    if (running > installedVersion) return true;
    if (!installedExists) return true;
    // If the installed program cannot be started, this client carries on.
    return !execute_program(installed);
}

bool ZumiUpdatesAllowed() { return AutoUpdate(); }

void restart_with_update() {
    // The exchange lets just one caller through, so two ways of ending cannot start two programs.
    if (gRestartDone.exchange(true)) return;
    const std::string path = zplat::ExecutablePath();
    // Mode 3 asks for an installation; any other mode that gets here only starts the program
    // again.
    const bool update = gRestartMode.load() == 3;
    const bool signedIn = update && zumiQuitWhileSignedIn();
    if (update) {
        const std::string candidate = look_for_update();
        if (!candidate.empty() && !IsMsiInstall() && InstallUpdate(candidate)) {
            execute_program(GetInstallFolder() + "/" + kProgramName, signedIn);
            return;
        }
    }
    // Also reached in mode 3 when there is no package or the installation failed, so the user
    // still gets a client back.
    execute_program(path, signedIn);
}

void RegisterUpdater() {
    UpdaterHooks updater;
    updater.latestVersion = [] { return gZumiLatestVersion.load(); };
    updater.dialogStarted = [] { return gUpdateDialogStarted.load(); };
    updater.download = [](uint32_t version, const std::atomic<bool>&) { return ZumiUpdateDownload(version); };
    updater.isUpdateAvailable = IsUpdateAvailable;
    // Only notes the wish. The installation takes place in restart_with_update as the client ends.
    updater.installPendingUpdate = [] { gRestartMode = 3; };
    UpdaterHooks::Set(std::move(updater));
    ZumiHooks().checkInstallUpdate = check_install_update;
    // Mode 0 is a plain exit, after which nothing is started.
    ZumiHooks().restartWithUpdate = [] {
        if (gRestartMode.load() != 0) restart_with_update();
    };
    // A client older than the server allows: the required-update dialog, its caller waiting.
    SetRequiredUpdateRunner([](unsigned minimum) {
        // Only the first instance updates.
        if (!ZumiIsFirstInstance()) return false;
        // The flags are set before Run because the dialog reads them when it is built. The lock
        // has to be released first, since Run takes it too.
        auto ui = zumiUI::RequiredUpdate();
        {
            std::lock_guard<std::mutex> g(ui->lock);
            ui->version = minimum;
            ui->showLogout = false;
            // The dialog then only tells the user and starts no download.
            ui->cannotUpdate = !AutoUpdate() || IsMsiInstall();
            ui->exitAfter = true;
            ui->visible = true;
        }
        ui->Run();
        return true;
    });
    // The tray's exit of a link-started client: a required-update dialog already up comes to
    // the front instead; otherwise a client older than the newest release, with no installer
    // ready and updates allowed, offers the update before it ends.
    TrayCollaborators tray = TrayCollaborators::Get();
    tray.revealRequiredUpdate = [] {
        auto ui = zumiUI::RequiredUpdate();
        {
            std::lock_guard<std::mutex> g(ui->lock);
            // False tells the caller that no dialog is up. The lock ends with this block because
            // Reveal takes the same mutex, which cannot be locked twice by one thread.
            if (!ui->running) return false;
        }
        ui->Reveal();
        return true;
    };
    tray.runRequiredUpdateBeforeExit = [] {
        const uint32_t latest = gZumiLatestVersion.load();
        // While the latest version is still 0, every running version is at least that, so nothing
        // is offered.
        if (RunningVersion() >= latest || IsUpdateAvailable() || !AutoUpdate()) return;
        auto ui = zumiUI::RequiredUpdate();
        {
            std::lock_guard<std::mutex> g(ui->lock);
            ui->version = latest;
            // The client is already on its way out, so Finish must not ask it to quit again.
            ui->exitAfter = false;
            ui->visible = true;
        }
        ui->Run();
    };
    TrayCollaborators::Set(std::move(tray));
    // A peer's chat notice that this client is too old for it.
    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    // The hook passes the title first, the window function takes the body first.
    session.showNeedToUpdate = [](const std::string& title, const std::string& body) {
        ShowNeedToUpdateMessage(body, title);
    };
    XMPP::SessionHooks::Set(std::move(session));
    // The server's update notice of a signed-in session.
    ServerParameters::RegisterTarget("showUpdateWarningWindow", [](const Json::Value& w) {
        if (!w.isObject()) return;
        showUpdateWarningWindow(w["mandatory"].asBool(), w["isMsiInstall"].asBool(), w["releaseNotes"].asString(),
                                w["additionalInstructions"].asString(), w["latestVersion"].asString(),
                                w["latestVersionNumber"].asInt());
    });
    ServerParameters::RegisterTarget("Shell.latestClientVersion", [](const Json::Value& value) {
        // Values outside 1 to 4294967295 are ignored and the last good one stays, so the cast to
        // 32 bits loses nothing and 0 keeps its meaning of not known.
        if (value.isIntegral() && value.asLargestInt() > 0 && value.asLargestInt() <= 0xffffffffLL)
            gZumiLatestVersion = static_cast<uint32_t>(value.asLargestUInt());
    });
}

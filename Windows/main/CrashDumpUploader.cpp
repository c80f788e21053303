#include "Windows/main/CrashDumpUploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {
// Packs path into path + ".gz"; logs and returns false as the steps fail.
bool PackCrashDump(const std::string& path, const std::string& packed) {
    // Only a plain file of the dump folder is a dump: a link named like one would send the file
    // it points at, and a pipe would hold the worker for ever (O_NONBLOCK keeps its open from
    // waiting for a writer).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    FILE* in = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) in = fdopen(fd, "rb");
    if (!in) {
        if (fd >= 0) close(fd);
        zumiLog((ZumiFormat("Can't open dmp file %s") % path).str(), 0);
        return false;
    }
    const int out = open(packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        zumiLog((ZumiFormat("Can't open/create dmp gz file %s") % packed).str(), 0);
        std::fclose(in);
        return false;
    }
    gzFile gz = gzdopen(out, "wb");
    if (!gz) {
        close(out);
        std::fclose(in);
        zumiLog((ZumiFormat("Cannot write to compressed file %s") % packed).str(), 0);
        return false;
    }
    char buffer[65536];
    size_t n;
    bool written = true;
    while (written && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        written = gzwrite(gz, buffer, static_cast<unsigned>(n)) == static_cast<int>(n);
    written = !std::ferror(in) && written;
    written = gzclose(gz) == Z_OK && written;  // closes `out` too
    std::fclose(in);
    if (!written) {
        // A short copy (a full disk, a read error) is no dump: sending it would delete the
        // dump for a copy that cannot be read. The dump stays for a later check.
        zumiLog((ZumiFormat("Cannot write to compressed file %s") % packed).str(), 0);
        unlink(packed.c_str());
        return false;
    }
    return true;
}

std::string DumpFileStem(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.find('.'));
}

bool IsHttpsAddress(const std::string& url) {
    if (url.size() <= 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://" && url[8] != '/';
}

void AddDumpFormField(zmt::URL_GETer& getter, const char* name, const std::string& value) {
    if (curl_mimepart* part = getter.AddFormField(name)) curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
}
}  // namespace

DumpUploadTarget DumpUploadTargetFromSettings() {
    DumpUploadTarget target;
    // Room for any text the value's budget lets through (259 UTF-16 units, at most three bytes
    // each in UTF-8): the read never throws, and only "1" consents.
    char allowed[1024] = {};
    target.allowed = ReadClientRegistryString("CrashDumpUpload", allowed, sizeof allowed) && std::string(allowed) == "1";
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    target.url = s.S3LogURL.get();
    target.accessKeyId = s.S3LogAccessKeyId.get();
    target.policy = s.S3LogPolicy.get();
    target.signature = s.S3LogSignature.get();
    return target;
}

bool UploadDumpFile(const std::string& packedPath, const DumpUploadTarget& target) {
    if (packedPath.empty()) return false;
    if (!target.allowed) {
        zumiLog("UploadDumpFile: crash dump upload is not allowed (install value \"CrashDumpUpload\"); kept here", 1);
        return false;
    }
    if (!IsHttpsAddress(target.url)) {
        zumiLog("UploadDumpFile: the dump storage address is not https; nothing sent", 0);
        return false;
    }
    struct stat st {};
    if (stat(packedPath.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > target.maxBytes) {
        zumiLog((ZumiFormat("UploadDumpFile: %s is missing or larger than %d bytes; not sent") % packedPath %
                 target.maxBytes)
                    .str(),
                0);
        return false;
    }
    std::ifstream in(packedPath, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string object = "win_" + DumpFileStem(packedPath) + "_";
    // The storage's keys use the letters a to y after the name. They come from the system's
    // entropy: drawn from a generator started from the clock, two clients that crashed in the
    // same second would name their dumps alike and the second upload would replace the first.
    static thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 24);
    for (int i = 0; i < 20; ++i) object += static_cast<char>('a' + letter(engine));
    object += ".dmp.gz";

    zmt::URL_GETer getter;
    getter.label = "UploadDumpFile";
    // Only the configured host: a redirect elsewhere fails the upload.
    getter.max_redirects = 0;
    // Only the status counts; an answer is read no further than this, so one that never ends
    // still ends the upload (and is never taken whole into memory).
    getter.max_body = 16 * 1024;
    AddDumpFormField(getter, "AWSAccessKeyId", target.accessKeyId);
    AddDumpFormField(getter, "Policy", target.policy);
    AddDumpFormField(getter, "acl", "private");
    AddDumpFormField(getter, "Signature", target.signature);
    AddDumpFormField(getter, "key", object);
    if (target.prepareGetter) target.prepareGetter(getter);
    getter.AddFormBuffer("file", object, "application/octet-stream", data.data(), data.size());
    const bool sent = getter.Run(target.url) || getter.http_status == 204;
    const bool success = sent && getter.http_status == 204;
    zumiLog((ZumiFormat("Dump file uploaded with name: %s. success: %s.") % object % (success ? "true" : "false")).str(),
            2);
    return success;
}

CrashDumpUploader::CrashDumpUploader() : deleteDumps(!ZumiCommandLine().noDumpDelete) {}

CrashDumpUploader& CrashDumpUploader::Instance() {
    static CrashDumpUploader instance;
    return instance;
}

void CrashDumpUploader::UploadCrashDumps(const std::vector<std::string>& dumps, const std::atomic<bool>& cancel) {
    // Without the install value's consent nothing is packed, sent or deleted: the dumps stay.
    if (!(allowed ? allowed() : DumpUploadTargetFromSettings().allowed)) {
        zumiLog("UploadCrashDumps: crash dump upload is not allowed (install value \"CrashDumpUpload\"); dumps kept", 2);
        return;
    }
    for (const std::string& dump : dumps) {
        if (cancel) return;
        const std::string packed = dump + ".gz";
        if (!PackCrashDump(dump, packed)) return;
        zumiLog("Uploading dump file.", 2);
        const bool uploaded = upload ? upload(packed) : UploadDumpFile(packed, DumpUploadTargetFromSettings());
        if (!uploaded) zumiLog((ZumiFormat("Error uploading dump file %s.") % packed).str(), 0);
        if (deleteDumps && unlink(dump.c_str()) != 0)
            zumiLog((ZumiFormat("Warning: Could not delete dump file %s.") % dump).str(), 1);
        if (unlink(packed.c_str()) != 0)
            zumiLog((ZumiFormat("Warning: Could not delete compressed dump file %s.") % packed).str(), 1);
    }
}

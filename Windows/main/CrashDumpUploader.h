#pragma once
// Sends the crash dumps that earlier runs left: each is packed with gzip beside itself,
// uploaded to the dump storage as a form upload, and both files are deleted (the dump only
// unless "-no_dump_delete" was given). A dump leaves the machine only when the install value
// "CrashDumpUpload" allows it, only over HTTPS to the configured storage address (no
// redirect is followed), and only up to a size cap.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zmt {
class URL_GETer;
}

struct DumpUploadTarget {
    bool allowed = false;  // the install value "CrashDumpUpload" is 1
    std::string url;       // the storage address (the setting "S3LogURL")
    std::string accessKeyId, policy, signature;
    uint64_t maxBytes = 16u * 1024 * 1024;  // larger packed dumps stay here
    // Tests: applied to the request before it runs (a private CA).
    std::function<void(zmt::URL_GETer&)> prepareGetter;
};
// From the install values and the account's settings.
DumpUploadTarget DumpUploadTargetFromSettings();

// Uploads one packed dump; true when the storage answered 204.
bool UploadDumpFile(const std::string& packedPath, const DumpUploadTarget& target);

class CrashDumpUploader {
public:
    static CrashDumpUploader& Instance();
    // Dumps in list order; stops at the first dump that cannot be read or packed, or when
    // cancel is set. Runs on the background worker's thread.
    void UploadCrashDumps(const std::vector<std::string>& dumps, const std::atomic<bool>& cancel);

    // Whether a dump is deleted after its upload attempt; false with "-no_dump_delete".
    std::atomic<bool> deleteDumps{true};
    // Tests: whether dumps may leave (default: the install value), and what uploads one packed dump (default: UploadDumpFile with the settings).
    std::function<bool()> allowed;
    std::function<bool(const std::string& packedPath)> upload;

private:
    CrashDumpUploader();
};

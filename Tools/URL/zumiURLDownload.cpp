/*
 * Downloads one address into one file with a blocking libcurl transfer and sums up the outcome in
 * a single int. zumiURLDownloadFile sets up the handle and runs it; libcurl passes the body to
 * WriteDownloadBody, which opens the file at the first bytes and shares its state with the caller
 * through a DownloadTransfer. A proxy's 407 leads to one more run on the same handle with the
 * user's credentials. Errors found inside the callback travel back in the failure field, because
 * libcurl itself reports just an aborted write.
 */
#include "Tools/URL/zumiURLDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiProxy.h"

namespace {

// Guards gDownloadCaFile, which may be set on one thread while another starts a download.
std::mutex gDownloadCaLock;
std::string gDownloadCaFile;

// State of one download, living on the stack of zumiURLDownloadFile for as long as the handle may
// call back. It owns fd; handle and progress are borrowed.
struct DownloadTransfer {
    CURL* handle = nullptr;
    std::string path;
    const DownloadProgress* progress = nullptr;
    uint64_t maxBytes = 0;
    int fd = -1;
    bool discard = false;  // an answer whose body is not kept (404, a proxy's demand)
    bool started = false;
    int failure = 0;       // a result code that ended the transfer from inside
    uint64_t written = 0;
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();

    ~DownloadTransfer() { CloseFile(); }
    void CloseFile() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // Readies the state for a second run on the same handle. The next body opens the file with
    // O_TRUNC, so its bytes start again at 0.
    void Restart() {
        CloseFile();
        discard = false;
        started = false;
        written = 0;
    }
};

// The first bytes of a body decide from the status whether it goes to the file.
bool BeginDownloadBody(DownloadTransfer& t) {
    t.started = true;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    // Discarding before the open leaves a file already at the path untouched.
    if (status == 404 || status == 407) {
        t.discard = true;
        return true;
    }
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
    // applies to a newly created file; an existing one keeps its own.
    t.fd = open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd < 0) {
        t.failure = kDownloadCannotCreate;
        return false;
    }
    return true;
}

// libcurl's write callback. Returning less than length aborts the transfer, so each such exit has
// failure set first to tell the caller why.
size_t WriteDownloadBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<DownloadTransfer*>(user);
    const size_t length = size * count;
    if (!t.started && !BeginDownloadBody(t)) return 0;
    if (t.discard) return length;
    // Checked before writing, so the file does not grow past the limit even when the server
    // announced no length.
    if (t.written + length > t.maxBytes) {
        t.failure = kDownloadCutShort;
        zumiLog((ZumiFormat("zumiURLDownloadFile: more than %1% bytes, transfer ended") % t.maxBytes).str(), 0);
        return 0;
    }
    size_t done = 0;
    // write may take part of the buffer, so the rest is offered again; an interrupted call is
    // repeated, and a result of 0 counts as failure rather than looping forever.
    while (done < length) {
        const ssize_t n = write(t.fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            t.failure = kDownloadShortWrite;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    t.written += length;
    const auto now = std::chrono::steady_clock::now();
    // The clock starts with the DownloadTransfer, so a download that ends within half a second
    // reports nothing, and the final total comes from the return value.
    if (t.progress && *t.progress && now - t.lastReport > std::chrono::milliseconds(500)) {
        t.lastReport = now;
        (*t.progress)(t.written);
    }
    return length;
}

// For an https address the proxy refuses the CONNECT request, so no server status exists: status 0
// with connect code 407 gives 407. A 407 from an earlier step is ignored once the transfer has
// succeeded with a status.
long DownloadStatusOf(CURL* handle, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    long connect = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect) == CURLE_OK && connect == 407 &&
        (status == 0 || result != CURLE_OK))
        status = 407;
    return status;
}

// Name and password are set separately, so a colon in the user name is not taken for the divider.
// libcurl copies both strings.
void SetDownloadProxyAnswer(CURL* handle, const std::optional<ProxyCredentials>& credentials) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, credentials ? credentials->user.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, credentials ? credentials->password.c_str() : nullptr);
}

}  // namespace

int zumiURLDownloadFile(const std::string& url, const std::string& path, const DownloadProgress& progress,
                        const DownloadLimits& limits) {
    CURL* handle = curl_easy_init();
    if (!handle) return kDownloadNoHandle;
    DownloadTransfer t;
    t.handle = handle;
    t.path = path;
    t.progress = &progress;
    t.maxBytes = limits.maxBytes;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    SetCurlSystemProxy(handle);
    {
        std::lock_guard<std::mutex> g(gDownloadCaLock);
        // Set after SetCurlSystemProxy so that it replaces a bundle chosen there. libcurl copies
        // the path, so the lock need not last through the transfer.
        if (!gDownloadCaFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, gDownloadCaFile.c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first address may be http, but a redirect must lead to https; one to plain http ends the
    // transfer.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 4L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stall is judged by speed: with the defaults, less than 1024 bytes a second for 120 seconds
    // ends the transfer, while a large but steady download may go on.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteDownloadBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    // Kept for the 407 branch, which has to know exactly what this request offered.
    const std::optional<ProxyCredentials> offered = FindProxyCredentials(kProxyCredentialsKey);
    if (offered) SetDownloadProxyAnswer(handle, offered);

    int result = 0;
    CURLcode code = curl_easy_perform(handle);
    long status = DownloadStatusOf(handle, code);
    if (status == 407) {
        // The proxy wants credentials: the prompt answers once; a second demand ends it.
        // Only what this request offered was refused: an answer the user gave while it ran
        // (to another request's prompt) is tried, without asking him again.
        {
            // The lock ends with this block, before GetProxyCredentials, which may wait for the
            // user and would otherwise hold up every other user of the store.
            std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
            EraseRefusedProxyCredentials(offered);
        }
        const std::optional<ProxyCredentials> answer = GetProxyCredentials("");
        if (!answer) {
            result = kDownloadCredentials;
        } else {
            SetDownloadProxyAnswer(handle, answer);
            t.Restart();
            code = curl_easy_perform(handle);
            status = DownloadStatusOf(handle, code);
            if (status == 407) result = kDownloadCredentials;
        }
    }
    if (result == 0) {
        // The callback's own reason comes first: its abort also leaves an error in code, which
        // would otherwise be reported as kDownloadCutShort.
        if (t.failure != 0) {
            result = t.failure;
        } else if (code == CURLE_FILESIZE_EXCEEDED) {
            zumiLog((ZumiFormat("zumiURLDownloadFile: the answer is larger than %1% bytes") % limits.maxBytes).str(), 0);
            result = kDownloadCutShort;
        } else if (code != CURLE_OK && status == 0) {
            result = kDownloadNoAnswer;
        } else if (code != CURLE_OK) {
            // A status arrived but the transfer did not finish. Tested before 404, so a 404 answer
            // that breaks off is a failure, not 0.
            result = kDownloadCutShort;
        } else if (status == 404) {
            result = 0;
        } else if (!t.started) {
            // An empty body: the file is still made, as for any other answer.
            if (BeginDownloadBody(t)) result = 0;
            else result = t.failure;
        } else {
            // Clamped to the largest int: a 3 GiB file, possible with a raised limit, returns
            // 2147483647 though it was written whole.
            result = static_cast<int>(std::min<uint64_t>(t.written, 0x7fffffff));
        }
        if (code != CURLE_OK)
            zumiLog((ZumiFormat("zumiURLDownloadFile: Download method failed with error: %1% (%2%)") %
                     static_cast<int>(code) % curl_easy_strerror(code))
                        .str(),
                    0);
    }
    t.CloseFile();
    // libcurl does not copy the header list, so it is freed only after the last run.
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return result;
}

// Takes effect for downloads that set up their handle afterwards; those already running keep their
// bundle.
void SetDownloadCaFileForTesting(const std::string& path) {
    std::lock_guard<std::mutex> g(gDownloadCaLock);
    gDownloadCaFile = path;
}

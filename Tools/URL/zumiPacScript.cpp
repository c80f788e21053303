#include "Tools/URL/zumiPacScript.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pacparser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/URL/zumiProxyRules.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFetchConnectLimit{5000};
constexpr std::chrono::milliseconds kFetchLimit{10000};
constexpr std::chrono::milliseconds kRunLimit{5000};
constexpr std::chrono::minutes kKeepScript{5};
constexpr std::chrono::seconds kKeepFailure{30};
constexpr std::chrono::minutes kKeepAnswer{5};
constexpr size_t kMaxAnswers = 512;

PacAnswer Failure(std::string reason) {
    PacAnswer a;
    a.reason = std::move(reason);
    return a;
}

bool ProxyTextIsPlain(const std::string& text) {
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']')) return false;
    return !text.empty();
}

// ---- loading the script ----

struct Loaded {
    bool ok = false;
    std::string text;    // ok: the script
    std::string reason;  // !ok: why not
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Loaded Fail(std::string reason) { return Loaded{false, "", std::move(reason)}; }

Loaded ReadScriptFile(const std::string& scriptUrl) {
    // file:///path or file://localhost/path; another host's file is not ours to read.
    std::string rest = scriptUrl.substr(7);
    if (AsciiLower(rest.substr(0, 9)) == "localhost") rest.erase(0, 9);
    if (rest.empty() || rest.front() != '/') return Fail("the script's file address names another host");
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') break;
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    if (path.find('\0') != std::string::npos) return Fail("the script's file address is malformed");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail("the script file cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail("the script file is not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kPacScriptMaxBytes) {
        ::close(fd);
        return Fail("the script file is larger than " + std::to_string(kPacScriptMaxBytes) + " bytes");
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            ::close(fd);
            return Fail("the script file cannot be read");
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kPacScriptMaxBytes) {
            ::close(fd);
            return Fail("the script file is larger than " + std::to_string(kPacScriptMaxBytes) + " bytes");
        }
    }
    ::close(fd);
    return Loaded{true, std::move(text), ""};
}

size_t CollectBounded(char* data, size_t size, size_t count, void* user) {
    auto* text = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (text->size() + n > kPacScriptMaxBytes) return 0;  // ends the transfer with an error
    text->append(data, n);
    return n;
}

Loaded FetchScript(const std::string& scriptUrl) {
    CURL* h = curl_easy_init();
    if (!h) return Fail("no transfer handle");
    std::string text;
    const bool secure = AsciiLower(scriptUrl.substr(0, 8)) == "https://";
    SetCurlCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, scriptUrl.c_str());
    // The script is what decides the proxy: it is fetched directly, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A script asked for over TLS never comes back over plain HTTP.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 4L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kFetchConnectLimit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kFetchLimit.count()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kPacScriptMaxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBounded);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED)
        return Fail("the script is larger than " + std::to_string(kPacScriptMaxBytes) + " bytes");
    if (rc != CURLE_OK) return Fail(std::string("the script cannot be fetched: ") + curl_easy_strerror(rc));
    if (status != 200) return Fail("the script's server answered " + std::to_string(status));
    return Loaded{true, std::move(text), ""};
}

Loaded LoadScript(const std::string& scriptUrl) {
    const std::string scheme = AsciiLower(scriptUrl.substr(0, scriptUrl.find("://")));
    Loaded loaded;
    if (scheme == "file")
        loaded = ReadScriptFile(scriptUrl);
    else if (scheme == "http" || scheme == "https")
        loaded = FetchScript(scriptUrl);
    else
        return Fail("the script's address is neither http, https nor file");
    if (loaded.ok && loaded.text.find('\0') != std::string::npos) return Fail("the script is not text");
    if (loaded.ok && loaded.text.find_first_not_of(" \t\r\n") == std::string::npos) return Fail("the script is empty");
    return loaded;
}

struct CachedScript {
    Loaded loaded;
    Clock::time_point at;
};

Loaded CachedLoad(const std::string& scriptUrl) {
    static std::mutex mutex;
    static std::map<std::string, CachedScript> cache;
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = cache.find(scriptUrl);
        if (it != cache.end() && Clock::now() - it->second.at < (it->second.loaded.ok ? Clock::duration(kKeepScript)
                                                                                      : Clock::duration(kKeepFailure)))
            return it->second.loaded;
    }
    // Fetched outside the lock: a slow script server holds up only the callers that need it.
    Loaded loaded = LoadScript(scriptUrl);
    std::lock_guard<std::mutex> g(mutex);
    if (cache.size() > 16) cache.clear();
    cache[scriptUrl] = CachedScript{loaded, Clock::now()};
    return loaded;
}

// ---- running the script ----

int LogEngineMessage(const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    zumiLog("proxy script: " + line, 1);
    return 0;
}

// pacparser keeps one JavaScript context for the whole process and is not thread-safe: one
// thread of its own owns it. A script that never returns keeps that thread for good; the
// callers stop waiting for it at the time limit and fall back, and the engine is not asked
// again until it comes back.
class PacEngine {
public:
    static PacEngine& Instance() {
        // Never destroyed: its thread may still be inside a script when the process ends.
        static PacEngine* engine = new PacEngine;
        return *engine;
    }

    PacAnswer Run(const std::string& script, const std::string& url, const std::string& host) {
        const Clock::time_point deadline = Clock::now() + kRunLimit;
        std::unique_lock<std::mutex> lock(mutex_);
        if (stuck_) return Failure("the proxy script engine is still inside an earlier script that did not finish");
        if (!cv_.wait_until(lock, deadline, [&] { return !job_ || stuck_; }))
            return Failure("the proxy script engine stayed busy with other addresses");
        if (stuck_) return Failure("the proxy script engine is still inside an earlier script that did not finish");
        auto job = std::make_shared<Job>(Job{script, url, host, {}, false});
        job_ = job;
        cv_.notify_all();
        if (!cv_.wait_until(lock, deadline, [&] { return job->done; })) {
            stuck_ = true;
            cv_.notify_all();
            return Failure("the proxy script did not answer within " + std::to_string(kRunLimit.count()) + " ms");
        }
        return job->answer;
    }

private:
    struct Job {
        std::string script, url, host;
        PacAnswer answer;
        bool done;
    };

    PacEngine() {
        std::thread([this] { Work(); }).detach();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return job_ && !job_->done; });
            std::shared_ptr<Job> job = job_;
            lock.unlock();
            PacAnswer answer = Evaluate(*job);
            lock.lock();
            job->answer = std::move(answer);
            job->done = true;
            job_.reset();
            stuck_ = false;
            cv_.notify_all();
        }
    }

    PacAnswer Evaluate(const Job& job) {
        if (!ready_ || job.script != loaded_) {
            if (ready_) pacparser_cleanup();
            ready_ = false;
            loaded_.clear();
            answers_.clear();
            pacparser_set_error_printer(LogEngineMessage);
            if (!pacparser_init()) return Failure("the proxy script engine did not start");
            if (!pacparser_parse_pac_string(job.script.c_str())) {
                pacparser_cleanup();
                return Failure("the proxy script is not JavaScript that runs");
            }
            ready_ = true;
            loaded_ = job.script;
        }
        // Each question costs the engine a small allocation it never frees, so an address's
        // answer is kept for a while instead of being asked again for every connection.
        const Clock::time_point now = Clock::now();
        if (auto it = answers_.find(job.url); it != answers_.end() && now - it->second.at < kKeepAnswer)
            return it->second.answer;
        // The engine owns the text it answers with; it is copied at once.
        const char* text = pacparser_find_proxy(job.url.c_str(), job.host.c_str());
        PacAnswer answer = text ? ParsePacAnswer(text) : Failure("the proxy script's FindProxyForURL gave no answer");
        if (answers_.size() >= kMaxAnswers) answers_.clear();
        answers_[job.url] = KeptAnswer{answer, now};
        return answer;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<Job> job_;
    bool stuck_ = false;
    // Worker thread only.
    struct KeptAnswer {
        PacAnswer answer;
        Clock::time_point at;
    };
    bool ready_ = false;
    std::string loaded_;
    std::map<std::string, KeptAnswer> answers_;  // by the address the script saw
};

}  // namespace

PacAnswer ParsePacAnswer(const std::string& answer) {
    bool direct = false;
    size_t start = 0;
    while (start <= answer.size()) {
        size_t end = answer.find(';', start);
        if (end == std::string::npos) end = answer.size();
        const std::string entry = answer.substr(start, end - start);
        start = end + 1;
        const size_t a = entry.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) continue;
        const size_t b = entry.find_first_of(" \t\r\n", a);
        const std::string kind = AsciiLower(entry.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (kind == "direct") {
            direct = true;
            continue;
        }
        if (kind != "proxy" || b == std::string::npos) continue;
        const size_t c = entry.find_first_not_of(" \t\r\n", b);
        if (c == std::string::npos) continue;
        const size_t d = entry.find_first_of(" \t\r\n", c);
        const std::string proxy = entry.substr(c, d == std::string::npos ? std::string::npos : d - c);
        if (proxy.size() > kPacProxyTextMax) return Failure("the proxy script named a proxy longer than " +
                                                            std::to_string(kPacProxyTextMax) + " characters");
        if (!ProxyTextIsPlain(proxy)) continue;
        PacAnswer p;
        p.kind = PacAnswer::Kind::Proxy;
        p.proxy = proxy;
        return p;
    }
    if (direct) {
        PacAnswer d;
        d.kind = PacAnswer::Kind::Direct;
        return d;
    }
    return Failure("the proxy script's answer names neither an HTTP proxy nor DIRECT");
}

PacAnswer FindProxyWithScript(const std::string& scriptUrl, const std::string& url) {
    const UrlTarget target = ParseUrlTarget(url);
    if (target.scheme.empty() || target.host.empty()) return Failure("the address has no host");
    const bool v6 = target.host.find(':') != std::string::npos;
    std::string shown = target.scheme + "://" + (v6 ? "[" + target.host + "]" : target.host);
    if (target.port != 0 && target.port != ParseUrlTarget(target.scheme + "://h/").port)
        shown += ":" + std::to_string(target.port);
    shown += "/";
    const Loaded loaded = CachedLoad(scriptUrl);
    if (!loaded.ok) return Failure(loaded.reason);
    return PacEngine::Instance().Run(loaded.text, shown, target.host);
}

bool GetProxyFromPacFile(const std::string& scriptUrl, const std::string& url, std::string& out) {
    const PacAnswer a = FindProxyWithScript(scriptUrl, url);
    if (a.kind != PacAnswer::Kind::Proxy) return false;
    out = a.proxy;
    return true;
}

#include "Tools/Debug/zumiLog.h"

#include <cryptopp/sha.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Debugger.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Tools/Text/TextEscape.h"

// The pseudonym salt is the same in every installation so that pseudonyms match
// across clients; a build may override it.
#ifndef ZUMI_LOG_SALT
#define ZUMI_LOG_SALT "GdBV0HIPJVhw7ECnsF6bQfiid2Uawq1Z"
#endif

namespace {

constexpr char kSalt[] = ZUMI_LOG_SALT;

constexpr bool IsSaltText(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}
static_assert(sizeof(kSalt) == 33 && IsSaltText(kSalt, 32), "the log salt is 32 ASCII letters and digits");

constexpr uint32_t S = kZumiLogRingSize;
constexpr int kDefaultThreshold = 2;

// The ring is one static array, so a crash handler can read it without allocating.
char g_ring[S];
uint32_t g_pos = 0;
uint32_t g_total = 0;
// Sticky "the ring wrapped": the 32-bit total alone forgets it after 4 GiB of log.
bool g_wrapped = false;

std::atomic<uint32_t> g_mask{kZumiLogSinkStdout};
std::atomic<int> g_threshold{kDefaultThreshold};
std::atomic<bool> g_scrubbing{true};
std::atomic<uint32_t> g_startTick{0};
std::atomic<bool> g_startTickSet{false};
std::once_flag g_initOnce;

FILE* g_file = nullptr;
std::string g_filePath;
// The log file while another of our processes still writes it (the client that restarted
// this one, shutting down): opened, not yet ours. This run's lines wait in memory, bounded,
// and go into the file in their order once the other writer lets go.
int g_waitingFd = -1;
std::string g_waiting;
uint64_t g_waitingDropped = 0;
uint32_t g_waitingTriedAt = 0;
constexpr size_t kWaitingLimit = size_t{2} << 20;
constexpr uint32_t kWaitingRetryMs = 100;
std::function<void(const std::string&)> g_hook;

std::map<std::string, std::string>& Exceptions() {
    static auto* exceptions = new std::map<std::string, std::string>();
    return *exceptions;
}

// Never destroyed: threads may still log while static destructors run.
std::recursive_mutex& LogMutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

struct LogLockGuard {
    LogLockGuard() { zumiLogLock(); }
    ~LogLockGuard() { zumiLogUnlock(); }
    LogLockGuard(const LogLockGuard&) = delete;
    LogLockGuard& operator=(const LogLockGuard&) = delete;
};

void RecordStartTick() {
    g_startTick.store(zplat::MonotonicMs32(), std::memory_order_relaxed);
    g_startTickSet.store(true, std::memory_order_release);
}

// Append-only, created 0600, never through a symbolic link, not inherited by children.
int OpenAppendPrivateFd(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

FILE* AppendStream(int fd) {
    FILE* f = ::fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

FILE* OpenAppendPrivate(const std::string& path) {
    const int fd = OpenAppendPrivateFd(path);
    return fd < 0 ? nullptr : AppendStream(fd);
}

void DropWaitingFile() {
    if (g_waitingFd >= 0) ::close(g_waitingFd);
    g_waitingFd = -1;
    std::string().swap(g_waiting);
    g_waitingDropped = 0;
}

// At most every kWaitingRetryMs: once the other writer let go, the file is ours and the
// lines that waited go in first.
void TryTakeWaitingFile() {
    const uint32_t now = zplat::MonotonicMs32();
    if (now - g_waitingTriedAt < kWaitingRetryMs) return;
    g_waitingTriedAt = now;
    if (::flock(g_waitingFd, LOCK_EX | LOCK_NB) != 0) return;
    g_file = AppendStream(g_waitingFd);
    g_waitingFd = -1;
    if (g_file) {
        std::fwrite(g_waiting.data(), 1, g_waiting.size(), g_file);
        if (g_waitingDropped > 0)
            std::fprintf(g_file, "\r\n(%llu bytes of log lines that waited for this file are only in memory)\r\n",
                         static_cast<unsigned long long>(g_waitingDropped));
        std::fflush(g_file);
    }
    std::string().swap(g_waiting);
    g_waitingDropped = 0;
}

void WaitingAppend(const std::string& text, bool endLine) {
    const size_t size = text.size() + (endLine ? 2 : 0);
    if (g_waitingDropped > 0 || g_waiting.size() + size > kWaitingLimit) {
        g_waitingDropped += size;
        return;
    }
    g_waiting += text;
    if (endLine) g_waiting += "\r\n";
}

void RingAppend(const char* text, size_t length, bool endLine) {
    if (length > S) {
        std::memcpy(g_ring, text + (length - S), S);
        g_pos = 0;
    } else if (length > S - g_pos) {
        const size_t first = S - g_pos;
        std::memcpy(g_ring + g_pos, text, first);
        std::memcpy(g_ring, text + first, length - first);
        g_pos = static_cast<uint32_t>(length - first);
    } else if (length > 0) {
        std::memcpy(g_ring + g_pos, text, length);
        g_pos += static_cast<uint32_t>(length);
    }
    g_total += static_cast<uint32_t>(length);
    if (length >= S) g_wrapped = true;

    if (endLine) {
        for (char c : {'\r', '\n'}) {
            if (g_pos >= S) g_pos = 0;
            g_ring[g_pos++] = c;
        }
        if (g_pos == S) g_pos = 0;
        g_total += 2;
    }
    if (g_total >= S) g_wrapped = true;

    // End-of-log markers for readers of a raw copy; the next append overwrites them.
    for (uint32_t i = 0; i < 8; ++i) g_ring[(g_pos + i) % S] = static_cast<char>(i + 1);
}

std::string CopyRingLocked() {
    if (!g_wrapped) return std::string(g_ring, g_pos);
    const uint32_t end = g_pos % S;
    // The oldest byte lies past the markers; start at a character boundary.
    uint32_t start = (end + 8) % S;
    while (start != end && (static_cast<unsigned char>(g_ring[start]) & 0xC0) == 0x80) start = (start + 1) % S;
    if (start < end) return std::string(g_ring + start, end - start);
    if (start == end) return {};
    std::string out(g_ring + start, S - start);
    out.append(g_ring, end);
    return out;
}

// The system's message for an errno value; empty when it has none.
std::string SystemMessage(int error) {
    if (!strerrorname_np(error)) return {};
    char buf[256];
    std::string text = strerror_r(error, buf, sizeof buf);
    if (text.size() > 255) text.resize(255);
    while (!text.empty() && std::strchr(" \t\r\n\v\f", text.back())) text.pop_back();
    return text;
}

// Removes a last letter the text holds only part of (its first bytes: a cut text).
void DropCutLetter(std::string& text) {
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    size_t start = text.size();
    while (start > 0 && text.size() - start < 3 && continuation(text[start - 1])) --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text.size() - (start - 1) < length) text.resize(start - 1);
}

std::string DefaultFilePath() {
    const std::string folder = zplat::UserStateFolder();
    return folder.empty() ? std::string() : zplat::JoinPath(folder, "zulog.txt");
}


// The identifiers of a log line, as a Perl-style search for
//   ([a-zA-Z0-9._%+-]+(\\{1,3}40|@)+[a-zA-Z0-9.-]+\.[a-zA-Z]{2,8})|([a-zA-Z]+[+][a-zA-Z0-9.-]+)
// finds them: leftmost first, the address form before the tagged one, greedy, each search
// going on after the last match. Written out by hand, since an expression engine costs a
// sending thread microseconds per line. Every part of the expression can end in one place
// only (each is followed by characters it cannot hold), except the host, which ends at its
// last "." that two letters follow; so a start position's match depends only on where the
// run it starts in ends, and each run is looked at once.
bool ScrubLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ScrubHostChar(unsigned char c) { return ScrubLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool ScrubLocalChar(unsigned char c) { return ScrubHostChar(c) || c == '_' || c == '%' || c == '+'; }
// What an identifier can consist of: every character of the expression.
bool ScrubRunChar(unsigned char c) { return ScrubLocalChar(c) || c == '\\' || c == '@'; }

template <class In>
size_t ScrubRunEnd(const std::string& s, size_t p, size_t end, In in) {
    while (p < end && in(static_cast<unsigned char>(s[p]))) ++p;
    return p;
}

// End of the address whose "@" (or escaped "\40") separators start at p, or npos.
size_t ScrubAddressEnd(const std::string& s, size_t p, size_t end) {
    size_t host = p;
    for (;;) {
        if (host < end && s[host] == '@') {
            ++host;
            continue;
        }
        size_t slashes = 0;
        while (host + slashes < end && s[host + slashes] == '\\') ++slashes;
        if (slashes >= 1 && slashes <= 3 && host + slashes + 2 <= end && s[host + slashes] == '4' &&
            s[host + slashes + 1] == '0') {
            host += slashes + 2;
            continue;
        }
        break;
    }
    if (host == p) return std::string::npos;
    const size_t hostEnd = ScrubRunEnd(s, host, end, ScrubHostChar);
    for (size_t dot = hostEnd; dot-- > host + 1;) {
        if (s[dot] != '.') continue;
        size_t letters = 0;
        while (letters < 8 && dot + 1 + letters < hostEnd && ScrubLetter(static_cast<unsigned char>(s[dot + 1 + letters])))
            ++letters;
        if (letters >= 2) return dot + 1 + letters;
    }
    return std::string::npos;
}

// End of the tagged name whose "+" would stand at p, or npos.
size_t ScrubTaggedEnd(const std::string& s, size_t p, size_t end) {
    if (p >= end || s[p] != '+') return std::string::npos;
    const size_t hostEnd = ScrubRunEnd(s, p + 1, end, ScrubHostChar);
    return hostEnd > p + 1 ? hostEnd : std::string::npos;
}

// The matches within [begin, end), a run of identifier characters.
template <class Found>
void ScrubFindInRun(const std::string& s, size_t begin, size_t end, Found& found) {
    size_t localEnd = begin, addressEnd = std::string::npos;
    size_t lettersEnd = begin, taggedEnd = std::string::npos;
    for (size_t pos = begin; pos < end;) {
        const auto c = static_cast<unsigned char>(s[pos]);
        size_t match = std::string::npos;
        if (ScrubLocalChar(c)) {
            if (pos >= localEnd) {
                localEnd = ScrubRunEnd(s, pos, end, ScrubLocalChar);
                addressEnd = ScrubAddressEnd(s, localEnd, end);
            }
            match = addressEnd;
        }
        if (match == std::string::npos && ScrubLetter(c)) {
            if (pos >= lettersEnd) {
                lettersEnd = ScrubRunEnd(s, pos, end, ScrubLetter);
                taggedEnd = ScrubTaggedEnd(s, lettersEnd, end);
            }
            match = taggedEnd;
        }
        if (match == std::string::npos) {
            ++pos;
            continue;
        }
        found(s.substr(pos, match - pos));
        pos = match;
    }
}

// No match reaches past a character outside the expression, and every match holds an "@",
// a backslash or a "+": only runs with one of those are searched.
template <class Found>
void ScrubFindIdentifiers(const std::string& s, Found found) {
    for (size_t begin = s.find_first_of("@\\+"); begin != std::string::npos && begin < s.size();) {
        while (begin > 0 && ScrubRunChar(static_cast<unsigned char>(s[begin - 1]))) --begin;
        const size_t end = ScrubRunEnd(s, begin, s.size(), ScrubRunChar);
        ScrubFindInRun(s, begin, end, found);
        begin = s.find_first_of("@\\+", end);
    }
}

}  // namespace

void zumiLogEnsureInit() {
    std::call_once(g_initOnce, [] {
        if (!g_startTickSet.load(std::memory_order_acquire)) RecordStartTick();
        LogMutex();
        std::memset(g_ring, 0, S);
        g_pos = 0;
        g_total = 0;
        g_wrapped = false;
    });
}

void zumiLogLock() {
    zumiLogEnsureInit();
    LogMutex().lock();
}

void zumiLogUnlock() { LogMutex().unlock(); }

bool zumiLogTryLock() { return LogMutex().try_lock(); }

void zumiLogWrite(const std::string& text, bool endLine) {
    const uint32_t mask = g_mask.load(std::memory_order_relaxed);
    if ((mask & kZumiLogSinkFile) && !g_file && g_waitingFd >= 0) TryTakeWaitingFile();
    if ((mask & kZumiLogSinkFile) && g_file) {
        std::fwrite(text.data(), 1, text.size(), g_file);
        if (endLine) {
            std::fwrite("\r\n", 1, 2, g_file);
            std::fflush(g_file);
        }
    } else if ((mask & kZumiLogSinkFile) && g_waitingFd >= 0) {
        WaitingAppend(text, endLine);
    }
    if (mask & kZumiLogSinkStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (endLine) std::fputc('\n', stdout);
    }
    if (mask & kZumiLogSinkRing) RingAppend(text.data(), text.size(), endLine);
    if (mask & kZumiLogSinkDebugger) {
        zplat::DebuggerWrite(text);
        if (endLine) zplat::DebuggerWrite("\n");
    }
    if (g_hook) {
        // A copy, so a hook that removes itself does not destroy the running function.
        auto hook = g_hook;
        hook(endLine ? text + "\r\n" : text);
    }
}

// Written out by hand: a formatted print of the same text costs a logging thread more
// than the rest of its line. Same text as "%d/%d/%d %d:%d:%d {%3.3f %04X} " with the
// seconds as a float.
std::string zumiLogFormatPrefix(int day, int month, int year, int hour, int minute, int second, uint32_t elapsedMs,
                                uint32_t threadId) {
    std::string prefix;
    prefix.reserve(64);
    char field[32];
    const auto number = [&](int value, char after) {
        prefix.append(field, std::to_chars(field, field + sizeof field, value).ptr);
        prefix += after;
    };
    number(day, '/');
    number(month, '/');
    number(year, ' ');
    number(hour, ':');
    number(minute, ':');
    number(second, ' ');
    prefix += '{';
    const float seconds = static_cast<float>(elapsedMs) / 1000.0f;
    prefix.append(field,
                  std::to_chars(field, field + sizeof field, static_cast<double>(seconds), std::chars_format::fixed, 3).ptr);
    prefix += ' ';
    const char* const hexEnd = std::to_chars(field, field + sizeof field, threadId, 16).ptr;
    if (hexEnd - field < 4) prefix.append(static_cast<size_t>(4 - (hexEnd - field)), '0');
    for (const char* h = field; h < hexEnd; ++h) prefix += (*h >= 'a' && *h <= 'f') ? static_cast<char>(*h - 'a' + 'A') : *h;
    prefix += "} ";
    return prefix;
}

void zumiLogPrefix(int level) {
    if (g_mask.load(std::memory_order_relaxed) == 0 || level > g_threshold.load(std::memory_order_relaxed)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const uint32_t elapsedMs = zplat::ElapsedMs32(g_startTick.load(std::memory_order_relaxed), zplat::MonotonicMs32());
    zumiLogWrite(zumiLogFormatPrefix(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                                     local.tm_sec, elapsedMs, static_cast<uint32_t>(zplat::CurrentThreadId())),
                 false);
}

void zumiLogPrintf(const char* format, ...) {
    const int lastError = errno;  // before anything here can change it
    zumiLogEnsureInit();
    if (g_mask.load(std::memory_order_relaxed) == 0 || !format) return;
    char buf[4096] = {};
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, 4081, format, ap);
    va_end(ap);
    if (n <= 0) return;
    std::string text(buf);
    // A text cut at the limit ends at a whole character: the ring's readers (the saved log,
    // its upload, the web API's funnel) take it as UTF-8, and half a letter is none.
    if (static_cast<size_t>(n) > text.size()) DropCutLetter(text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (g_threshold.load(std::memory_order_relaxed) < 2) return;
    const auto tag = text.find("__syserror__");
    if (tag != std::string::npos) text.replace(tag, std::strlen("__syserror__"), SystemMessage(lastError));
    zumiLogWrite(zumiLogEscapeControls(text), true);
}

std::string zumiLogEscapeControls(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out += HexByte(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void zumiLog(const std::string& text, int level) {
    if (level > g_threshold.load(std::memory_order_relaxed)) return;
    // Scrubbed before the line lock is taken: other threads' lines need not wait for it.
    const std::string scrubbed = zumiLogEscapeControls(zumiLogScrub(text));
    LogLockGuard lock;
    zumiLogPrefix(level);
    zumiLogWrite(scrubbed, true);
}

void zumiLogLines(const std::string& first, const std::vector<std::string>& more, int level) {
    if (level > g_threshold.load(std::memory_order_relaxed)) return;
    std::string text = zumiLogEscapeControls(zumiLogScrub(first));
    for (const std::string& line : more) text += "\n" + zumiLogEscapeControls(zumiLogScrub(line));
    LogLockGuard lock;
    zumiLogPrefix(level);
    zumiLogWrite(text, true);
}

void zumiLogNormal(const std::string& text) { zumiLog(text, 2); }
void zumiLogAlways(const std::string& text) { zumiLog(text, 0); }

void zumiLogOpenFile(const std::string& path) {
    std::time_t now = std::time(nullptr);
    char timeText[64] = {};
    if (!ctime_r(&now, timeText)) timeText[0] = '\0';
    {
        LogLockGuard lock;
        g_filePath = path;
        if (g_file) {
            std::fclose(g_file);
            g_file = nullptr;
        }
        DropWaitingFile();
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) zplat::MakePrivateFolders(path.substr(0, slash));
        // Other processes may read the log file, but only one of ours writes it at a time.
        const int fd = OpenAppendPrivateFd(path);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_file = AppendStream(fd);
        } else if (fd >= 0 && errno == EWOULDBLOCK) {
            g_waitingFd = fd;
            g_waitingTriedAt = zplat::MonotonicMs32();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    const std::string stars(51, '*');
    zumiLog(stars, 2);
    // The clock's text ends its line itself, as the banner has always read.
    std::string when(timeText);
    while (!when.empty() && when.back() == '\n') when.pop_back();
    zumiLogLines("          Starting log " + when, {std::string()}, 2);
    // The monotonic tick the lines' elapsed seconds count from: with it a line's time can be
    // set beside other processes' clocks (the sound a call plays, another client's log).
    zumiLogEnsureInit();
    char tick[48];
    std::snprintf(tick, sizeof tick, "Initial tick count: %08X", g_startTick.load(std::memory_order_relaxed));
    zumiLog(tick, 2);
    zumiLog(stars, 2);
}

std::string zumiLogGetFilePath() {
    LogLockGuard lock;
    return g_filePath.empty() ? DefaultFilePath() : g_filePath;
}

bool zumiLogDumpBuffer(const std::string& path) {
    LogLockGuard lock;
    FILE* f = OpenAppendPrivate(path);
    if (!f) return false;
    std::fprintf(f, "\r\n\r\nBuffer size: %u\r\n", S);
    std::fprintf(f, "Total bytes logged: %u\r\n", g_total);
    std::fprintf(f, "Circular buffer position: %u\r\n", g_pos);
    std::fprintf(f, "Initial tick count: %08X\r\n\r\n", g_startTick.load(std::memory_order_relaxed));
    std::fputs(g_wrapped ? "Circular buffer wrapped around, so this file only contains the tail of the log.\r\n\r\n"
                         : "Circular buffer did not wrap, so this file contains the entire log.\r\n\r\n",
               f);
    const std::string contents = CopyRingLocked();
    bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size() && !std::ferror(f);
    written = std::fclose(f) == 0 && written;
    return written;
}

std::string zumiLogCopyRing() {
    LogLockGuard lock;
    return CopyRingLocked();
}

std::string zumiLogPseudonymize(const std::string& identifier) {
    if (identifier.empty()) return identifier;
    const std::string decoded = UnescapeJidNode(identifier, 0);
    CryptoPP::SHA256 sha;
    sha.Update(reinterpret_cast<const CryptoPP::byte*>(decoded.data()), decoded.size());
    sha.Update(reinterpret_cast<const CryptoPP::byte*>(kSalt), 32);
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    sha.Final(digest);
    return decoded.substr(0, 1) + "[ZID:" + Base64Encode(digest, sizeof digest) + "]";
}

std::string zumiLogScrub(const std::string& text) {
    if (text.empty() || !g_scrubbing.load(std::memory_order_relaxed)) return text;
    try {
        std::vector<std::string> identifiers;
        ScrubFindIdentifiers(text, [&](std::string match) { identifiers.push_back(std::move(match)); });
        if (identifiers.empty()) return text;
        {
            LogLockGuard lock;
            // An empty value would match everything and switch scrubbing off.
            const auto excepted = [](const std::string& id) {
                for (const auto& entry : Exceptions())
                    if (!entry.second.empty() && id.find(entry.second) != std::string::npos) return true;
                return false;
            };
            identifiers.erase(std::remove_if(identifiers.begin(), identifiers.end(), excepted), identifiers.end());
        }
        std::string copy = text;
        for (const auto& id : identifiers) {
            const std::string pseudonym = zumiLogPseudonymize(id);
            for (size_t pos = copy.find(id); pos != std::string::npos; pos = copy.find(id, pos)) {
                copy.replace(pos, id.size(), pseudonym);
                pos += pseudonym.size();
            }
        }
        return copy;
    } catch (...) {
        // The log never throws, and never lets an identifier through unscrubbed.
        return "<line withheld: scrubbing failed>";
    }
}

void zumiLogSetScrubException(const std::string& name, const std::string& value) {
    LogLockGuard lock;
    Exceptions()[name] = value;
}

void zumiLogSetSinkMask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }
uint32_t zumiLogGetSinkMask() { return g_mask.load(std::memory_order_relaxed); }
void zumiLogSetVerbosity(int threshold) { g_threshold.store(threshold, std::memory_order_relaxed); }
int zumiLogGetVerbosity() { return g_threshold.load(std::memory_order_relaxed); }
void zumiLogSetScrubbing(bool on) { g_scrubbing.store(on, std::memory_order_relaxed); }
bool zumiLogGetScrubbing() { return g_scrubbing.load(std::memory_order_relaxed); }

void zumiLogSetHook(std::function<void(const std::string&)> hook) {
    LogLockGuard lock;
    g_hook = std::move(hook);
}

const char* zumiLogRingData() { return g_ring; }
uint32_t zumiLogRingPosition() { return g_pos; }
uint32_t zumiLogRingTotal() { return g_total; }
uint32_t zumiLogStartTick() {
    zumiLogEnsureInit();
    return g_startTick.load(std::memory_order_relaxed);
}

void zumiLogResetForTesting() {
    LogLockGuard lock;
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    DropWaitingFile();
    g_filePath.clear();
    std::memset(g_ring, 0, S);
    g_pos = 0;
    g_total = 0;
    g_wrapped = false;
    RecordStartTick();
    g_mask.store(kZumiLogSinkStdout);
    g_threshold.store(kDefaultThreshold);
    g_scrubbing.store(true);
    g_hook = nullptr;
    Exceptions().clear();
}

std::string zumiLogSaltForTesting() { return kSalt; }

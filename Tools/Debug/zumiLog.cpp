// First cut of the log: standard output only. Replaced by the full sink fan-out.
#include "Tools/Debug/zumiLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}
uint32_t g_mask = kZumiLogSinkStdout;
int g_threshold = 2;
std::function<void(const std::string&)> g_hook;
}  // namespace

void zumiLogEnsureInit() {}
void zumiLogLock() { Lock().lock(); }
void zumiLogUnlock() { Lock().unlock(); }

void zumiLogWrite(const std::string& text, bool endLine) {
    if (g_mask & kZumiLogSinkStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (endLine) std::fputc('\n', stdout);
    }
    if (g_hook) g_hook(endLine ? text + "\r\n" : text);
}

void zumiLogPrefix(int level) {}

void zumiLogPrintf(const char* format, ...) {
    if (!g_mask || !format || g_threshold < 2) return;
    char buf[4096] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, 4081, format, ap);
    va_end(ap);
    zumiLogWrite(buf, true);
}

void zumiLog(const std::string& text, int level) {
    if (level > g_threshold) return;
    std::lock_guard<std::recursive_mutex> g(Lock());
    zumiLogWrite(text, true);
}
void zumiLogNormal(const std::string& text) { zumiLog(text, 2); }
void zumiLogAlways(const std::string& text) { zumiLog(text, 0); }

void zumiLogOpenFile(const std::string&) {}
void zumiLogDumpBuffer(const std::string&) {}
std::string zumiLogCopyRing() { return {}; }
std::string zumiLogScrub(const std::string& text) { return text; }
std::string zumiLogPseudonymize(const std::string& identifier) { return identifier; }
void zumiLogSetScrubException(const std::string&, const std::string&) {}
void zumiLogSetSinkMask(uint32_t mask) { g_mask = mask; }
uint32_t zumiLogGetSinkMask() { return g_mask; }
void zumiLogSetVerbosity(int threshold) { g_threshold = threshold; }
int zumiLogGetVerbosity() { return g_threshold; }
void zumiLogSetScrubbing(bool) {}
void zumiLogSetHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_hook = std::move(hook);
}

/*
 * Logs a failed assertion and then acts on the mode, which may write a dump, ask the user, end the
 * process or break into a tracer. Non-fatal reports take a shorter path that ignores the mode.
 * Both reach the crash handler through RequestDump, each with its own counter against the same
 * limit. Mode and counters are atomic, so threads can report at once without a lock.
 */
#include "Tools/Debug/zumiAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Platform/Debugger.h"
#include "Platform/MessageBox.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr unsigned kDumpLimit = 3;

std::atomic<int> g_mode{2};
std::atomic<unsigned> g_assertDumps{0};
std::atomic<unsigned> g_notFatalReports{0};

std::mutex g_writerLock;
ZumiDumpWriter g_writer;
std::recursive_mutex* g_dumpLock = nullptr;

// Skipped while the crash handler has not installed its writer: no dump, no pretence of one.
void RequestDump(const char* reason, const std::string& message) {
    ZumiDumpWriter writer;
    std::recursive_mutex* dumpLock;
    {
        // Both values are copied under the lock and used after its release. Were g_writerLock held
        // during the dump, a report raised inside the writer would lock it twice; the dump lock is
        // recursive and allows that.
        std::lock_guard<std::mutex> g(g_writerLock);
        writer = g_writer;
        dumpLock = g_dumpLock;
    }
    if (!writer || !dumpLock) return;
    std::lock_guard<std::recursive_mutex> g(*dumpLock);
    try {
        writer(reason, message, nullptr, true);
    } catch (...) {
        // A dump that cannot be written is skipped; reporting never throws.
    }
}

// Accepts both separators and returns a pointer into the argument, which must outlive it:
// "src\debug/a.cpp" gives "a.cpp".
const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

}  // namespace

void ZumiSetAssertMode(int mode) { g_mode = mode; }
int ZumiGetAssertMode() { return g_mode; }

void ZumiSetDumpWriter(ZumiDumpWriter writer, std::recursive_mutex* dumpLock) {
    std::lock_guard<std::mutex> g(g_writerLock);
    g_writer = std::move(writer);
    // Uninstalling drops the lock pointer too, so the crash handler's mutex is not kept beyond its
    // writer.
    g_dumpLock = g_writer ? dumpLock : nullptr;
}

void ZumiResetAssertCountersForTesting() {
    g_assertDumps = 0;
    g_notFatalReports = 0;
}

void ZumiAssertHandler(const char* expression, const char* file, const char* function, int line) {
    try {
        const std::string text = (ZumiFormat("Assert: %s at %s, %s, line %d") % (expression ? expression : "") %
                                  BaseName(file ? file : "") % (function ? function : "") % line)
                                     .str();
        // Logged before the mode is looked at, as some modes do not return.
        zumiLog(text, 0);
        switch (g_mode.load()) {
            case 1:
                // fetch_add returns the count before the call, so 0, 1 and 2 dump and the fourth
                // assertion does not.
                if (g_assertDumps.fetch_add(1) < kDumpLimit) RequestDump("assert", text);
                break;
            case 2: {
                const int answer = zplat::MessageBox(zplat::kBoxYesNoCancel | zplat::kBoxIconError |
                                                         zplat::kBoxSystemModal | zplat::kBoxForeground,
                                                     text, "ASSERT Failed");
                if (answer == zplat::kAnswerNo) zplat::FatalExit("Application terminated");
                if (answer == zplat::kAnswerCancel) zplat::BreakIfTraced();
                break;  // Yes, or a box that could not be shown: go on
            }
            case 3:
                // _Exit runs no destructors or exit handlers and need not flush, so buffered
                // output is written out first.
                std::fflush(nullptr);
                std::_Exit(1);
            case 4:
                zplat::BreakIfTraced();
                break;
            default:
                break;
        }
    } catch (...) {
        // The handler runs inside failing code; it must never add an exception of its own.
    }
}

void ReportNotFatalException(const std::string& where, const std::exception& exception) {
    zumiLogLines("Non-Fatal but Erroneous condition at [" + where + "]", {exception.what()}, 0);
    // The empty place keeps the condition from being logged twice; the dump's message is empty as
    // a result.
    ReportNotFatal("");
}

bool ReportNotFatal(const std::string& where) {
    if (!where.empty()) zumiLog("Non-Fatal but Erroneous condition at [" + where + "]", 0);
    if (g_notFatalReports.fetch_add(1) >= kDumpLimit)
        zumiLog("crash not submitted due to limit being reached.", 0);
    else
        RequestDump("ReportNotFatal", where);
    return true;
}

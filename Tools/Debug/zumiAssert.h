#pragma once
// Report-and-continue assertions: a failed invariant is logged with its place and,
// depending on the assertion mode, dumped, shown or fatal.
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "Tools/Debug/zumiLog.h"

void ZumiAssertHandler(const char* expression, const char* file, const char* function, int line);
void ReportNotFatalException(const std::string& where, const std::exception& exception);
bool ReportNotFatal(const std::string& where);

// Assertion mode: 0 log only, 1 log and dump (first three), 2 message box,
// 3 exit with code 1, 4 break when traced.
void ZumiSetAssertMode(int mode);
int ZumiGetAssertMode();

// The dump writer of the crash handler: reason, message, crash context (none here)
// and whether to add the log streams. Called with the dump lock held.
using ZumiDumpWriter =
    std::function<void(const std::string& reason, const std::string& message, const void* crashContext,
                       bool withLogStreams)>;
// The crash handler installs its writer and dump lock at start-up; until then dump
// requests are skipped. An empty writer uninstalls.
void ZumiSetDumpWriter(ZumiDumpWriter writer, std::recursive_mutex* dumpLock);

// Tests only: sets the assertion and non-fatal report counters back to 0.
void ZumiResetAssertCountersForTesting();

#define ZUMI_ASSERT(expr)                                                                       \
    do {                                                                                        \
        if (!(expr)) {                                                                          \
            zumiLogLock();                                                                      \
            zumiLogPrefix(2);                                                                   \
            zumiLogPrintf("[ASSERT: %s:%s:%d - %s]", __FILE__, __func__, __LINE__, #expr);      \
            zumiLogPrintf("ASSERT Violation");                                                  \
            zumiLogUnlock();                                                                    \
            ZumiAssertHandler(#expr, __FILE__, __func__, __LINE__);                             \
        }                                                                                       \
    } while (0)

#define ZUMI_ASSERT_MSG(expr, ...)                                                              \
    do {                                                                                        \
        if (!(expr)) {                                                                          \
            zumiLogLock();                                                                      \
            zumiLogPrefix(2);                                                                   \
            zumiLogPrintf("[ASSERT: %s:%s:%d - %s]", __FILE__, __func__, __LINE__, #expr);      \
            zumiLogPrintf(__VA_ARGS__);                                                         \
            zumiLogUnlock();                                                                    \
            ZumiAssertHandler(#expr, __FILE__, __func__, __LINE__);                             \
        }                                                                                       \
    } while (0)

#pragma once
// Report-and-continue assertions: a failed invariant is logged with its place and,
// depending on the assertion mode, dumped, shown or fatal.
#include <exception>
#include <string>

#include "Tools/Debug/zumiLog.h"

void ZumiAssertHandler(const char* expression, const char* file, const char* function, int line);
void ReportNotFatalException(const std::string& where, const std::exception& exception);
bool ReportNotFatal(const std::string& where);

void ZumiSetAssertMode(int mode);
int ZumiGetAssertMode();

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

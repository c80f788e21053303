// First cut of the assertion handler: logs and continues.
#include "Tools/Debug/zumiAssert.h"

#include <atomic>
#include <cstring>

#include "Tools/Text/ZumiFormat.h"

namespace {
std::atomic<int> g_mode{2};
}

void ZumiSetAssertMode(int mode) { g_mode = mode; }
int ZumiGetAssertMode() { return g_mode; }

void ZumiAssertHandler(const char* expression, const char* file, const char* function, int line) {
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    zumiLog((ZumiFormat("Assert: %s at %s, %s, line %d") % expression % base % function % line).str(), 0);
}

void ReportNotFatalException(const std::string& where, const std::exception& exception) {
    zumiLog("Non-Fatal but Erroneous condition at [" + where + "]\n" + exception.what(), 0);
    ReportNotFatal("");
}

bool ReportNotFatal(const std::string& where) {
    if (!where.empty()) zumiLog("Non-Fatal but Erroneous condition at [" + where + "]", 0);
    return true;
}

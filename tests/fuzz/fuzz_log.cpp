// The fuzz targets run the codecs without the logging and assertion machinery, which pulls
// in the platform layer; lines are counted and dropped so a run stays fast.
#include <string>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"

namespace {
unsigned long g_lines = 0;
}

void zumiLog(const std::string&, int) { ++g_lines; }
void zumiLogLock() {}
void zumiLogUnlock() {}
void zumiLogPrefix(int) {}
void zumiLogPrintf(const char*, ...) { ++g_lines; }
void ZumiAssertHandler(const char*, const char*, const char*, int) {}

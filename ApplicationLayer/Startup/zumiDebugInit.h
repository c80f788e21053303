#pragma once
// Debug start-up: log folder and sinks, start facts for crash reports, assertion mode,
// watchdog, and the two log switches. Runs once on the first thread before the parser.
#include <cstddef>
#include <string>
#include <vector>

// args: the process arguments, program path first.
void zumiDebugInit(const std::vector<std::string>& args);

// Appends the application block of a crash report to the NUL-terminated `buffer` of
// `capacity` bytes (cut at its end); nothing before zumiDebugInit recorded the start.
void GetCrashAppInfo(char* buffer, size_t capacity);

// The login identifier a crash report names: the signed-in account, empty when nobody is
// signed in. Kept in a buffer of its own (at most 127 bytes), as the report is written where
// nothing may be allocated.
void ZumiSetCrashLoginId(const std::string& loginId);

// The log folder chosen by zumiDebugInit ("LogPath", else the data folder).
const std::string& ZumiLogFolder();

// Tests only: the start tick and the clock GetCrashAppInfo reads (milliseconds).
void ZumiSetCrashInfoClockForTesting(unsigned startTick, unsigned (*now)());

#pragma once
// The client's one diagnostic channel: scrubbed, prefixed lines to the enabled sinks.
#include <cstdint>
#include <functional>
#include <string>

// Sink bits of the sink mask.
constexpr uint32_t kZumiLogSinkFile = 1;
constexpr uint32_t kZumiLogSinkStdout = 2;
constexpr uint32_t kZumiLogSinkRing = 4;
constexpr uint32_t kZumiLogSinkDebugger = 8;

void zumiLog(const std::string& text, int level);
void zumiLogNormal(const std::string& text);
void zumiLogAlways(const std::string& text);

void zumiLogLock();
void zumiLogUnlock();
void zumiLogEnsureInit();

// The caller holds the log lock for these three.
void zumiLogPrefix(int level);
void zumiLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zumiLogWrite(const std::string& text, bool endLine);

void zumiLogOpenFile(const std::string& path);
void zumiLogDumpBuffer(const std::string& path);
std::string zumiLogCopyRing();

std::string zumiLogScrub(const std::string& text);
std::string zumiLogPseudonymize(const std::string& identifier);
void zumiLogSetScrubException(const std::string& name, const std::string& value);

// Process-wide log state.
void zumiLogSetSinkMask(uint32_t mask);
uint32_t zumiLogGetSinkMask();
void zumiLogSetVerbosity(int threshold);
int zumiLogGetVerbosity();
void zumiLogSetScrubbing(bool on);
void zumiLogSetHook(std::function<void(const std::string&)> hook);

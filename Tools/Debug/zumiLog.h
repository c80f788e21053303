#pragma once
// The client's one diagnostic channel: scrubbed, prefixed lines to the enabled sinks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Sink bits of the sink mask.
constexpr uint32_t kZumiLogSinkFile = 1;
constexpr uint32_t kZumiLogSinkStdout = 2;
constexpr uint32_t kZumiLogSinkRing = 4;
constexpr uint32_t kZumiLogSinkDebugger = 8;

// Size of the in-memory ring that dumps, uploads and "save log" read.
constexpr uint32_t kZumiLogRingSize = 524288;

// One line of the log. Control characters in `text` (a newline or carriage return in a name
// or an id a peer chose, a terminal's escape) are written escaped ("\n", "\x1b"), so no text
// can start a line that reads as one of the client's own; line ends at its end are dropped.
void zumiLog(const std::string& text, int level);
// The program's own entry of several lines: `first`, then each of `more` on a line of its own
// without the prefix; each is escaped as zumiLog escapes its text.
void zumiLogLines(const std::string& first, const std::vector<std::string>& more, int level);
// `text` as zumiLog writes it: trailing line ends dropped, other control characters (tab
// aside) escaped.
std::string zumiLogEscapeControls(const std::string& text);
void zumiLogNormal(const std::string& text);
void zumiLogAlways(const std::string& text);

void zumiLogLock();
void zumiLogUnlock();
// Crash paths only: takes the log lock when it is free, never waits.
bool zumiLogTryLock();
void zumiLogEnsureInit();

// The caller holds the log lock for these three.
void zumiLogPrefix(int level);
void zumiLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zumiLogWrite(const std::string& text, bool endLine);

// Opens (append-only, 0600, never through a symbolic link) the log file and writes
// the start banner; missing folders are created 0700.
void zumiLogOpenFile(const std::string& path);
// Appends the ring with a header to the file at path, opened the same safe way; false when the
// file could not be opened or written whole.
bool zumiLogDumpBuffer(const std::string& path);
// The ring's contents in order. The caller holds the log lock.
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
bool zumiLogGetScrubbing();
void zumiLogSetHook(std::function<void(const std::string&)> hook);

// Path of the log file: the one last given to zumiLogOpenFile, else the default
// "zulog.txt" in the user's state folder.
std::string zumiLogGetFilePath();

// Raw ring access for the crash handler, which may read it without the log lock.
const char* zumiLogRingData();
uint32_t zumiLogRingPosition();
uint32_t zumiLogRingTotal();
uint32_t zumiLogStartTick();

// Tests only: closes the file, clears the ring, the hook and the scrub exceptions,
// restarts the start tick and restores the sink mask, threshold and scrubbing of a
// fresh process.
void zumiLogResetForTesting();
// Tests only: the built-in pseudonym salt, to check pseudonyms independently.
std::string zumiLogSaltForTesting();
// The line prefix "day/month/year hour:minute:second {seconds.millis THREAD} " of a line
// logged at that local time, that many milliseconds after the start tick, by that thread.
std::string zumiLogFormatPrefix(int day, int month, int year, int hour, int minute, int second, uint32_t elapsedMs,
                                uint32_t threadId);

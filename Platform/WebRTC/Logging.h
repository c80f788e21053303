#pragma once
// Two roads: the media stack's own messages (GStreamer, libnice) reach the registered
// sinks at or above each sink's severity (without a sink, warnings and errors go to the
// platform log); the layer's notices go straight to the platform log.
#include <string>

namespace zrtc {

enum LoggingSeverity { LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR, LS_NONE };

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void OnLogMessage(const std::string& message, LoggingSeverity severity) { OnLogMessage(message); }
    virtual void OnLogMessage(const std::string& message) = 0;
};

class LogMessage {
public:
    static void AddLogToStream(LogSink* sink, LoggingSeverity minSeverity);
    static void RemoveLogToStream(LogSink* sink);
    // The layer's debug output to stderr; LS_NONE turns it off (the default).
    static void LogToDebug(LoggingSeverity minSeverity);
    static bool HasSinks();
};

// Hands one message to the sinks that take its severity.
void Log(LoggingSeverity severity, const std::string& message);
// A notice of the layer (level as the client's log: 0 errors, 1 warnings, 2 normal).
void Notice(int level, const std::string& message);
// The notice only the first time this key is seen in the process (settings without an
// equivalent, which every connection would repeat).
void NoticeOnce(int level, const std::string& key, const std::string& message);

}  // namespace zrtc

/*
 * Routes messages to registered sinks, stderr and the platform log, using one process-wide state
 * behind one mutex. Log picks the matching sinks under the lock and calls them after releasing it,
 * while Notice and NoticeOnce bypass the sinks. Sinks are kept as plain pointers and are not
 * owned.
 */
#include "Platform/WebRTC/Logging.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Debugger.h"

namespace zrtc {
namespace {

struct LoggingSinks {
    std::mutex lock;
    std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
    LoggingSeverity debug = LS_NONE;
    std::set<std::string> once;
};

LoggingSinks& LoggingState() {
    static LoggingSinks* state = new LoggingSinks;  // outlives static sinks' destructors
    return *state;
}

}  // namespace

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity minSeverity) {
    auto& s = LoggingState();
    std::lock_guard g(s.lock);
    // Adding a sink again only changes its severity; a second entry would deliver each message
    // twice.
    for (auto& entry : s.sinks)
        if (entry.first == sink) {
            entry.second = minSeverity;
            return;
        }
    s.sinks.emplace_back(sink, minSeverity);
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
    auto& s = LoggingState();
    std::lock_guard g(s.lock);
    std::erase_if(s.sinks, [sink](const auto& e) { return e.first == sink; });
}

void LogMessage::LogToDebug(LoggingSeverity minSeverity) {
    auto& s = LoggingState();
    std::lock_guard g(s.lock);
    s.debug = minSeverity;
}

bool LogMessage::HasSinks() {
    auto& s = LoggingState();
    std::lock_guard g(s.lock);
    return !s.sinks.empty();
}

void Log(LoggingSeverity severity, const std::string& message) {
    auto& s = LoggingState();
    std::vector<LogSink*> targets;
    bool debug = false;
    bool anySink = false;
    {
        std::lock_guard g(s.lock);
        // Counts sinks of any severity: a lone sink set to LS_ERROR skips a warning, yet still
        // keeps it out of the platform log below.
        anySink = !s.sinks.empty();
        for (auto& [sink, min] : s.sinks)
            if (severity >= min && min != LS_NONE) targets.push_back(sink);
        debug = s.debug != LS_NONE && severity >= s.debug;
    }
    // Sinks are called outside the lock: a sink may log again or unregister itself.
    for (LogSink* sink : targets) sink->OnLogMessage(message, severity);
    if (debug) std::fprintf(stderr, "%s\n", message.c_str());
    if (!anySink && severity >= LS_WARNING) zplat::Log("WebRTC: " + message, severity == LS_ERROR ? 0 : 1);
}

void Notice(int level, const std::string& message) { zplat::Log("WebRTC: " + message, level); }

void NoticeOnce(int level, const std::string& key, const std::string& message) {
    auto& s = LoggingState();
    {
        std::lock_guard g(s.lock);
        // insert reports false for a known key, so check and record are one step under the lock.
        // Keys stay for the life of the process, so build them from a bounded set.
        if (!s.once.insert(key).second) return;
    }
    Notice(level, message);
}

}  // namespace zrtc

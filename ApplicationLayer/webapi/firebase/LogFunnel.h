#pragma once
// Streams the client's own log to the service while it runs, so support can read it live:
// every text written to the log is collected, and every few seconds the new lines go as one
// JSON message to the message-queue service's "logfunnel" queue. One sender posts the messages
// in order, retrying with back-off and waiting for the Internet while it is gone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class LogFunnel {
public:
    static void Start(const std::string& user);
    static void Stop();
    // The log's hook (called under the log lock for every text it writes).
    static void OnLogText(const std::string& text);
    // The sender task.
    static void SendQueued();

    static bool Enabled();
    static size_t PendingBytes();
    static size_t QueuedMessages();

    static constexpr size_t kMaxQueued = 100;
    // Pending texts kept while no message can be built (no synchronised clock yet).
    static constexpr size_t kMaxPendingBytes = 512 * 1024;
    static constexpr uint32_t kMaxLinesPerMessage = 57344;

    // The client's XMPP resource, taken at each start.
    static void SetResourceSource(std::function<std::string()> source);

    // Tests: the millisecond clock, the synchronised time (empty while unset), the poster
    // (true on success), whether the Internet is reachable, the waits of the sender (ms), and
    // whether the sender runs as a posted task (false: the caller of SendQueued runs it).
    struct TestHooks {
        std::function<uint64_t()> clock;
        std::function<std::optional<uint64_t>()> synchedTime;
        std::function<bool(const std::string& body)> post;
        std::function<bool()> reachable;
        std::function<void(uint32_t ms)> wait;
        bool postSender = true;
    };
    static void SetTestHooks(TestHooks hooks);
    static void ResetForTesting();
};

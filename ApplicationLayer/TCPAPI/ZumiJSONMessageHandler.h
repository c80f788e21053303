#pragma once
// The local API's framing: messages follow each other back to back and one ends at its first
// "}" outside a string (so incoming objects are flat).
#include <stdexcept>
#include <string>

#include <json/value.h>

class ZumiAPIMessageHandler {
public:
    virtual ~ZumiAPIMessageHandler() = default;
    virtual Json::Value ProcessMessage(std::string& pending) = 0;
};

// A cut message that is not JSON; what() is the cut text (it goes back to the sender only).
class ZumiJSONParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZumiJSONMessageHandler : public ZumiAPIMessageHandler {
public:
    // The next message off the front of `pending`, parsed; null while no "}" has arrived.
    // Throws ZumiJSONParseError (the cut text stays consumed) when it is not JSON.
    Json::Value ProcessMessage(std::string& pending) override;
    // The text up to and including the first "}" outside a string (with !stringsKnown, the
    // first "}" at all), removed from `pending`; empty without one.
    static std::string CutMessage(std::string& pending, bool stringsKnown = true);
    // Bytes were thrown away: the next message ends at the first "}", wherever strings were.
    void Resync() { resync_ = true; }
    // The reader's settings for every incoming text; false when `text` is not JSON.
    static bool Parse(const std::string& text, Json::Value& value, std::string* errors = nullptr);

private:
    bool resync_ = false;
};

class ZumiAPIMessageProcessor;

// What a client has sent and not yet been carried out: each read is appended, every message
// complete by then is carried out in order, and more than kMaxPending bytes without an end
// are thrown away.
class ZumiApiReceiver {
public:
    void Feed(const std::string& text, ZumiAPIMessageProcessor& processor);
    void Clear() {
        pending_.clear();
        handler_ = ZumiJSONMessageHandler();
    }
    const std::string& Pending() const { return pending_; }

    static constexpr size_t kMaxPending = 10000;

private:
    ZumiJSONMessageHandler handler_;
    std::string pending_;
};

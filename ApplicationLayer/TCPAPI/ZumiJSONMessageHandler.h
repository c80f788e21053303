#pragma once
// The local API's framing: messages follow each other back to back and one ends at its first
// "}" outside a string (so incoming objects are flat). Nothing else is spoken on the port: a
// stream whose next bytes are not a JSON object (an HTTP request line, a header, bytes a
// browser or a URL fetcher was made to send) is not the API's, and it is never read on in the
// hope of finding a message further along.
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
    // The text up to and including the first "}" outside a string, removed from `pending`;
    // empty without one.
    static std::string CutMessage(std::string& pending);
    // The reader's settings for every incoming text; false when `text` is not JSON.
    static bool Parse(const std::string& text, Json::Value& value, std::string* errors = nullptr);
};

class ZumiAPIMessageProcessor;

// What a client has sent and not yet been carried out: each read is appended and every message
// complete by then is carried out in order. The conversation ends (Feed answers false) at the
// first bytes that are not a message of the API, at a message that cannot be read, and after
// more than kMaxPending bytes without a message's end; Refusal() then says why.
class ZumiApiReceiver {
public:
    bool Feed(const std::string& text, ZumiAPIMessageProcessor& processor);
    void Clear() {
        pending_.clear();
        refusal_.clear();
    }
    const std::string& Pending() const { return pending_; }
    const std::string& Refusal() const { return refusal_; }

    // Whether `text`, what waits at the start of a stream or between two messages, cannot be
    // the API's: its first byte that is not JSON white space is not "{". White space alone, or
    // nothing, is not decided yet.
    static bool Foreign(const std::string& text);
    // The first bytes of `text` for the log, each one outside printable ASCII written as \xNN.
    static std::string LogSample(const std::string& text);

    static constexpr size_t kMaxPending = 10000;

private:
    bool Refuse(std::string why);

    ZumiJSONMessageHandler handler_;
    std::string pending_;
    std::string refusal_;
};

#pragma once
// The event stream of the Firebase REST protocol ("text/event-stream"), cut into events.
#include <cstddef>
#include <string>
#include <vector>

namespace webapi {

// Takes "text/event-stream" bytes as they arrive and gives back complete events. The bytes
// kept between chunks are bounded: past the bound they are dropped and Overflowed() says so.
class firebase_event_parser {
public:
    struct Event {
        std::string name;
        std::string data;  // the data line's text, not yet parsed
    };
    static constexpr size_t kMaxBuffered = 1024 * 1024;

    // Appends the chunk and returns the events it completed, in order.
    std::vector<Event> Feed(const char* data, size_t length);
    bool Overflowed() const { return overflowed_; }
    const std::string& Buffered() const { return buffer_; }
    void Clear() {
        buffer_.clear();
        overflowed_ = false;
    }

private:
    std::string buffer_;
    bool overflowed_ = false;
};

}  // namespace webapi

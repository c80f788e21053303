/*
 * Each chunk is appended to one buffer, and each complete "event:" line with the "data:" line
 * after it is then cut from the front, so a chunk may end anywhere, even inside a word.
 */
#include "ApplicationLayer/webapi/firebase/FirebaseEventParser.h"

#include <algorithm>

namespace webapi {

std::vector<firebase_event_parser::Event> firebase_event_parser::Feed(const char* data, size_t length) {
    std::vector<Event> events;
    if (buffer_.size() + length > kMaxBuffered) {
        buffer_.clear();
        overflowed_ = true;
        return events;
    }
    buffer_.append(data, length);
    for (;;) {
        const size_t event = buffer_.find("event:");
        if (event == std::string::npos) break;
        const size_t nameEnd = buffer_.find('\n', event);
        if (nameEnd == std::string::npos) break;
        const size_t dataAt = buffer_.find("data:", nameEnd);
        if (dataAt == std::string::npos) break;
        const size_t dataEnd = buffer_.find('\n', dataAt);
        if (dataEnd == std::string::npos) break;
        Event e;
        // Seven characters skip "event: " with its space and six skip "data: ". The min keeps an
        // empty line such as "event:\n" from starting past its own end, where the length would
        // wrap round.
        const size_t nameBegin = std::min(event + 7, nameEnd);
        e.name = buffer_.substr(nameBegin, nameEnd - nameBegin);
        const size_t dataBegin = std::min(dataAt + 6, dataEnd);
        e.data = buffer_.substr(dataBegin, dataEnd - dataBegin);
        if (!e.name.empty() && e.name.back() == '\r') e.name.pop_back();
        if (!e.data.empty() && e.data.back() == '\r') e.data.pop_back();
        buffer_.erase(0, dataEnd + 1);
        events.push_back(std::move(e));
    }
    return events;
}

}  // namespace webapi

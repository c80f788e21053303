// The database's event stream as a server (or anyone on the path to it) may send it: any
// bytes, cut anywhere. Fed in pieces or whole, the same events come out in the same order;
// the bytes kept between pieces stay within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ApplicationLayer/webapi/firebase/FirebaseEventParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    webapi::firebase_event_parser whole;
    const auto once = whole.Feed(text, length);

    webapi::firebase_event_parser pieces;
    std::vector<webapi::firebase_event_parser::Event> events;
    const size_t step = cut == 0 ? 1 : cut;
    for (size_t at = 0; at < length; at += step) {
        const size_t n = std::min(step, length - at);
        for (auto& e : pieces.Feed(text + at, n)) events.push_back(std::move(e));
        if (pieces.Buffered().size() > webapi::firebase_event_parser::kMaxBuffered) std::abort();
    }
    if (whole.Overflowed() || pieces.Overflowed()) return 0;
    if (events.size() != once.size()) std::abort();
    for (size_t i = 0; i < once.size(); ++i)
        if (events[i].name != once[i].name || events[i].data != once[i].data) std::abort();
    if (pieces.Buffered() != whole.Buffered()) std::abort();
    return 0;
}

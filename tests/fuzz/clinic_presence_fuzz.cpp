// The presence channel's received frames, whatever the server sends: a frame read as a user's
// presence gives one of the statuses the address book knows, and the user named by a key the
// client made comes back as that user (in lower case).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ApplicationLayer/Clinic/Service/ClinicPresenceFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string user;
    int status = -1;
    if (ClinicPresence::ParseFrame(text, user, status) &&
        !(status == 0 || status == 1 || status == 2 || status == 4 || status == 7))
        std::abort();
    // The same bytes as a user name: its key, sent and answered, names it again.
    const std::string frame = R"({"t":"d","d":{"a":"d","b":{"p":")" + ClinicPresence::PresencePath(text).substr(1) +
                              R"(","d":null}}})";
    std::string back;
    int none = -1;
    if (!ClinicPresence::ParseFrame(frame, back, none) || none != 0) std::abort();
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (back != lower) std::abort();
    return 0;
}

// A room invitation's reason as any inviter may write it: the resource it names, or none with
// the cause when the text does not read; never a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ApplicationLayer/Meeting/MeetingInviteReason.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reason(reinterpret_cast<const char*>(data), size);
    const MeetingInviteReason read = ReadMeetingInviteReason(reason);
    if (read.resource && !read.unreadable.empty()) std::abort();
    if (reason.empty() && (read.resource || !read.unreadable.empty())) std::abort();
    return 0;
}

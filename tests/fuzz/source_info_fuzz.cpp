// A conference participant's source information as any participant may announce it: its
// entries by name, bounded in number and label, or refused with the cause; never a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetSourceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ZumiJitsiFeedTable;
    const std::string json(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto info = ReadSourceInfo(json, &why);
    if (!info) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (info->entries.size() > kMaxSourceNames || info->entries.size() > info->named) std::abort();
    if (info->named <= kMaxSourceNames && info->entries.size() != info->named) std::abort();
    for (size_t i = 0; i < info->entries.size(); ++i) {
        const SourceInfoEntry& e = info->entries[i];
        if (e.label.size() > kMaxSourceLabel) std::abort();
        if (e.videoType && !e.namesVideoType) std::abort();
        if (i > 0 && !(info->entries[i - 1].name < e.name)) std::abort();
        unsigned char feed = 0;
        if (IsVideoSourceName(e.name) && !ParseSourceFeedId(e.name, &feed)) std::abort();
    }
    return 0;
}

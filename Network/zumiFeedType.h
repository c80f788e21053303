#pragma once
// Kind of a video feed. The values travel in packs and are shown in logs by name.
#include <string_view>

enum FeedType_t : int {
    kFeedTypeMainCamera = 1,
    kFeedTypeAuxCamera = 2,
    kFeedTypeScreenShare = 4,
};

constexpr std::string_view FeedTypeName(int type) {
    switch (type) {
    case kFeedTypeMainCamera: return "main_camera";
    case kFeedTypeAuxCamera: return "aux_camera";
    case kFeedTypeScreenShare: return "screen_share";
    default: return "unknown_feed_type";
    }
}

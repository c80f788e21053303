#pragma once
// A conference participant's source information as its presence carries it, read apart from
// the feed table it updates: {"alice-v0": {"muted": false, "videoType": "camera", "label": ...},
// "alice-a0": {...}}. Any participant writes it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ZumiJitsiFeedTable {

// Names beyond this many in one source information are not read.
constexpr size_t kMaxSourceNames = 256;
constexpr size_t kMaxSourceLabel = 256;

// "<endpoint>-v<feed>": the character after the last "-" is "v".
bool IsVideoSourceName(const std::string& name);
// The feed id of a video source name: the signed decimal after the "v" (0 when none follows),
// its low 8 bits; false when the name has no character after its last "-".
bool ParseSourceFeedId(const std::string& name, unsigned char* feedId);

struct SourceInfoEntry {
    std::string name;
    bool muted = false;                    // "muted" when it is a boolean
    std::string label;                     // "label" when it is a text, at most kMaxSourceLabel bytes, whole letters
    std::optional<std::string> videoType;  // "videoType" when it is a text
    bool namesVideoType = false;           // a "videoType" member of any kind
};

struct SourceInfo {
    std::vector<SourceInfoEntry> entries;  // by name, at most kMaxSourceNames
    size_t named = 0;                      // how many names the text had
};

// Null, with `why`, when the text is no JSON object.
std::optional<SourceInfo> ReadSourceInfo(const std::string& json, std::string* why);

}  // namespace ZumiJitsiFeedTable

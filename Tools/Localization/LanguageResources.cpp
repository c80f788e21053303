#include "Tools/Localization/LanguageResources.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::string_view> FindLanguageResource(std::span<const EmbeddedLanguageResource> resources,
                                                     std::string_view name) {
    for (const EmbeddedLanguageResource& r : resources) {
        if (r.name && SameNameIgnoringCase(r.name, name))
            return std::string_view(reinterpret_cast<const char*>(r.data), r.size);
    }
    return std::nullopt;
}

std::optional<std::string_view> FindLanguageResource(std::string_view name) {
    return FindLanguageResource(EmbeddedLanguageResources(), name);
}

#pragma once
// Language tables built into the program, each found by its resource name
// ("IDR_RCDATA_LANG_" + language code). The bytes are embedded at build time from
// Tools/Localization/lang/<code>.json.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

struct EmbeddedLanguageResource {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// Every embedded table (defined in the generated source).
std::span<const EmbeddedLanguageResource> EmbeddedLanguageResources();

// The bytes of the resource called `name` in `resources`; letter case is ignored in the
// name, as resource names are. Nullopt when there is none.
std::optional<std::string_view> FindLanguageResource(std::span<const EmbeddedLanguageResource> resources,
                                                     std::string_view name);
// The same over the embedded tables.
std::optional<std::string_view> FindLanguageResource(std::string_view name);

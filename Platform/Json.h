#pragma once
// The one road for JSON that comes from outside the process (server answers, settings and
// registry files, restart data, language tables, link bodies, stanza payloads): it never
// throws, bounds the input's size and nesting, and says what was wrong.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zplat {

struct JsonLimits {
    size_t maxBytes = 16u << 20;  // 16 MiB
    unsigned maxDepth = 64;       // nested arrays and objects
    bool strictRoot = false;      // true: the text must be one object, with no text after it
};

struct JsonParseResult {
    std::optional<Json::Value> value;  // set when the text parsed within the limits
    std::string error;                 // one line, when value is empty
    explicit operator bool() const { return value.has_value(); }
};

JsonParseResult ParseJson(std::string_view text, const JsonLimits& limits = {});

// The same, with the value written to `out` (left unchanged on failure) and the error to
// `error` when given. True on success.
bool ParseJson(std::string_view text, Json::Value& out, std::string* error = nullptr, const JsonLimits& limits = {});

// Typed reads that treat a member of the wrong type as absent: no assertion, no exception.
// The caller logs the key when it needs to.
std::optional<std::string> JsonString(const Json::Value& object, const char* key);
std::optional<bool> JsonBool(const Json::Value& object, const char* key);
std::optional<int64_t> JsonInt(const Json::Value& object, const char* key);
std::optional<double> JsonNumber(const Json::Value& object, const char* key);
// The member when it is an object (or an array), else none.
const Json::Value* JsonObject(const Json::Value& object, const char* key);
const Json::Value* JsonArray(const Json::Value& object, const char* key);

}  // namespace zplat

#pragma once
// The one road for JSON that comes from outside the process (server answers, settings and
// registry files, restart data, language tables, link bodies, stanza payloads): it never
// throws, bounds the input's size and nesting, refuses text that is not UTF-8 or holds a
// NUL byte (JSON allows neither), and says what was wrong.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zplat {

struct JsonLimits {
    size_t maxBytes = 16u << 20;  // 16 MiB
    unsigned maxDepth = 64;       // nested arrays and objects
    bool strictRoot = false;      // true: the text must be one object, with no text after it
};

// One message from a peer, a server or a local program (a bridge message, an ICE candidate, a
// web reply, an API command, a stanza's payload): far less than a settings file may hold.
inline constexpr JsonLimits kMessageJsonLimits{.maxBytes = 512u << 10, .maxDepth = 64};

struct JsonParseResult {
    std::optional<Json::Value> value;  // set when the text parsed within the limits
    std::string error;                 // one line, when value is empty
    explicit operator bool() const { return value.has_value(); }
};

JsonParseResult ParseJson(std::string_view text, const JsonLimits& limits = {});

// The same, with the value written to `out` (left unchanged on failure) and the error to
// `error` when given. True on success.
bool ParseJson(std::string_view text, Json::Value& out, std::string* error = nullptr, const JsonLimits& limits = {});

// Reads a file of at most limits.maxBytes and parses it. `missing` (when given) tells a file
// that does not exist from one that cannot be read or parsed.
JsonParseResult ParseJsonFile(const std::string& path, const JsonLimits& limits = {}, bool* missing = nullptr);

// A copy of `value` fit for the log: every member whose name holds "password", "passwd",
// "token", "secret" or "key" (any case, at any depth) reads "XXX".
Json::Value JsonBlankSecrets(const Json::Value& value);
// The same for text that may not parse (a cut or malformed message): the value after each such
// member name becomes "XXX", up to the value's end or the end of the text.
std::string JsonTextBlankSecrets(std::string_view text);

// Typed reads that treat a member of the wrong type as absent: no assertion, no exception.
// The caller logs the key when it needs to.
std::optional<std::string> JsonString(const Json::Value& object, const char* key);
std::optional<bool> JsonBool(const Json::Value& object, const char* key);
std::optional<int64_t> JsonInt(const Json::Value& object, const char* key);
std::optional<double> JsonNumber(const Json::Value& object, const char* key);
// The member when it is an object (JsonObject) or an array (JsonArray), else none.
const Json::Value* JsonObject(const Json::Value& object, const char* key);
const Json::Value* JsonArray(const Json::Value& object, const char* key);

// A value as one type, the way settings files are read: null is the type's zero (false, 0,
// ""); any other type, or a number outside the type's range, is none.
std::optional<bool> JsonAsBool(const Json::Value& value);
std::optional<int> JsonAsInt(const Json::Value& value);
std::optional<uint64_t> JsonAsUInt64(const Json::Value& value);
std::optional<double> JsonAsNumber(const Json::Value& value);
std::optional<std::string> JsonAsString(const Json::Value& value);

// Member reads with the rules above that name what is malformed: an absent member is none;
// a member the reads refuse is none too, and its key goes to `report`, so the caller keeps
// its default for that key and goes on with the others.
class JsonMembers {
public:
    using Report = std::function<void(const std::string& key)>;
    JsonMembers(const Json::Value& object, Report report, std::string prefix = {});

    bool Has(const char* key) const;
    std::optional<bool> Bool(const char* key) const;
    std::optional<int> Int(const char* key) const;
    std::optional<uint64_t> UInt64(const char* key) const;
    std::optional<double> Number(const char* key) const;
    std::optional<std::string> String(const char* key) const;
    // The member when it is an array or object; a null value when it is absent, null, or of
    // another type (reported).
    const Json::Value& Array(const char* key) const;
    const Json::Value& Object(const char* key) const;
    // Reads of an object member; its keys are reported as "key.member".
    JsonMembers Child(const char* key) const;
    // Reads of `value`, a part of this object found by other means (an array element, say);
    // its keys are reported as "name.member".
    JsonMembers Nested(const Json::Value& value, const std::string& name) const;
    // Reports a malformed part the caller found itself (a list element, say).
    void Malformed(const std::string& key) const;

private:
    const Json::Value* Member(const char* key) const;
    template <class T>
    std::optional<T> Read(const char* key, std::optional<T> (*as)(const Json::Value&)) const;

    const Json::Value* object_;
    Report report_;
    std::string prefix_;
};

}  // namespace zplat

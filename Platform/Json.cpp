/*
 * Checks JSON text, parses it with jsoncpp and hands out members through typed reads that answer
 * none on a mismatch. ParseJsonFile bounds the read and passes the text to ParseJson, which runs
 * its size and content checks before jsoncpp starts; the out-parameter form wraps the same path.
 * The free readers and JsonMembers share one member lookup, and JsonMembers adds the JsonAs
 * conversions and a report of the prefixed key. Two blankers, one for parsed values and one for
 * raw text, share one test for secret names.
 */
#include "Platform/Json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

namespace zplat {
namespace {

// Checked before jsoncpp sees the text: its own stack limit throws, and its recursive
// reader would otherwise use the stack in proportion to the nesting. jsoncpp also takes
// bytes that are not UTF-8 and NUL bytes inside strings, which JSON does not allow.
std::string Unacceptable(std::string_view text, unsigned maxDepth) {
    unsigned depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) return "NUL byte at offset " + std::to_string(i);
        if (c >= 0x80) {
            // The shortest form only, no surrogates, nothing past U+10FFFF.
            size_t length = 0;
            unsigned min = 0, code = 0;
            // The lead byte fixes the length and the payload bits. C0, C1, F5 to FF and a
            // continuation byte standing alone match no row, so length stays 0 and the byte is
            // refused.
            if (c >= 0xC2 && c <= 0xDF) length = 2, min = 0x80, code = c & 0x1F;
            else if (c >= 0xE0 && c <= 0xEF) length = 3, min = 0x800, code = c & 0x0F;
            else if (c >= 0xF0 && c <= 0xF4) length = 4, min = 0x10000, code = c & 0x07;
            bool valid = length != 0 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then
                // 0x20AC.
                code = (code << 6) | (next & 0x3F);
            }
            // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, which is under 0x800.
            if (!valid || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return "not UTF-8 at offset " + std::to_string(i);
            // The loop's own ++i steps over the last byte of the sequence.
            i += length - 1;
            continue;
        }
        // Brackets inside a string are text and must not count as nesting.
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maxDepth 2, [[1]] passes and the third bracket of [[[ is refused. Unbalanced or
            // mismatched closing brackets are left for the parser to report.
            if (++depth > maxDepth) return "JSON nesting deeper than " + std::to_string(maxDepth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

// jsoncpp spreads its messages over several lines and ends them with a break. Breaks become spaces
// and the trailing ones go, so an error fits one log line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The type test comes first because jsoncpp's find raises an error on a value that is neither an
// object nor null. A member that holds null still gives a pointer, so callers can tell null from
// absent.
const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

// Array and Object return references, so their empty answer has to outlive the call; this static
// one does.
const Json::Value& NullValue() {
    static const Json::Value null;
    return null;
}

}  // namespace

// The value is set at a single point, after every check has passed, so a result that tests true
// has met all the limits.
JsonParseResult ParseJson(std::string_view text, const JsonLimits& limits) {
    JsonParseResult result;
    if (text.size() > limits.maxBytes) {
        result.error = "JSON text of " + std::to_string(text.size()) + " bytes is over the limit of " +
                       std::to_string(limits.maxBytes);
        return result;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        result.error = "empty JSON text";
        return result;
    }
    result.error = Unacceptable(text, limits.maxDepth);
    if (!result.error.empty()) return result;
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // Kept above maxDepth so that the scan above is the one that refuses deep text, with its
        // clearer message: a maxDepth of 64 gives a limit of 72.
        builder["stackLimit"] = static_cast<int>(limits.maxDepth) + 8;
        // Without strictRoot, text after the first value is ignored and a repeated key keeps its
        // last value.
        if (limits.strictRoot) {
            builder["failIfExtra"] = true;
            builder["rejectDupKeys"] = true;
        }
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
            result.error = errors.empty() ? std::string("malformed JSON") : OneLine(errors);
            return result;
        }
        if (limits.strictRoot && !parsed.isObject()) {
            result.error = "the JSON root is not an object";
            return result;
        }
        // jsoncpp signals some failures by throwing; the handlers below turn those into an error
        // string like the others.
        result.value = std::move(parsed);
    } catch (const std::exception& e) {
        result.error = OneLine(e.what());
    } catch (...) {
        result.error = "JSON reader failed";
    }
    return result;
}

bool ParseJson(std::string_view text, Json::Value& out, std::string* error, const JsonLimits& limits) {
    JsonParseResult result = ParseJson(text, limits);
    if (!result) {
        if (error) *error = std::move(result.error);
        return false;
    }
    out = std::move(*result.value);
    return true;
}

JsonParseResult ParseJsonFile(const std::string& path, const JsonLimits& limits, bool* missing) {
    if (missing) *missing = false;
    JsonParseResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int err = errno;
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (missing) *missing = err == ENOENT || err == ENOTDIR;
        result.error = std::strerror(err);
        return result;
    }
    // One byte past the limit is enough to know the file is over it.
    std::string text;
    char buffer[16384];
    int readError = 0;
    while (text.size() <= limits.maxBytes) {
        // With maxBytes 100 and 90 bytes held, at most 11 more are asked for. The text can thus
        // reach 101 bytes, which ends the loop and trips the size test below, however large the
        // file is.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limits.maxBytes + 1 - text.size()));
        // A signal arriving during the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // What was read before the error is dropped, since a partial file must not be parsed as if it
    // were whole.
    if (readError) {
        result.error = std::strerror(readError);
        return result;
    }
    if (text.size() > limits.maxBytes) {
        result.error = "the file is over the limit of " + std::to_string(limits.maxBytes) + " bytes";
        return result;
    }
    return ParseJson(text, limits);
}

namespace {

// A substring match, so "accessToken" counts and so does "monkey", which holds "key". The cast to
// unsigned char is needed because tolower is undefined for negative values.
bool SecretName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"password", "passwd", "token", "secret", "key"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

constexpr const char* kBlank = "XXX";

void BlankSecrets(Json::Value& value, unsigned depth) {
    // Values from the entry nest at most its depth; past the bound, a value built otherwise
    // is blanked whole rather than read further.
    if (depth > 256) {
        value = kBlank;
        return;
    }
    if (value.isObject()) {
        // getMemberNames returns its own list, so changing members inside the loop does not
        // disturb it.
        for (const std::string& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            // A secret object or array is replaced whole, without a look inside. Null stays null,
            // so the log still shows that nothing was set.
            if (SecretName(name) && !member.isNull()) member = kBlank;
            else BlankSecrets(member, depth + 1);
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value) BlankSecrets(element, depth + 1);
    }
}

// The end of the string that opens at `at` (one past its closing quote), or the text's end.
size_t StringEnd(std::string_view text, size_t at) {
    // The character after a backslash is skipped, so an escaped quote does not end the string: for
    // "a\"b" opening at 0 the answer is 6. A backslash as the last character moves i past the end,
    // and the text's size is returned.
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

size_t SkipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    return at;
}

}  // namespace

Json::Value JsonBlankSecrets(const Json::Value& value) {
    Json::Value copy = value;
    BlankSecrets(copy, 0);
    return copy;
}

// Works in one pass without parsing, copying everything but the secret values: {"token":
// 12,"id":1} becomes {"token": "XXX","id":1}.
std::string JsonTextBlankSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '"') {
            out += text[at++];
            continue;
        }
        const size_t start = at, end = StringEnd(text, at);
        out.append(text.substr(start, end - start));
        at = end;
        const size_t colon = SkipBlanks(text, end);
        // A string with no colon after it is a value or an array element and has already been
        // copied. The name is passed with its quotes, which makes no difference to a substring
        // match.
        if (colon >= text.size() || text[colon] != ':' || !SecretName(text.substr(start, end - start))) continue;
        // A member name that says secret: its value (a string, or anything up to the next
        // separator) goes, whether or not it ends within the text.
        const size_t value = SkipBlanks(text, colon + 1);
        size_t valueEnd = value;
        if (value < text.size() && text[value] == '"') {
            valueEnd = StringEnd(text, value);
        } else if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
            // The whole object or array, strings and all.
            unsigned depth = 0;
            // Strings are hopped over whole, so a bracket inside one does not change the depth.
            // Both bracket kinds share one count, and the loop stops just past the one that brings
            // it back to 0, or at the end of a cut text.
            while (valueEnd < text.size()) {
                const char c = text[valueEnd];
                if (c == '"') {
                    valueEnd = StringEnd(text, valueEnd);
                    continue;
                }
                ++valueEnd;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) break;
            }
        } else {
            // A bare number or word has no closing mark, so it runs up to the next separator or
            // closing bracket.
            while (valueEnd < text.size() && text[valueEnd] != ',' && text[valueEnd] != '}' && text[valueEnd] != ']')
                ++valueEnd;
        }
        // Keeps the colon and the blanks around it as they were written.
        out.append(text.substr(end, value - end));
        out += '"';
        out += kBlank;
        out += '"';
        // Copying resumes after the value, so none of it reaches the output.
        at = valueEnd;
    }
    return out;
}

// The type test is needed because asString would turn a number or a bool into text instead of
// refusing it.
std::optional<std::string> JsonString(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

std::optional<bool> JsonBool(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->asBool();
}

// Takes whole numbers written as reals too: 5.0 gives 5, while 5.5 gives none.
std::optional<int64_t> JsonInt(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v) return std::nullopt;
    if (v->isInt64()) return v->asInt64();
    if (v->isDouble()) {
        const double d = v->asDouble();
        // The bounds lie just inside the int64_t range, whose top is about 9.223e18; casting a
        // double outside that range is undefined.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> JsonNumber(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v || !v->isNumeric() || v->isBool()) return std::nullopt;
    return v->asDouble();
}

// The pointer leads into `object` and holds only while that value lives and is not changed. The
// same goes for JsonArray.
const Json::Value* JsonObject(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    return v && v->isObject() ? v : nullptr;
}

const Json::Value* JsonArray(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    return v && v->isArray() ? v : nullptr;
}

// No conversion between types: the number 1 and the string "true" both give none.
std::optional<bool> JsonAsBool(const Json::Value& value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.asBool();
    return std::nullopt;
}

// isInt checks the range as well, so 3000000000 gives none rather than a wrapped number.
std::optional<int> JsonAsInt(const Json::Value& value) {
    if (value.isNull()) return 0;
    if (value.isInt()) return value.asInt();  // also a whole number written as a real
    return std::nullopt;
}

// A negative number fails isUInt64 and gives none.
std::optional<uint64_t> JsonAsUInt64(const Json::Value& value) {
    if (value.isNull()) return 0;
    if (value.isUInt64()) return value.asUInt64();
    return std::nullopt;
}

std::optional<double> JsonAsNumber(const Json::Value& value) {
    if (value.isNull()) return 0.0;
    if (value.isNumeric()) return value.asDouble();
    return std::nullopt;
}

std::optional<std::string> JsonAsString(const Json::Value& value) {
    if (value.isNull()) return std::string();
    if (value.isString()) return value.asString();
    return std::nullopt;
}

// Only the address of `object` is kept, so it must outlive this reader and every use of it; the
// report and the prefix are held by value.
JsonMembers::JsonMembers(const Json::Value& object, Report report, std::string prefix)
    : object_(&object), report_(std::move(report)), prefix_(std::move(prefix)) {}

// The qualified name is needed: a plain Member would find this method and hide the free function.
const Json::Value* JsonMembers::Member(const char* key) const { return zplat::Member(*object_, key); }

// True for a member that holds null, too.
bool JsonMembers::Has(const char* key) const { return Member(key) != nullptr; }

void JsonMembers::Malformed(const std::string& key) const {
    if (report_) report_(prefix_ + key);
}

// Absent and refused members both give none, but only a refused one is reported. With "port": "x",
// Int("port") gives none and reports the prefix plus "port"; with "port": null it gives 0 and
// reports nothing.
template <class T>
std::optional<T> JsonMembers::Read(const char* key, std::optional<T> (*as)(const Json::Value&)) const {
    const Json::Value* v = Member(key);
    if (!v) return std::nullopt;
    std::optional<T> value = as(*v);
    if (!value) Malformed(key);
    return value;
}

std::optional<bool> JsonMembers::Bool(const char* key) const { return Read<bool>(key, JsonAsBool); }
std::optional<int> JsonMembers::Int(const char* key) const { return Read<int>(key, JsonAsInt); }
std::optional<uint64_t> JsonMembers::UInt64(const char* key) const { return Read<uint64_t>(key, JsonAsUInt64); }
std::optional<double> JsonMembers::Number(const char* key) const { return Read<double>(key, JsonAsNumber); }
std::optional<std::string> JsonMembers::String(const char* key) const { return Read<std::string>(key, JsonAsString); }

// A null value has no elements, so a caller can loop over the answer without testing it first.
const Json::Value& JsonMembers::Array(const char* key) const {
    const Json::Value* v = Member(key);
    if (!v || v->isNull()) return NullValue();
    if (v->isArray()) return *v;
    Malformed(key);
    return NullValue();
}

const Json::Value& JsonMembers::Object(const char* key) const {
    const Json::Value* v = Member(key);
    if (!v || v->isNull()) return NullValue();
    if (v->isObject()) return *v;
    Malformed(key);
    return NullValue();
}

// When the member is absent or refused, the child reads from the shared null value: each of its
// reads gives none without a report, so a bad object is named once and not again for each key.
JsonMembers JsonMembers::Child(const char* key) const { return Nested(Object(key), key); }

// The prefix grows with each level: under "a.", the name "b" gives "a.b.", and a bad member "c" is
// reported as "a.b.c".
JsonMembers JsonMembers::Nested(const Json::Value& value, const std::string& name) const {
    return JsonMembers(value, report_, prefix_ + name + ".");
}

}  // namespace zplat

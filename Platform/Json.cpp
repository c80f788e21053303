#include "Platform/Json.h"

#include <json/reader.h>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace zplat {
namespace {

// Depth is checked before jsoncpp sees the text: its own stack limit throws, and its
// recursive reader would otherwise use the stack in proportion to the nesting.
bool DepthWithin(std::string_view text, unsigned maxDepth) {
    unsigned depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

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
    if (!DepthWithin(text, limits.maxDepth)) {
        result.error = "JSON nesting deeper than " + std::to_string(limits.maxDepth);
        return result;
    }
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = static_cast<int>(limits.maxDepth) + 8;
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

std::optional<int64_t> JsonInt(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v) return std::nullopt;
    if (v->isInt64()) return v->asInt64();
    if (v->isDouble()) {
        const double d = v->asDouble();
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> JsonNumber(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    if (!v || !v->isNumeric() || v->isBool()) return std::nullopt;
    return v->asDouble();
}

const Json::Value* JsonObject(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    return v && v->isObject() ? v : nullptr;
}

const Json::Value* JsonArray(const Json::Value& object, const char* key) {
    const Json::Value* v = Member(object, key);
    return v && v->isArray() ? v : nullptr;
}

}  // namespace zplat

/*
 * Builds the text frames sent over the patients' presence channel and turns a received frame back
 * into a user name and one status number. DatabaseKey makes a user's key, PresencePath puts it
 * into a path, and Frame wraps that path as JSON; ParseFrame goes the other way. Nothing here
 * keeps state, so the caller supplies the request numbers.
 */
#include "ApplicationLayer/Clinic/Service/ClinicPresenceFrames.h"

#include <curl/curl.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>

#include "Platform/Json.h"

namespace ClinicPresence {
namespace {

// The search resumes behind the inserted text, so a replacement is not replaced again. The text to
// find must not be empty: an empty match is found everywhere and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

std::string Unescape(const std::string& text) {
    int length = 0;
    char* raw = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!raw) return {};
    std::string out(raw, static_cast<size_t>(length));
    curl_free(raw);
    return out;
}

std::string Frame(uint64_t request, const char* action, const std::string& path, bool hash) {
    Json::Value root;
    root["t"] = "d";
    root["d"]["r"] = static_cast<Json::UInt64>(request);
    root["d"]["a"] = action;
    root["d"]["b"]["p"] = path;
    if (hash) root["d"]["b"]["h"] = "";
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, root);
}

}  // namespace

// curl leaves "." alone and writes its hex digits in upper case, so the dot is replaced by hand
// and lower-casing comes last: "Ann.Lee@x" becomes "Ann.Lee%40x", then "ann%2elee%40x". The name's
// case is lost for good.
std::string DatabaseKey(const std::string& userName) {
    std::string key = Escape(userName);
    ReplaceAll(key, ".", "%2e");
    ReplaceAll(key, "/", "%2f");
    ReplaceAll(key, "$", "%24");
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

std::string PresencePath(const std::string& userName) { return "/presence/" + DatabaseKey(userName); }

std::string ListenFrame(uint64_t request, const std::string& path) { return Frame(request, "q", path, true); }

std::string UnlistenFrame(uint64_t request, const std::string& path) { return Frame(request, "n", path, false); }

bool ParseFrame(const std::string& text, std::string& userName, int& status) {
    Json::Value root;
    if (!zplat::ParseJson(text, root) || !root.isObject()) return false;
    const Json::Value& d = root["d"];
    if (!d.isObject() || !d.isMember("b")) return false;
    const Json::Value& b = d["b"];
    if (!b.isObject() || !b.isMember("p") || !b["p"].isString()) return false;
    std::string path = b["p"].asString();
    ReplaceAll(path, "presence/", "");
    ReplaceAll(path, "%2e", ".");
    ReplaceAll(path, "%2f", "/");
    ReplaceAll(path, "%24", "$");
    userName = Unescape(path);
    status = 0;
    const Json::Value& entries = b["d"];
    if (entries.isObject()) {
        // The strongest state wins whatever the order of the entries: inacall (4), busy (7),
        // available (1), idle (2). Idle followed by busy gives 7, and a later available leaves it
        // at 7. Entries that are skipped count for nothing, and with none left the status stays 0.
        for (const std::string& resource : entries.getMemberNames()) {
            if (resource.rfind("zumiweb", 0) == 0) continue;
            const Json::Value& entry = entries[resource];
            if (!entry.isObject() || !entry.isMember("state") || !entry["state"].isString()) continue;
            const std::string state = entry["state"].asString();
            if (state == "inacall")
                status = 4;
            else if (state == "busy" && status != 4)
                status = 7;
            else if (state == "available" && status != 4 && status != 7)
                status = 1;
            else if (state == "idle" && status != 4 && status != 7 && status != 1)
                status = 2;
        }
    }
    return true;
}

}  // namespace ClinicPresence

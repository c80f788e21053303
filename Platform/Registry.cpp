#include "Platform/Registry.h"

#include "Platform/Files.h"
#include "Platform/Json.h"

#include <json/json.h>

#include <cstdlib>
#include <mutex>

namespace zplat {
namespace {

std::mutex g_hiveLock;  // serialises read-modify-write of the user hive and the path overrides
std::string g_machineOverride;
std::string g_userOverride;
thread_local std::string t_lastError;

const char* kMachineHive = "/etc/xdg/zumi/registry.json";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// "Software\\Zumi\\Client\\" and "\\Software\\\\Zumi\\Client" name the same key.
std::string NormalizeKey(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

const char* TypeName(RegType type) {
    switch (type) {
        case RegType::String: return "string";
        case RegType::ExpandString: return "expand-string";
        case RegType::Dword: return "dword";
        default: return "none";
    }
}

// Finds a member by case-insensitive name; null when absent.
const Json::Value* FindMember(const Json::Value& object, const std::string& name, std::string* actual = nullptr) {
    if (!object.isObject()) return nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string member = it.name();
        if (SameNoCase(member, name)) {
            if (actual) *actual = member;
            return &*it;
        }
    }
    return nullptr;
}

enum class LoadResult { Loaded, Missing, Corrupt };

// A hive that is there but cannot be read or parsed (deep nesting and huge files included)
// is Corrupt: readers take it as empty, writers leave it alone.
LoadResult LoadHive(const std::string& path, Json::Value& root) {
    root = Json::Value(Json::objectValue);
    JsonLimits limits;
    limits.strictRoot = true;
    bool missing = false;
    JsonParseResult parsed = ParseJsonFile(path, limits, &missing);
    if (missing) return LoadResult::Missing;
    if (!parsed) {
        t_lastError = path + ": " + parsed.error;
        return LoadResult::Corrupt;
    }
    root = std::move(*parsed.value);
    return LoadResult::Loaded;
}

std::string UserHivePath() {
    if (!g_userOverride.empty()) return g_userOverride;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/zumi/registry.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/zumi/registry.json";
    return std::string();
}

std::string HivePathLocked(Hive hive) {
    if (hive == Hive::LocalMachine) return g_machineOverride.empty() ? kMachineHive : g_machineOverride;
    return UserHivePath();
}

bool ParseValue(const Json::Value& entry, RegValue& out) {
    out = RegValue();
    if (!entry.isObject()) return false;
    const Json::Value& type = entry["type"];
    const Json::Value& data = entry["data"];
    if (!type.isString()) return false;
    const std::string name = type.asString();
    if (name == "string" || name == "expand-string") {
        if (!data.isString()) return false;
        out.type = name == "string" ? RegType::String : RegType::ExpandString;
        out.text = data.asString();
        return true;
    }
    if (name == "dword") {
        if (!data.isUInt()) return false;
        out.type = RegType::Dword;
        out.dword = data.asUInt();
        return true;
    }
    return false;
}

Json::Value ToJson(const RegValue& value) {
    Json::Value entry(Json::objectValue);
    entry["type"] = TypeName(value.type);
    if (value.type == RegType::Dword) {
        entry["data"] = Json::UInt(value.dword);
    } else {
        entry["data"] = value.text;
    }
    return entry;
}

std::string Serialize(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, root) + "\n";
}

// Loads the user hive for a change; refuses when the file is there but unreadable, so a
// failed parse never replaces what the file held.
RegStatus LoadForChange(Hive hive, std::string& path, Json::Value& root) {
    if (hive == Hive::LocalMachine) return RegStatus::ReadOnly;
    path = HivePathLocked(hive);
    if (path.empty()) return RegStatus::NoLocation;
    if (LoadHive(path, root) == LoadResult::Corrupt) return RegStatus::HiveCorrupt;
    return RegStatus::Ok;
}

}  // namespace

RegStatus Registry::Read(Hive hive, const std::string& key, const std::string& name, RegValue& out) {
    out = RegValue();
    std::string path;
    {
        std::lock_guard<std::mutex> g(g_hiveLock);
        path = HivePathLocked(hive);
    }
    if (path.empty()) return RegStatus::NoLocation;
    Json::Value root;
    switch (LoadHive(path, root)) {
        case LoadResult::Missing: return RegStatus::NotFound;
        case LoadResult::Corrupt: return RegStatus::HiveCorrupt;
        case LoadResult::Loaded: break;
    }
    const Json::Value* values = FindMember(root, NormalizeKey(key));
    if (!values) return RegStatus::NotFound;
    const Json::Value* entry = FindMember(*values, name);
    if (!entry) return RegStatus::NotFound;
    if (!ParseValue(*entry, out)) {
        // A value of a type this store does not know reads as type "none".
        out = RegValue();
    }
    return RegStatus::Ok;
}

RegStatus Registry::Write(Hive hive, const std::string& key, const std::string& name, const RegValue& value) {
    if (value.type == RegType::None) return RegStatus::WriteFailed;
    std::lock_guard<std::mutex> g(g_hiveLock);
    std::string path;
    Json::Value root;
    RegStatus status = LoadForChange(hive, path, root);
    if (status != RegStatus::Ok) return status;

    const std::string normalized = NormalizeKey(key);
    std::string keyMember = normalized;
    FindMember(root, normalized, &keyMember);
    Json::Value& values = root[keyMember];
    if (!values.isObject()) values = Json::Value(Json::objectValue);
    std::string valueMember = name;
    FindMember(values, name, &valueMember);
    values[valueMember] = ToJson(value);

    std::string error;
    if (!WriteFileAtomically(path, Serialize(root), 0600, &error)) {
        t_lastError = error;
        return RegStatus::WriteFailed;
    }
    return RegStatus::Ok;
}

RegStatus Registry::Delete(Hive hive, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> g(g_hiveLock);
    std::string path;
    Json::Value root;
    RegStatus status = LoadForChange(hive, path, root);
    if (status != RegStatus::Ok) return status;

    std::string keyMember;
    if (!FindMember(root, NormalizeKey(key), &keyMember)) return RegStatus::NotFound;
    Json::Value& values = root[keyMember];
    std::string valueMember;
    if (!FindMember(values, name, &valueMember)) return RegStatus::NotFound;
    values.removeMember(valueMember);

    std::string error;
    if (!WriteFileAtomically(path, Serialize(root), 0600, &error)) {
        t_lastError = error;
        return RegStatus::WriteFailed;
    }
    return RegStatus::Ok;
}

std::string Registry::HivePath(Hive hive) {
    std::lock_guard<std::mutex> g(g_hiveLock);
    return HivePathLocked(hive);
}

void Registry::SetHivePathsForTesting(const std::string& machine, const std::string& user) {
    std::lock_guard<std::mutex> g(g_hiveLock);
    g_machineOverride = machine;
    g_userOverride = user;
}

std::string Registry::ExpandEnvironment(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string::npos) break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            pos = close + 1;
        } else {
            // Left as written; the closing '%' may open the next reference.
            out.append(text, open, close - open);
            pos = close;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string Registry::LastError() { return t_lastError; }

const char* RegStatusText(RegStatus status) {
    switch (status) {
        case RegStatus::Ok: return "ok";
        case RegStatus::NotFound: return "not found";
        case RegStatus::HiveCorrupt: return "hive unreadable";
        case RegStatus::ReadOnly: return "hive is read-only";
        case RegStatus::WriteFailed: return "write failed";
        case RegStatus::NoLocation: return "no configuration folder";
    }
    return "unknown";
}

}  // namespace zplat

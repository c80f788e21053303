#include "ApplicationLayer/Startup/ZumiRestartData.h"

#include <json/json.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Platform/Files.h"
#include "Platform/InstanceLock.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"

namespace {
std::string RestartFile() {
    const std::string folder = zplat::PrivateRuntimeFolder();
    return folder.empty() ? std::string() : zplat::JoinPath(folder, "restart.json");
}
}  // namespace

bool ZumiSaveRestartData(const ZumiRestartData& data) {
    const std::string path = RestartFile();
    if (path.empty()) return false;
    Json::Value v;
    v["user"] = data.user;
    v["token"] = data.token;
    v["series"] = data.series;
    std::string error;
    if (!zplat::WriteFileAtomically(path, Json::writeString(Json::StreamWriterBuilder(), v), 0600, &error)) {
        zumiLog("ZumiSaveRestartData: cannot write the restart file: " + error, 0);
        return false;
    }
    return true;
}

std::optional<ZumiRestartData> ZumiTakeRestartData() {
    const std::string path = RestartFile();
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    unlink(path.c_str());
    zplat::JsonLimits limits;
    limits.maxBytes = 64 * 1024;
    limits.strictRoot = true;
    const zplat::JsonParseResult parsed = zplat::ParseJson(text.str(), limits);
    if (!parsed) {
        zumiLog("ZumiTakeRestartData: the restart file is not valid: " + parsed.error, 0);
        return std::nullopt;
    }
    const Json::Value& v = *parsed.value;
    return ZumiRestartData{zplat::JsonString(v, "user").value_or(""), zplat::JsonString(v, "token").value_or(""),
                           zplat::JsonString(v, "series").value_or("")};
}

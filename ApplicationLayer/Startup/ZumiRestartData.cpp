/*
 * Carries three sign-in strings across a restart as one small JSON object on disk. Saving and
 * taking both ask ZumiRestartDataPath for the location, and an empty path makes each give up
 * before touching any file. Taking parses the file and then unlinks it, so values have to be saved
 * again before they can be taken again.
 */
#include "ApplicationLayer/Startup/ZumiRestartData.h"

#include <json/json.h>
#include <unistd.h>

#include "Platform/InstanceLock.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"

std::string ZumiRestartDataPath() {
    const std::string folder = zplat::PrivateRuntimeFolder();
    return folder.empty() ? std::string() : zplat::JoinPath(folder, kZumiRestartDataFile);
}

bool ZumiSaveRestartData(const ZumiRestartData& data) {
    const std::string path = ZumiRestartDataPath();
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
    const std::string path = ZumiRestartDataPath();
    if (path.empty()) return std::nullopt;
    zplat::JsonLimits limits;
    limits.strictRoot = true;
    bool missing = false;
    const zplat::JsonParseResult parsed = zplat::ParseJsonFile(path, limits, &missing);
    if (missing) return std::nullopt;
    // Unlinked before the parse result is checked, so a malformed file goes too and is not met
    // again at the next start.
    unlink(path.c_str());
    if (!parsed) {
        zumiLog("ZumiTakeRestartData: the restart file is not valid: " + parsed.error, 0);
        return std::nullopt;
    }
    const zplat::JsonMembers v(*parsed.value, [](const std::string& key) {
        zumiLog("ZumiTakeRestartData: malformed value of \"" + key + "\" in the restart file", 0);
    });
    // A member without a usable string becomes empty instead of failing the take, so callers must
    // expect empty fields in a returned value.
    return ZumiRestartData{v.String("user").value_or(""), v.String("token").value_or(""),
                           v.String("series").value_or("")};
}

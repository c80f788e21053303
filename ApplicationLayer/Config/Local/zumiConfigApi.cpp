#include "ApplicationLayer/Config/Local/zumiConfigApi.h"

#include <utility>

#include "ApplicationLayer/Config/zumiAppFolders.h"

ZumiConfigApi::ZumiConfigApi(std::string path) {
    filename = std::move(path);
    saveDelayMs = 0;
}

ZumiConfigApi::~ZumiConfigApi() { Shutdown(); }

ZumiConfigApi& ZumiConfigApi::Instance() {
    static ZumiConfigApi config(GetDataFolder() + "/configA.json");
    return config;
}

void ZumiConfigApi::SetAndSave(std::string& field, const std::string& value) {
    std::lock_guard<std::recursive_mutex> g(lock);
    field = value;
    Save();
}

void ZumiConfigApi::SetRestoredUsername(const std::string& value) {
    std::string lower = value;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    SetAndSave(restoredUsername, lower);
}
void ZumiConfigApi::SetRestoredAuthToken(const std::string& value) { SetAndSave(restoredAuthToken, value); }
void ZumiConfigApi::SetRestoredAuthSeries(const std::string& value) { SetAndSave(restoredAuthSeries, value); }
void ZumiConfigApi::SetWebApiState(const std::string& value) { SetAndSave(webapiStateBoost170, value); }

bool ZumiConfigApi::FromJson(const char* data, int size) {
    Json::Value root;
    if (!ParseSettingsJson(data, size, "ZumiConfigApi", root)) return false;
    std::lock_guard<std::recursive_mutex> g(lock);
    const zplat::JsonMembers m = Members(root, "ZumiConfigApi");
    restoredUsername = m.String("restoredUsername").value_or("");
    restoredAuthToken = UnprotectSecret(m.String("restoredAuthToken").value_or(""));
    restoredAuthSeries = UnprotectSecret(m.String("restoredAuthSeries").value_or(""));
    webapiStateBoost170 = m.String("webapiStateBoost170").value_or("");
    return true;
}

void ZumiConfigApi::ToJson(std::string& out) {
    Json::Value root(Json::objectValue);
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        root["restoredUsername"] = restoredUsername;
        root["restoredAuthToken"] = ProtectSecret(restoredAuthToken);
        root["restoredAuthSeries"] = ProtectSecret(restoredAuthSeries);
        root["webapiStateBoost170"] = webapiStateBoost170;
    }
    out = WriteSettingsJson(std::move(root));
}

#include "ApplicationLayer/Startup/ZumiUiSupport.h"

#include <json/json.h>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

ZumiUiSupportHooks& ZumiUiSupport() {
    static ZumiUiSupportHooks hooks;
    return hooks;
}

namespace {
std::string CompactJson(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}
}  // namespace

std::string ZumiUiClickReport(const std::string& button, const std::string& extra) {
    Json::Value v(Json::objectValue);
    v["button"] = button;
    v["extra"] = extra;
    return CompactJson(v);
}

std::string ZumiAnalyticsMessage(const std::string& message) {
    Json::Value v(Json::objectValue);
    v["message"] = message;
    return CompactJson(v);
}

void SendAnalyticsEvent(const std::string& event, const std::string& json) {
    if (ZumiHookPresent(static_cast<bool>(ZumiUiSupport().sendAsyncAnalytics), "VavaSendAsyncAnalytics"))
        ZumiUiSupport().sendAsyncAnalytics(event, json);
}

void ReportUiClick(const std::string& button, const std::string& extra) {
    SendAnalyticsEvent("client_ui_click", ZumiUiClickReport(button, extra));
}

void SetLocalPreviewMediaRunning(bool running) {
    if (ZumiHookPresent(static_cast<bool>(ZumiUiSupport().setLocalMediaRunning), "ZumiMediaManager/ZumiAudioService"))
        ZumiUiSupport().setLocalMediaRunning(running);
}

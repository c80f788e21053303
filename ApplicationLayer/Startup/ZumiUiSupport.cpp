#include "ApplicationLayer/Startup/ZumiUiSupport.h"

#include <json/json.h>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

ZumiUiSupportHooks& ZumiUiSupport() {
    static ZumiUiSupportHooks hooks;
    return hooks;
}

std::string ZumiUiClickReport(const std::string& button, const std::string& extra) {
    Json::Value v(Json::objectValue);
    v["button"] = button;
    v["extra"] = extra;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

void ReportUiClick(const std::string& button, const std::string& extra) {
    if (ZumiHookPresent(static_cast<bool>(ZumiUiSupport().sendAsyncAnalytics), "VavaSendAsyncAnalytics"))
        ZumiUiSupport().sendAsyncAnalytics("client_ui_click", ZumiUiClickReport(button, extra));
}

void SetLocalPreviewMediaRunning(bool running) {
    if (ZumiHookPresent(static_cast<bool>(ZumiUiSupport().setLocalMediaRunning), "ZumiMediaManager/ZumiAudioService"))
        ZumiUiSupport().setLocalMediaRunning(running);
}

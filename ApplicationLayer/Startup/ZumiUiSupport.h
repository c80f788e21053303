#pragma once
// Small core calls the user interface makes: the click report and the local preview switch.
#include <functional>
#include <string>

// The analytics sender and the media switch register here when their subsystems exist.
struct ZumiUiSupportHooks {
    std::function<void(const std::string& event, const std::string& json)> sendAsyncAnalytics;
    std::function<void(bool running)> setLocalMediaRunning;
};
ZumiUiSupportHooks& ZumiUiSupport();

// The click report: {"button": button, "extra": extra} as the event "client_ui_click".
std::string ZumiUiClickReport(const std::string& button, const std::string& extra);
void ReportUiClick(const std::string& button, const std::string& extra);
// {"message": message}, the body of the events that carry one text.
std::string ZumiAnalyticsMessage(const std::string& message);
// Hands an event to the analytics sender; logged once and dropped while none is registered.
void SendAnalyticsEvent(const std::string& event, const std::string& json);
// Starts (true) or stops (false) the local video send feeds and the voice engine; returns at once.
void SetLocalPreviewMediaRunning(bool running);

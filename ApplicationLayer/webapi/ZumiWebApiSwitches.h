#pragma once
// The web commands that switch features on and off, record where windows go, and drive the
// recording modes; the command map takes them from here.
#include <json/value.h>

#include <functional>
#include <map>
#include <string>

namespace webapi {

using Handler = std::function<void(const Json::Value&)>;

// Services these commands reach that this build may not have: an empty entry logs once
// that it is missing and the command does nothing more.
struct WebServiceHooks {
    // "setRecording": stop a running recording, then the audio-only mode and the recording icon.
    std::function<void(bool showIcon, bool audioOnly)> setRecording;
    // "audioRecorder": audio-only recording driven by the web API; a running recording stops.
    std::function<void()> audioRecorder;
    std::function<void(bool enabled, bool fromUriCommand)> setRtcStats;
    // Whether the audio service runs ("setAudio" sets its alert sounds only then).
    std::function<bool()> audioServiceRunning;
};
WebServiceHooks& WebServices();
// The program's "setRecording" and "audioRecorder", on the recording service when it runs
// (else nothing): "setRecording" stops a running recording, then sets its audio-only mode and
// whether the meeting windows show their recording marks; "audioRecorder" makes recording
// audio-only, shows no cloud recording any more and stops a running one. And "setRTCStats",
// on the RTC statistics service.
void RegisterRecordingCommands();

// "low" 0, "default" 1, "high" 2, "hd" 3, "fullhd" 4 (exactly so); -1 for any other text.
int ResolutionLevelByName(const std::string& text);

// Adds the handlers of these commands to the command map's table.
void AddSwitchCommands(std::map<std::string, Handler>& table);

}  // namespace webapi

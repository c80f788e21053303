/*
 * Translates two module results, the active audio layer and a device report, into the plain types
 * that device selection uses.
 */
#include "MediaService/Audio/zumiAudioModuleCalls.h"

int32_t ZumiModuleDeviceCalls::ActiveAudioLayer(int* layer) const {
    zrtc::AudioDeviceModule::AudioLayer value = zrtc::AudioDeviceModule::kPlatformDefaultAudio;
    // Without a module the call gives -1 and value keeps its start, so a non-null layer still
    // receives kPlatformDefaultAudio.
    const int32_t r = Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.ActiveAudioLayer(&value); });
    if (layer) *layer = static_cast<int>(value);
    return r;
}

ZumiModuleDeviceChange ZumiFromModuleDeviceChange(const zrtc::AudioDeviceChange& change) {
    switch (change.kind) {
        case zrtc::AudioDeviceChange::kAdded: return {AudioDeviceChange::Added, change.guid};
        case zrtc::AudioDeviceChange::kRemoved: return {AudioDeviceChange::Removed, change.guid};
        case zrtc::AudioDeviceChange::kStateChanged: return {AudioDeviceChange::StateChanged, change.guid};
        case zrtc::AudioDeviceChange::kDefaultChanged:
            return {change.playout ? AudioDeviceChange::DefaultPlayback : AudioDeviceChange::DefaultCapture, change.guid};
    }
    // A kind outside the four cases is passed on as a property change, with its guid.
    return {AudioDeviceChange::PropertyChanged, change.guid};
}

/*
 * Connects the audio and video setup windows to the audio service through a table of callbacks,
 * and supplies the level readings and stored device choices some of them use. RegisterAVSetupAudio
 * fills the table and hands it over in one step, so it has to run before a window relies on the
 * hooks. Hooks that need the service look it up when called, which lets them be registered before
 * it exists. Without a service, queries return a neutral value and commands do nothing. The stored
 * choices take a separate path, through ZumiAudioServiceHooks, and need no running service.
 */
#include "MediaService/Audio/zumiAVSetupAudio.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioFilePlayer.h"
#include "MediaService/Audio/zumiAudioLevels.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "MediaService/Audio/zumiWebrtcAudio.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "UIAbstraction/zumiUIAVSetup.h"

// Both results come from one GetAudioLevel call, so level and gain belong to the same reading.
// Either pointer may be null when the caller wants just the other.
void ZumiAudioService::UserAudioLevel(ZumiNetUID uid, uint16_t* level, float* gain) {
    const AudioLevel result = GetAudioLevel(uid);
    if (level) *level = result.Level;
    if (gain) *gain = result.Gain;
}

// The level comes from the file player's largest playing level, and is 0 while the voice engine is
// stopped or there is no player.
uint16_t ZumiAudioService::SpeakerLevel() {
    if (!VoiceEngineRunning || !FilePlayer) return 0;
    return ZumiFilePlaybackLevel(FilePlayer->LargestPlayingLevel());
}

std::string ZumiStoredSpeaker() {
    // The hook may be unset, and an empty string then stands for no stored choice.
    const auto stored = ZumiAudioServiceHooks::Get().storedSpeaker;
    return stored ? stored() : std::string();
}

std::string ZumiStoredMicrophone(uint8_t feed) {
    const auto stored = ZumiAudioServiceHooks::Get().storedMicrophone;
    return stored ? stored(feed) : std::string();
}

void ZumiStoreSpeaker(const std::string& id) {
    // Without a store hook the id is dropped and the caller is not told.
    if (const auto store = ZumiAudioServiceHooks::Get().storeSpeaker) store(id);
}

namespace {

zumiUI::AVSetupDeviceList AVSetupListOf(const AudioDeviceList& list) {
    zumiUI::AVSetupDeviceList out;
    // Name and id are pushed together, so names[i] and ids[i] describe the same device; skipping
    // one of them would shift the ids against the names.
    for (const AudioDeviceInfo& d : list.Devices) {
        out.names.push_back(d.Name);
        out.ids.push_back(d.Guid);
    }
    out.selected = list.Selected;
    out.defaultIndex = list.DefaultIndex;
    return out;
}

}  // namespace

void RegisterAVSetupAudio() {
    zumiUI::AVSetupAudio hooks;
    // True as soon as the service exists; initialized below also asks for a running voice engine.
    hooks.exists = [] { return ZumiAudioService::Instance() != nullptr; };
    hooks.initialized = [] {
        auto audio = ZumiAudioService::Instance();
        return audio && audio->VoiceEngineIsRunning();
    };
    hooks.devices = [](int type) {
        auto audio = ZumiAudioService::Instance();
        ZumiAudioDevices* devices = audio ? audio->Devices() : nullptr;
        // No service and no device object both give a default-constructed list, so the window
        // needs no separate case for them.
        return devices ? AVSetupListOf(devices->AudioDevices(type)) : zumiUI::AVSetupDeviceList{};
    };
    hooks.storedChoice = [](int type) {
        if (type == zumiUI::AVSetupAudio::kSpeakers) return ZumiStoredSpeaker();
        // The microphone choice is the one stored for feed 0; a type that is neither speakers nor
        // microphones gives an empty string.
        return type == zumiUI::AVSetupAudio::kMicrophones ? ZumiStoredMicrophone(0) : std::string();
    };
    hooks.setDevice = [](int type, int index) {
        auto audio = ZumiAudioService::Instance();
        // The hook takes type first and SetDevice takes index first. Both are int, so the compiler
        // would not notice a swap.
        if (ZumiAudioDevices* devices = audio ? audio->Devices() : nullptr) devices->SetDevice(index, type);
    };
    // Both pointers must be valid here, unlike in UserAudioLevel: they are zeroed first, so that a
    // missing service reads as silence and not as whatever the caller's variables held.
    hooks.localLevel = [](uint16_t* level, float* gain) {
        *level = 0;
        *gain = 0;
        const auto own = ZumiAudioServiceHooks::Get().ownUid;
        // Without an ownUid hook the level is asked for uid 0.
        if (auto audio = ZumiAudioService::Instance()) audio->UserAudioLevel(own ? own() : 0, level, gain);
    };
    // The return type is spelled out because a choice between uint16_t and the literal 0 has type
    // int.
    hooks.speakerLevel = []() -> uint16_t {
        auto audio = ZumiAudioService::Instance();
        return audio ? audio->SpeakerLevel() : 0;
    };
    // Makes one subscription per listed event, so two events give two under the same key, and
    // drops the event argument: the window learns that something changed, not what. Without a
    // service or event source nothing is subscribed and no error is returned, so a caller that
    // comes too early has to subscribe again.
    hooks.subscribe = [](const void* key, const std::vector<int>& events, std::function<void()> changed) {
        auto audio = ZumiAudioService::Instance();
        ZumiCallbackEventSource* source = audio ? audio->GetEvents() : nullptr;
        if (!source) return;
        // Captured by value, so the callback outlives this call. What it refers to must stay valid
        // until the key is unsubscribed.
        for (int event : events) source->Subscribe(event, key, [changed](ZumiCallbackEvent*) { changed(); });
    };
    // The key is the one link to the earlier subscriptions, so it must be the same pointer that
    // was given to subscribe.
    hooks.unsubscribe = [](const void* key) {
        auto audio = ZumiAudioService::Instance();
        if (ZumiCallbackEventSource* source = audio ? audio->GetEvents() : nullptr) source->Unsubscribe(key);
    };
    // Start and stop must name the same purpose: this hook pairs with stopVoiceEngine, and
    // startSettingsVoiceEngine with stopSettingsVoiceEngine.
    hooks.startVoiceEngine = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->StartVoiceEngine(ZumiAudioService::PurposeSetupWizard);
    };
    hooks.startSettingsVoiceEngine = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->StartVoiceEngine(ZumiAudioService::PurposeAudioSettings);
    };
    hooks.stopSettingsVoiceEngine = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->StopVoiceEngine(ZumiAudioService::PurposeAudioSettings);
    };
    hooks.stopVoiceEngine = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->StopVoiceEngine(ZumiAudioService::PurposeSetupWizard);
    };
    hooks.micVolume = [] {
        auto audio = ZumiAudioService::Instance();
        // A missing service reads as 0 here, whereas speakerVolume returns -1 when it has no
        // devices to ask.
        return audio ? audio->GetLocalMicState().MicVolume : 0;
    };
    hooks.setMicVolume = [](int level) {
        if (auto audio = ZumiAudioService::Instance()) audio->SetMicVolume(level);
    };
    hooks.speakerVolume = [](int index) {
        auto audio = ZumiAudioService::Instance();
        ZumiAudioDevices* devices = audio ? audio->Devices() : nullptr;
        return devices ? devices->SpeakerVolume(index) : -1;
    };
    hooks.setSpeakerVolume = [](int level) {
        auto audio = ZumiAudioService::Instance();
        // Limits the level to 0..255 before it reaches the device: 300 becomes 255 and -5 becomes
        // 0.
        if (ZumiAudioDevices* devices = audio ? audio->Devices() : nullptr) devices->SetSpeakerVolume(std::clamp(level, 0, 255));
    };
    hooks.localMuted = [] {
        auto audio = ZumiAudioService::Instance();
        // Without a service this reads as not muted.
        return audio && audio->GetLocalMicState().Muted;
    };
    // Like the other setters here, this returns nothing, so a window that must know whether the
    // change took hold has to read the state back, here through localMuted.
    hooks.muteLocal = [](bool mute) {
        if (auto audio = ZumiAudioService::Instance()) audio->MuteLocal(mute);
    };
    hooks.enableAGC = [](bool on) {
        if (auto audio = ZumiAudioService::Instance()) audio->EnableAGC(on);
    };
    hooks.enableAEC = [](bool on) {
        if (auto audio = ZumiAudioService::Instance()) audio->EnableAEC(on);
    };
    hooks.enableAudioProcessing = [](uint8_t feed, bool on) {
        if (auto audio = ZumiAudioService::Instance()) audio->EnableAudioProcessing(feed, on);
    };
    hooks.setMicrophoneDevice = [](uint8_t feed, const std::string& id, const std::string& name) {
        if (auto audio = ZumiAudioService::Instance()) audio->SetMicrophoneDevice(feed, id, name);
    };
    hooks.removeMicFeed = [](uint8_t feed) {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoveMicFeed(feed);
    };
    hooks.announceMicFeedAdded = [](uint8_t feed) {
        if (auto audio = ZumiAudioService::Instance()) audio->AnnounceMicFeedAdded(feed);
    };
    hooks.sendMicrophoneInfo = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->SendMicrophoneDeviceInfo();
    };
    hooks.activeMicFeed = [] {
        auto audio = ZumiAudioService::Instance();
        // Falls back to feed 0, the feed storedChoice reads the microphone for.
        return audio ? audio->ActiveMicFeedId() : uint8_t(0);
    };
    hooks.switchActiveMicFeed = [](uint8_t feed) {
        if (auto audio = ZumiAudioService::Instance()) audio->SwitchActiveMicFeedId(feed);
    };
    hooks.auxMicConfigured = [] {
        auto audio = ZumiAudioService::Instance();
        return audio && audio->IsAnyAuxMicrophoneConfigured();
    };
    hooks.audioSuppressed = [] {
        auto audio = ZumiAudioService::Instance();
        return audio && audio->IsAudioSuppressed();
    };
    hooks.setSuppressAudio = [](bool suppress) {
        if (auto audio = ZumiAudioService::Instance()) audio->SetSuppressAudio(suppress);
    };
    // Must stay last: the table is moved away here, so a hook assigned below this line would not
    // reach the windows.
    zumiUI::AVSetupAudio::Set(std::move(hooks));
}

#pragma once
// The set-up wizard's road to the audio service (zumiUI::AVSetupAudio): device lists and
// choices, the meters' levels, the service's device events and the wizard's voice engine.
#include <cstdint>
#include <string>

void RegisterAVSetupAudio();

// The device choices the settings keep (device ids; empty while the system default is used):
// the speaker's in the desktop user's configuration, a microphone feed's in its feed settings.
std::string ZumiStoredSpeaker();
std::string ZumiStoredMicrophone(uint8_t feed);
// Keeps the speaker for the next start (an empty id: the system default). A microphone
// feed's choice goes through the audio service's SetMicrophoneDevice, which also switches.
void ZumiStoreSpeaker(const std::string& id);

#pragma once
// The set-up wizard's road to the audio service (zumiUI::AVSetupAudio): device lists and
// choices, the meters' levels, the service's device events and the wizard's voice engine.

void RegisterAVSetupAudio();

#pragma once
// Puts the audio service into the program's service table.
void RegisterAudioService();
// Lets the calls' media reach the audio service (part of the above; tests call it alone).
void RegisterCallAudio();

#pragma once
// Puts the audio service into the program's service table.
void RegisterAudioService();

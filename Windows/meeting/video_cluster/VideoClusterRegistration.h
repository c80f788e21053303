#pragma once
// Fills the merged meeting windows' hooks from the running core and lets the video windows
// of a remote-observer meeting dock into them. Once, on the Qt thread, after the main
// meeting window registered its own docking.
void RegisterVideoClusterWindows();

// The merged windows' share of the core's video window calls: a participant's microphones
// and cameras, and the own camera's mute state. RegisterVideoClusterWindows runs it too.
void RegisterClusterParticipantDevices();

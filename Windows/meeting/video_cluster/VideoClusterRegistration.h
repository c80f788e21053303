#pragma once
// Fills the merged meeting windows' hooks from the running core and lets the video windows
// of a remote-observer meeting dock into them. Once, on the Qt thread, after the main
// meeting window registered its own docking.
void RegisterVideoClusterWindows();

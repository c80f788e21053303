#pragma once
// Wires the audio/video set-up wizard into the program: the camera selection service opens it
// and feeds it the local camera's preview, the camera list comes from the video feed service,
// and the main window's Settings page and the Ctrl+Shift+A shortcut open it.

void RegisterAVSetupWizard();
// Any thread: opens the wizard, or raises the open one; the work runs on a worker queue.
void OpenAVSetupWizard();
// Any thread: opens the audio and video settings window (the main window's Settings page) on
// its Video tab, or raises it; the work runs on a worker queue.
void OpenAVSetupWindow();
// The same on another tab of the page (1 the audio devices, 2 the cameras).
void OpenAVSetupWindowAt(int tab);
// Any thread but the Qt one: blocks until the wizard (or the settings window) just asked for
// has closed. False when it is given up: the client quits, or no such window opened within
// half a minute.
bool WaitForAVSetupClosed(bool wizard);

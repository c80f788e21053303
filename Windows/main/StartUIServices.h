#pragma once
// The user-interface step of start-up, and the only way to create, initialise, show and
// close the main window. The main window pointer is read and written on the Qt thread only.
class ZumiMainWindowInterface;

// Starts the Qt thread service and its companions, sets the application icon and creates
// the hidden main window. False when the Qt thread service did not start.
bool StartUIServices();
// The main window's creator, the UI side of the core's status calls and the background
// worker's start and stop; StartUIServices runs it before it creates the window.
void RegisterMainWindowServices();
// Creates the main window when there is none; waits for the Qt thread.
void StartMainWindow();
// Posts the main window's one-time set-up after sign-in; returns at once.
void InitMainWindow();
// Posts showing the main window; does nothing while the privacy terms are not accepted.
void ShowMainWindow(bool forceForeground);
// Closes and releases the main window; waits for the Qt thread.
void CloseMainWindow();
// Qt thread only: the main window, or null.
ZumiMainWindowInterface* MainWindow();

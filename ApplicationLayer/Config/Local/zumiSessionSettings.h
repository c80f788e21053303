#pragma once
// The settings' side of a session's end and of the process's exit.

// Sign-out: the account's settings are written and returned to their defaults, the runtime
// settings go back to theirs and the server's site token gives way to the deployment's.
void ResetSessionSettings();

// Shutdown: writes what is unsaved in every settings file, on the calling thread, and closes
// them. Later changes are not saved, so nothing is written while static objects are destroyed.
void CloseSettingsFiles();

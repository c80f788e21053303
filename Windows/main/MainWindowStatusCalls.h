#pragma once
// The UI side of the core's status, sign-in and chat-list calls (zumiUI::StatusCalls).
// Work for the main window is posted to the Qt thread and finds the window there, so a
// call from the XMPP or any other thread never touches a widget.
#include <string>

// Registers the calls; StartUIServices does it once the Qt thread runs.
void RegisterMainWindowStatusCalls();

// The signed-out account's own caches in folder: "chat.<name>.bin" and
// "addrcache.<name>.bin", and its chat picture cache. Another account's files (also one whose name begins with this
// one) stay; an empty name deletes nothing.
void DeleteAccountCaches(const std::string& folder, const std::string& userName);

#pragma once
// The main window's part of the program: the UI start, the window's close at quit and the
// user's own status in the window's badge and the tray's menu. Its pages register themselves
// (the chats and contacts pages' own registrations). Called once by the program before start-up.
void RegisterMainWindow();

#pragma once
// The chats page's part of the program: the page in the main window, chat events reaching it
// (the worker's visitor, the room hand-offs, the synchronisation notices, the chat view of each
// address book) and its downloads stopped at quit. Called once by the program before start-up.
void RegisterChatsPage();
// Part of the above: a sign-out removes the pictures pasted into chats and the shared files
// opened, this run's and those an earlier run left.
void RegisterChatCleanupAtSignOut();

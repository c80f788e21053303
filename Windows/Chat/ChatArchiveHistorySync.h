#pragma once
// The manager's synchronising requests answered by the running message archive.

// Registers the message archive as the chat window manager's history source.
void RegisterChatHistorySyncFromArchive();

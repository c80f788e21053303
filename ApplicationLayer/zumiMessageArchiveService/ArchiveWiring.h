#pragma once
// Puts the message archive into the running client: its start-table row runs once the
// account database has opened, and the session's, the rooms' and the chat lists' hook slots
// hand it every message, marker, reaction and acknowledgement. While the service is not
// running each hook does nothing.
void RegisterMessageArchive();

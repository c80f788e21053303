#pragma once
// Where the XMPP session hands the database over: once it holds the account's key (read
// from the server's private storage, or made and stored there), the start-table row
// "DatabaseService" starts the service for the account when none runs, the key goes to it
// and the database opens.
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationLayer/Startup/ZumiStartTable.h"

// True when the account's database is open afterwards. Otherwise the session goes on
// without stored history, and the log says why (no valid key, no working cipher, a file
// that could not be opened or repaired, or a service left running for another account).
bool DatabaseSessionStep(const std::string& accountName, std::string_view keyText);

// Registers the sign-out's two database steps with the login side: stop the service, and
// delete one account's database files.
void RegisterDatabaseSignOut();

// The start-table rows of the services that live with the open database (the message
// archive): they run each time the database has opened; such a service registers as a
// dependent of the database service, so it stops first.
void SetDatabaseCompanionRows(std::vector<ZumiStartRow> rows);

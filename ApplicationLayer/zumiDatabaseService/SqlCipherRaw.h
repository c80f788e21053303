#pragma once
// The only place that calls the database engine's C interface: cipher settings and the
// conversion of an unencrypted file. Kept apart because <sqlite3.h> and the SQLiteCpp
// headers cannot meet in one source file.
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"

struct sqlite3;

namespace zdb {

// Every cipher setting of a connection: the raw key of `schema` ("main" or an attached
// name), handed over through the engine's key call so it never appears in SQL text, and
// temporary tables kept in memory so sorts never spill history to unencrypted files.
// Returns the engine's result code (0 on success).
int ApplyCipher(sqlite3* db, const char* schema, const DatabaseKey& key);

// True while the connection is inside a transaction (the engine may end one on its own
// after a full disk or an I/O error).
bool InTransaction(sqlite3* db);

// Writes an encrypted copy of the unencrypted database at plainPath to targetPath under
// key, logging the step that failed. The plaintext file is only read. False on failure;
// the caller removes what was written at targetPath.
bool ExportPlaintext(const std::string& plainPath, const std::string& targetPath, const DatabaseKey& key);

// Opens the file read-only under key and reads its schema: 0 when it reads, else the
// engine's result code (26 for a file that this key cannot read).
int CheckReadable(const std::string& path, const DatabaseKey& key);

}  // namespace zdb

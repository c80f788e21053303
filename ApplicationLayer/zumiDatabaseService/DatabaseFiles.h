#pragma once
// The database's files on disk. Every file is 0600 in a 0700 folder; every copy is written
// to a temporary file in the target's folder, flushed and then renamed, and nothing is ever
// overwritten by a copy, so a crash at any step leaves the old file or the complete new one.
#include <ctime>
#include <functional>
#include <string>

namespace zdb {

// "data." + the account name made safe as one file name + ".bin"; empty for an empty name.
std::string DatabaseFileName(const std::string& accountName);
// The engine's rollback journal beside a database file.
std::string JournalPath(const std::string& databasePath);
// "<path>_<year>_<month>_<day>.bak" for the UTC date of `when` (no leading zeros).
std::string DatedBackupName(const std::string& databasePath, std::time_t when);

// True only when the file starts with the 16-byte header of an unencrypted database.
bool HasPlainHeader(const std::string& path);
// Makes a missing database file as an empty 0600 file and sets 0600 on an existing one and
// on its journal (the engine gives a journal its database's mode). Anything but a regular
// file (a symbolic link, a folder, a FIFO) is refused. False when the file can be neither
// made nor restricted.
bool MakePrivateFile(const std::string& path);

// Copies `from` to `to` (0600) through a flushed temporary file and a rename that never
// replaces: false, with nothing left behind, when `to` exists or a step fails.
bool CopyNoReplace(const std::string& from, const std::string& to);
// Renames within one folder without replacing an existing target, then flushes the folder.
bool MoveNoReplace(const std::string& from, const std::string& to);
// Renames `from` over `to` in one step, then flushes the folder.
bool ReplaceWith(const std::string& from, const std::string& to);
// Flushes a file's content to the disk.
bool SyncFile(const std::string& path);

// Moves a database file that must be replaced, with its journal, to the first free name of
// DatedBackupName(path, now), then "_2" … "_9" before ".bak". The backup's name, or empty
// when the file could not be moved (it then stays where it is).
std::string SetAside(const std::string& databasePath);

// Removes every file of one account's database in a folder: the database, its journal,
// conversion leftovers and dated backups. An empty name removes those of every account.
// Files of other names stay.
void DeleteAccountFiles(const std::string& folder, const std::string& accountName);

// Test builds: called with a step's name at each step of a conversion or replacement, so a
// test can end the process there. Empty by default.
void SetFaultHookForTesting(std::function<void(const char* step)> hook);
void FaultPoint(const char* step);

}  // namespace zdb

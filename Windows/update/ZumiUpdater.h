#pragma once
// Updates of the client: signed packages in the data folder, their download, and the
// install that swaps the install folder for the package's content and starts its program.
//
// A package is one file "zumi<N>.update": the 8 bytes "ZUMIUPD1", a 64-byte Ed25519
// signature, then a tar archive of the whole install folder with the program "zumi" at its
// top. The signature covers "zumi update package\n" followed by the SHA-512 of the archive.
// The public key is the install value "UpdateSigningKey" (base64 of its 32 bytes); without
// it no package is ever accepted. The version a package offers is read only after its
// signature has checked, from the version stamp of its "zumi".
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Tools/URL/zumiURLDownload.h"

// Why a package was refused; 0 when it was accepted.
enum class UpdateCheck : int {
    Accepted = 0,
    NoKey = 1,           // no usable "UpdateSigningKey"
    NotPlainFile = 2,    // missing, a link, not the user's own, or unreadable
    BadForm = 3,         // too short, too large, or not a package
    BadSignature = 4,    // the signature does not match the content and the key
    RefusedMember = 5,   // an archive member that could escape or is not a plain file or folder
    NoProgram = 6,       // no "zumi" with a version stamp at the top of the archive
};
const char* UpdateCheckText(UpdateCheck check);

struct UpdatePackage {
    UpdateCheck check = UpdateCheck::NotPlainFile;
    uint32_t version = 0;  // the fourth number of the stamp of its "zumi"; 0 unless accepted
};

// Reads and checks one package; nothing of it is written anywhere.
UpdatePackage ReadUpdatePackage(const std::string& path);
// Logs "VerifyEmbeddedSignature result code is: %d" and answers whether the package checks.
bool VerifyEmbeddedSignature(const std::string& path);

// The first acceptable package newer than the running client; every package of the data
// folder that is not newer, or that does not check, is deleted on the way (only the user's
// own plain files; links and other files are never touched). Empty when none.
std::string look_for_update();
bool IsUpdateAvailable();

// Downloads the package of `version` from "updateBaseUrl" into the data folder and checks
// it; true when an acceptable package is there afterwards. progress gets the bytes so far.
bool ZumiUpdateDownload(uint32_t version, const DownloadProgress& progress = {});

// Unpacks the package beside the install folder after checking it once more, swaps the two
// folders and removes the old one and the package. True when the new folder is in place.
bool InstallUpdate(const std::string& packagePath);

// First step of start-up. False: this process must end (another program was started).
bool check_install_update();
// Starts program with this run's arguments (one-time switches removed), handing it the
// first-instance lock. True when it started. `updatesSignedInSession`: the restart that
// applies an update to a session that was signed in, which drops this run's link and, when
// a link drove the session, asks for the last sign-in back ("-restore_last_login").
bool execute_program(const std::string& program, bool updatesSignedInSession = false);
// At the end of the client: with gRestartMode 3 installs the pending package and starts
// its program, otherwise starts this program again. Runs once per process.
void restart_with_update();

// Whether this client may update itself: the install value "AutoUpdate" is not "N" and the
// command line did not turn updates off.
bool ZumiUpdatesAllowed();

// The newest version the server announces (0 while unknown).
extern std::atomic<uint32_t> gZumiLatestVersion;
// Set once the required-update dialog has started its download; never cleared.
extern std::atomic<bool> gUpdateDialogStarted;

// The installer's limits and clock, for tests.
void SetUpdateDownloadLimitsForTesting(const DownloadLimits& limits);

// Registers the updater with the shell, start-up and shutdown.
void RegisterUpdater();

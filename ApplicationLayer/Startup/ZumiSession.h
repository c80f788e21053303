#pragma once
// What happens around a signed-in session: its start once the sign-in has succeeded, its
// end when the client quits during it, and the clean-up of stale temporary files before
// the first sign-in pass.
#include <chrono>
#include <cstddef>
#include <string>

#include "Platform/Events.h"

// Runs on the login service's queue once a sign-in has succeeded: loads the account's
// settings, starts the per-session workers, tells the welcome machine, then waits for the
// account's parameters before it places the pending calls and opens the web command gate.
void ZumiStartSession();

// The quit came during a session: signs out (the logout sequence) before shutdown.
void QuitAfterSession();

// Deletes the "wmv*.tmp" files of the client's temporary folder.
void DeleteStaleTempFiles();
// The same on `folder`: rounds of at most 250 deletions until a round finds nothing or
// `limit` has passed since the start. Returns the number of files deleted.
size_t DeleteStaleTempFilesIn(const std::string& folder,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The crash dump name part for an account: at most 127 characters, each one that is not
// an ASCII letter or digit replaced by "_".
std::string ZumiDumpNameFor(const std::string& account);

// Web commands run only once this is open: at session start when no PIN lock applies.
zplat::ManualResetEvent& ZumiWebCommandGate();

// Gives the login service its session start and the web start-up gate.
void ZumiRegisterSessionCollaborators();

#pragma once
// The client process from entry to exit: start-up, the session loop, quit and restart,
// and shutdown under its time guard. All of it runs on the process's first thread except
// zumiQuitApp, which any thread may call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Set once the process is to end; never cleared.
extern std::atomic<bool> gApplicationQuitting;
// Signalled once post-start-up has started the core services (the audio service among them);
// web commands that need them wait for it.
namespace zplat {
class ManualResetEvent;
}
zplat::ManualResetEvent& ZumiServicesStartedEvent();
// True while this process holds the first-instance lock "ZumiClientExe".
bool ZumiIsFirstInstance();
void ZumiReleaseFirstInstance();
// The local TCP API listening socket (-1 while none) and its port (the first port to try
// until a bind succeeds).
extern int gApiListenSocket;
extern uint16_t gApiPort;
// The local TCP API port the first instance published (0 when none).
uint16_t ZumiSavedApiPort();

// The process entry after the platform set-up; returns the exit code (0).
int ZumiMain(int argc, char** argv);

// args: the process arguments, program path first.
bool ZumiStartupMainWindows(const std::vector<std::string>& args);
bool ZumiPreStartupMain(const std::vector<std::string>& args);
bool ZumiStartupInstanceAndPort();
// Takes the sign-in a crash restart kept in the private restart file (see ZumiRestartData.h)
// into the runtime settings; called once the start is the first instance, so that a second
// start, which ends at once, leaves it for the start it was kept for.
void ZumiTakeKeptRestart();
bool ZumiPostStartupMain();
// Runs passes until gApplicationQuitting is set and the quit (zumiQuitApp) has run; a pass
// that ends the client does so through zumiQuitApp.
void ZumiSessionLoop();
void ZumiShutdownMain();

// Asks the client to end; only the first call acts.
void zumiQuitApp();
// True once a call of zumiQuitApp has acted: for the process's life.
bool zumiQuitClaimed();
// Whether an account was signed in when that call acted (the quit signs it out afterwards).
bool zumiQuitWhileSignedIn();
// Starts a new client with `args` (this program, no shell; crash-restart values go through
// the private restart file instead), lets it become the first instance, asks a welcome
// machine still signing in to exit and quits this one, whether the start worked or not.
void RestartWithArguments(const std::vector<std::string>& args);

// The "-dmp" mode: true when the command line asks for it (the process then ends).
bool WriteMiniDumpOfProcess(const std::vector<std::string>& args);

// Tests and test builds: the shutdown guard's delay (default 7000 ms) and the first port
// of the TCP API search (default 5500).
void ZumiSetShutdownGuard(std::chrono::milliseconds delay);
void ZumiSetApiPortBase(uint16_t port);
// Searches 100 ports from `first` on 127.0.0.1 (any address with `bindAll`); returns the
// listening socket and sets *port, or -1.
int ZumiBindApiPort(uint16_t first, bool bindAll, uint16_t* port);

#pragma once
// Restarting the client and the web start-up gate. The restart starts the new client and
// then ends this one through the ordinary quit; the gate holds a web-driven sign-in back
// until the web page reports that it is ready.
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Startup/ZumiRestartData.h"

// Restarts with the arguments this run may carry over plus "-restore_last_login"; quits
// when there is no sign-in to restore ("restoredUsername" empty).
void RestartRestoringLastLogin();
// RestartWithArguments is declared with the rest of the process's life in ZumiStartup.h.

// This run's own arguments (without the program), as a restart carries them over.
void ZumiRememberArguments(const std::vector<std::string>& args);
std::vector<std::string> ZumiOwnArguments();

// The crash-restart values ("-restart_after_crash" and its three values) leave the
// arguments and go to *data; true when there were such values. Everything else stays.
bool ZumiTakeRestartValues(std::vector<std::string>& args, ZumiRestartData* data);

// Publishes the client state "init" and waits until the gate is open. False when it gave
// up instead: the client quits, or `abandon` says the waiter is no longer wanted.
bool WaitForWebStartupGate(const std::function<bool()>& abandon = {});
// Opens the gate, lets the waiting welcome machine go on to the sign-in and waits until
// the welcome machine has finished its pass (or the client quits).
void OpenWebStartupGate();
// A sign-out closes the gate again.
void CloseWebStartupGate();

// Tests: what starts the new client (default: this program, through zplat::Spawn).
void ZumiSetRestartLauncherForTesting(
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> launcher);

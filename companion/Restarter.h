#pragma once
// zumiRestarter: started by a crashed client with "-crashedpid <id>", it waits up to a minute
// for that process to end and starts the client beside it again, with the arguments that
// follow the id or, when none follow, with the command line the crashed client saved in its
// private runtime folder. A client that crashes again within 30 minutes of a restart is not
// started once more, so a crash at start-up cannot loop. The sign-in values the crashed client
// kept for its successor belong to that one start: when no client is started, they are
// removed with the saved command line, and the next start by hand is an ordinary one.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct RestarterRequest {
    bool found = false;               // "-crashedpid" was given
    std::optional<pid_t> pid;         // the crashed process, when an id follows
    std::vector<std::string> params;  // what follows the id, unchanged
};

// args: the program's arguments without the program itself.
RestarterRequest ParseRestarterArguments(const std::vector<std::string>& args);

struct RestarterSetup {
    std::string client;         // the program to start ("zumi" beside the restarter)
    std::string logFile;        // "restart_log.txt" (truncated at each run)
    std::string argsFile;       // the saved command line, NUL-separated; removed once read
    std::string restartDataFile;  // the kept sign-in values; removed when no client is started
    std::string stampFile;      // time of the last restart
    std::chrono::milliseconds wait{60000};
    std::chrono::milliseconds loopWindow{1800000};
};

// The paths of a real run: beside the program and in the user's state and runtime folders.
RestarterSetup DefaultRestarterSetup();

// The whole program; returns its exit code (-1 without "-crashedpid", else 0).
int RunRestarter(const std::vector<std::string>& args, const RestarterSetup& setup);

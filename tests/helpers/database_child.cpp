// A client stand-in for the database crash tests: it opens the account database in the
// folders it is given and does one kind of work until the test kills it, or kills itself
// at a named step of a conversion or replacement.
//   database_child <data folder> <server folder> open <step>
//   database_child <data folder> <server folder> hold-batch
//   database_child <data folder> <server folder> commit-loop <rows per batch>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestPeer.h"

namespace {

using Peer = DatabaseServiceTestPeer;

// Tells the test how far it got; stdout is a file the test reads.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The test kills the child; should it not, the child ends on its own.
[[noreturn]] void WaitToBeKilled() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(3);
}

std::shared_ptr<DatabaseService> Open() {
    DatabaseService::StartService(std::string(dbtest::kAccount));
    auto service = DatabaseService::Instance();
    service->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
    service->Open();
    if (!service->IsOpen()) {
        Say("not open");
        std::_Exit(2);
    }
    return service;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    DatabaseService::SetFoldersForTesting(argv[1], argv[2]);
    const std::string mode = argv[3];
    if (mode == "open" && argc == 5) {
        const std::string step = argv[4];
        zdb::SetFaultHookForTesting([step](const char* at) {
            if (step == at) ::raise(SIGKILL);
        });
        Open()->StopService();
        Say("opened");
        return 0;
    }
    if (mode == "hold-batch") {
        auto service = Open();
        Peer::InsertMessage(*service, "bob", 1, "known message text");
        Peer::CommitBatch(*service);
        // A new batch rewrites the page that holds the message, so the journal keeps the
        // committed page while the batch is open.
        Peer::InsertMessage(*service, "bob", 1, "replacement text");
        Peer::InsertMessage(*service, "bob", 2, "batch-only text");
        service->UpdateMucSubEnabled(true);
        Say("ready");
        WaitToBeKilled();
    }
    if (mode == "commit-loop" && argc == 5) {
        const int rows = std::atoi(argv[4]);
        auto service = Open();
        int64_t next = Peer::CountRows(*service, "SingleChatMessages6");
        for (int batch = 1;; ++batch) {
            Peer::BeginBatch(*service);
            for (int i = 0; i < rows; ++i, ++next)
                Peer::InsertMessage(*service, "peer" + std::to_string(next % 7), next, std::string(300, 'm'));
            Peer::CommitBatch(*service);
            Say("committed " + std::to_string(batch));
            if (batch > 10000) WaitToBeKilled();
        }
    }
    return 64;
}

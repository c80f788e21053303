// A writer killed at the worst moments: inside a batch, in the middle of commits, and at
// each step of a conversion or a replacement. After a restart the data are whole, and what
// the killed writer left on disk holds no history in clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "DatabaseTestSupport.h"
#include "Platform/Files.h"

// posix_spawn takes the environment explicitly; handing it this one gives the child the test's own
// variables.
extern char** environ;

namespace {

using namespace dbtest;
using namespace std::chrono_literals;

// The stand-in client (helpers/database_child.cpp) on the sandbox's folders.
class Child {
public:
    Child(const Sandbox& box, const std::vector<std::string>& args) : out_(box.data + "/child.out") {
        std::vector<std::string> argv = {ZUMI_DATABASE_CHILD, box.data, box.environment};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers refer to the strings' own buffers, so argv must not grow or change until
        // the spawn. The closing null marks the end of the list.
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output goes to a file that WaitFor can poll. O_TRUNC matters when several children share
        // a sandbox: an earlier round's "committed 2" would otherwise satisfy the next wait at
        // once.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // After a failed spawn pid_ is -1, which Exited takes as ended, so WaitFor and Wait return
        // promptly instead of running to their limits.
        if (posix_spawn(&pid_, ZUMI_DATABASE_CHILD, &actions, nullptr, a.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A failed ASSERT leaves the test early; this still ends and reaps the child.
    ~Child() {
        Kill();
    }
    // True once the child has said `text` (bounded wait).
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (zumi_test::ReadFile(out_).find(text) != std::string::npos) return true;
            // The child may write the text and exit between the read above and this check, so the
            // file is read once more before giving up.
            if (Exited()) return zumi_test::ReadFile(out_).find(text) != std::string::npos;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The wait status once the child has ended (killed after `limit`).
    int Wait(std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Exited() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        // Does nothing if Exited has already reaped the child; status_ then holds the status
        // collected there.
        Kill();
        return status_;
    }
    void Kill() {
        // Besides skipping a reaped child, this guard keeps -1 away from kill, which would take it
        // as every process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        // Once reaped, the number can be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
    }

private:
    bool Exited() {
        if (pid_ <= 0) return true;
        // With WNOHANG a running child yields 0, and status_ is filled only when the child's own
        // pid comes back.
        if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    std::string out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

bool Holds(const std::string& bytes, const std::string& text) { return bytes.find(text) != std::string::npos; }

TEST(DatabaseCrash, WriterKilledInsideABatchLeavesOnlyTheCommittedHistory) {
    Sandbox box;
    {
        Child child(box, {"hold-batch"});
        ASSERT_TRUE(child.WaitFor("ready"));
        child.Kill();
    }
    const std::string journal = zdb::JournalPath(box.DatabasePath());
    // The page that held the committed message went to the journal when the batch changed it.
    ASSERT_GT(zplat::FileSize(journal), 2048);
    EXPECT_EQ(Mode(journal), 0600u);
    // Both files are searched because a rollback journal keeps earlier page contents, which would
    // expose old messages even beside an encrypted database.
    for (const std::string& path : {box.DatabasePath(), journal}) {
        const std::string bytes = zumi_test::ReadFile(path);
        EXPECT_FALSE(Holds(bytes, "known message text")) << path;
        EXPECT_FALSE(Holds(bytes, "batch-only text")) << path;
    }

    auto service = StartOpen();
    ASSERT_TRUE(service->IsOpen());
    // The engine leaves a journal whose transaction never synced it (the file was never
    // touched) until its next write.
    service->AddSubscriptionRejectUser("next write");
    Stop();
    service.reset();
    auto db = Connect(box.DatabasePath());
    EXPECT_EQ(Rows(*db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Rows(*db, "SELECT MessageId, Body FROM SingleChatMessages6"),
              std::vector<std::string>{"1|known message text"});
    EXPECT_EQ(Rows(*db, "SELECT MucSubEnabled FROM ConfigParameters2"), std::vector<std::string>{"-1"});
    EXPECT_FALSE(zplat::PathExists(journal));
}

TEST(DatabaseCrash, WriterKilledAmidCommitsKeepsWholeBatches) {
    Sandbox box;
    constexpr int kRows = 400;
    int64_t before = 0;
    // The rounds share one sandbox, so each child adds to the rows left by the one killed before
    // it. The pause below grows from 0 to 21 ms to move the kill to different points.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        {
            Child child(box, {"commit-loop", std::to_string(kRows)});
            ASSERT_TRUE(child.WaitFor("committed 2"));
            // Anywhere in the next batches: while rows are written, while they commit.
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
            child.Kill();
        }
        auto db = Connect(box.DatabasePath());
        EXPECT_EQ(Rows(*db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // The direct connection is closed before the service opens the same file.
        db.reset();
        auto service = StartOpen();
        ASSERT_TRUE(service->IsOpen());
        const int64_t rows = DatabaseServiceTestPeer::CountRows(*service, "SingleChatMessages6");
        Stop();
        // A batch is stored whole or not at all: 1200 rows are three batches, while 1250 would
        // mean that 50 rows of a broken one survived.
        EXPECT_EQ(rows % kRows, 0) << rows;
        // This is a lower bound because more batches may commit before the kill. With 800 rows
        // from earlier rounds, at least 1600 are expected.
        EXPECT_GE(rows, before + 2 * kRows);
        before = rows;
    }
}

TEST(DatabaseCrash, ConversionKilledAtEachStepLosesNothing) {
    for (const char* step : {"convert:exported", "convert:flushed", "convert:replaced"}) {
        SCOPED_TRACE(step);
        Sandbox box;
        {
            auto plain = Connect(box.DatabasePath(), "");
            plain->exec("CREATE TABLE Marker(Note TEXT)");
            plain->exec("INSERT INTO Marker VALUES('plain history')");
        }
        {
            Child child(box, {"open", step});
            const int status = child.Wait();
            // A child that exits normally never stopped at the step, and the restart below would
            // then prove nothing about it.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        auto service = StartOpen();
        ASSERT_TRUE(service->IsOpen());
        Stop();
        service.reset();
        EXPECT_FALSE(zdb::HasPlainHeader(box.DatabasePath()));
        // Whichever step was cut short, a single restart has to finish the conversion and leave no
        // working copy behind.
        EXPECT_FALSE(zplat::PathExists(box.DatabasePath() + ".encrypted"));
        EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Note FROM Marker"),
                  std::vector<std::string>{"plain history"});
    }
}

TEST(DatabaseCrash, ReplacementKilledAtEachStepKeepsTheOldFile) {
    for (const char* step : {"set-aside:start", "set-aside:journal", "set-aside:file"}) {
        SCOPED_TRACE(step);
        Sandbox box;
        const std::time_t before = std::time(nullptr);
        {
            auto other = Connect(box.DatabasePath(), kKeyB);
            other->exec("CREATE TABLE Marker(Note TEXT)");
            other->exec("INSERT INTO Marker VALUES('under another key')");
        }
        // Read after the block has closed the connection, so these are the file's final bytes, to
        // be compared with the backup.
        const std::string original = zumi_test::ReadFile(box.DatabasePath());
        {
            Child child(box, {"open", step});
            const int status = child.Wait();
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        ASSERT_TRUE(StartOpen()->IsOpen());
        Stop();
        std::string backup;
        // The backup's name depends on when it was made, so the times at both ends of the test are
        // tried: a run that starts just before midnight may get either day's name.
        for (std::time_t when : {before, std::time(nullptr)})
            if (zplat::PathExists(zdb::DatedBackupName(box.DatabasePath(), when)))
                backup = zdb::DatedBackupName(box.DatabasePath(), when);
        ASSERT_NE(backup, "");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
        EXPECT_TRUE(zumi_test::ReadFile(backup) == original);
        EXPECT_EQ(Rows(*Connect(backup, kKeyB), "SELECT Note FROM Marker"),
                  std::vector<std::string>{"under another key"});
    }
}

}  // namespace

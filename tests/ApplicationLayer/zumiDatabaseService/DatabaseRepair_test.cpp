// What Open and a record operation do with a file that does not open as it should: keep it,
// set it aside under its dated backup name and start afresh, or convert it.
#include <gloox/rosteritem.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "DatabaseTestPeer.h"
#include "DatabaseTestSupport.h"
#include "Platform/Files.h"

namespace {

using namespace dbtest;

// The test judges each value by its own checks. kKept wants unchanged bytes and no backup,
// kSetAside the same bytes under the backup name and a fresh file, kConverted an encrypted file
// that still holds its row, kOpened just no backup.
enum class Outcome { kKept, kSetAside, kConverted, kOpened };

struct RepairCase {
    const char* name;
    // Prepares the file; may return a guard that lives while the service opens it.
    std::function<std::shared_ptr<void>(const Sandbox&)> prepare;
    Outcome outcome;
    bool open;
};

// An empty keyText leaves the file unencrypted. The statement and then the connection close on
// return, so the caller can cut, damage or read a complete file.
void WriteMarker(const std::string& path, const std::string& keyText, const std::string& note) {
    auto db = Connect(path, keyText);
    db->exec("CREATE TABLE IF NOT EXISTS Marker(Note TEXT)");
    SQLite::Statement insert(*db, "INSERT INTO Marker VALUES(?)");
    insert.bind(1, note);
    insert.exec();
}

// The open has no O_TRUNC and the callers stay inside the file, so its length is unchanged and
// just the bytes from at to at + length - 1 differ. A failed assertion leaves this helper but not
// the calling test.
void Overwrite(const std::string& path, off_t at, size_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string junk(length, '\x5a');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(junk.size()));
    ::close(fd);
}

// An older file whose migration must write: under a file size limit the writes fail.
void WriteFirstGeneration(const std::string& path) {
    auto db = Connect(path);
    db->exec(
        "CREATE TABLE SingleChatMessages (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, MessageOrder INTEGER, Body "
        "TEXT, XHTML TEXT, Direction INTEGER, ServerAcked INTEGER, PRIMARY KEY(ZumiId, MessageId))");
    db->exec("INSERT INTO SingleChatMessages VALUES('bob', 1, 1600000000, 1, 'kept through a full disk', '', 1, 1)");
}

// While it lives, a write past the limit fails with an error. Ignoring SIGXFSZ is what makes it
// so: by default that signal ends the process at such a write.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // Just the soft limit drops. The hard limit keeps its value, since an unprivileged process
        // could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal gets its default action back, so no write can meet the
    // low limit and the deadly signal together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, SIG_DFL);
    }
};

const RepairCase kRepairCases[] = {
    {"written under another key",
     [](const Sandbox& box) {
         WriteMarker(box.DatabasePath(), kKeyB, "other key");
         return nullptr;
     },
     Outcome::kSetAside, true},
    {"truncated",
     [](const Sandbox& box) {
         WriteMarker(box.DatabasePath(), kKeyA, "cut");
         // 512 bytes remain, so the file is not empty: an empty one would simply be opened and
         // leave no backup, as a later case shows.
         EXPECT_EQ(::truncate(box.DatabasePath().c_str(), 512), 0);
         return nullptr;
     },
     Outcome::kSetAside, true},
    {"damaged first page",
     [](const Sandbox& box) {
         WriteMarker(box.DatabasePath(), kKeyA, "damaged");
         // Bytes 100 to 299 lie behind the 16 byte salt with which SQLCipher begins a file, so the
         // salt survives but the first page no longer passes its check.
         Overwrite(box.DatabasePath(), 100, 200);
         return nullptr;
     },
     Outcome::kSetAside, true},
    {"a schema step fails on an older table",
     [](const Sandbox& box) {
         // An older message table without the columns its migration copies.
         auto db = Connect(box.DatabasePath());
         // The file itself is sound; what fails is the copy out of a table with two columns. That
         // ends in a backup too, not in a kept file.
         db->exec("CREATE TABLE SingleChatMessages3 (ZumiId TEXT, MessageId INTEGER)");
         db->exec("INSERT INTO SingleChatMessages3 VALUES('bob', 1)");
         return nullptr;
     },
     Outcome::kSetAside, true},
    {"unencrypted",
     [](const Sandbox& box) {
         WriteMarker(box.DatabasePath(), "", "plain history");
         return nullptr;
     },
     Outcome::kConverted, true},
    {"unencrypted, conversion blocked",
     [](const Sandbox& box) {
         WriteMarker(box.DatabasePath(), "", "plain history");
         // A directory under the name the converted copy takes cannot be opened as a file, so the
         // conversion fails and the plaintext file has to stay.
         EXPECT_TRUE(zplat::CreateDirectory(box.DatabasePath() + ".encrypted", 0700));
         return nullptr;
     },
     Outcome::kKept, false},
    {"empty file",
     [](const Sandbox& box) {
         EXPECT_TRUE(zplat::WriteFileAtomically(box.DatabasePath(), "", 0600, nullptr));
         return nullptr;
     },
     Outcome::kOpened, true},
    {"locked by another connection",
     [](const Sandbox& box) -> std::shared_ptr<void> {
         WriteMarker(box.DatabasePath(), kKeyA, "locked");
         auto holder = std::shared_ptr<SQLite::Database>(Connect(box.DatabasePath()));
         // An exclusive transaction shuts out readers as well as writers. Returning the connection
         // as the guard holds the lock through Open, and closing it rolls back with nothing
         // changed.
         holder->exec("BEGIN EXCLUSIVE");
         return holder;
     },
     Outcome::kKept, false},
    {"disk full during the migration",
     [](const Sandbox& box) -> std::shared_ptr<void> {
         WriteFirstGeneration(box.DatabasePath());
         // The limit equals the present size, so pages already in the file can be rewritten but
         // the file cannot grow for the new tables.
         return std::make_shared<FileSizeLimit>(zplat::FileSize(box.DatabasePath()));
     },
     Outcome::kKept, false},
};

std::string Backup(const Sandbox& box, std::time_t before) {
    // The day may change between the start of the test and the backup, so both dates are tried:
    // begun on 5 June and set aside on 6 June, the file is found under the second name. An empty
    // result means no backup.
    for (std::time_t when : {before, std::time(nullptr)}) {
        const std::string name = zdb::DatedBackupName(box.DatabasePath(), when);
        if (zplat::PathExists(name)) return name;
    }
    return {};
}

TEST(DatabaseRepair, EachBadFileIsKeptSetAsideOrConverted) {
    for (const RepairCase& c : kRepairCases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const std::time_t before = std::time(nullptr);
        std::shared_ptr<void> guard = c.prepare(box);
        const std::string original = zumi_test::ReadFile(box.DatabasePath());
        std::vector<std::string> log = CaptureLog([] { StartOpen(); });
        // The lock or size limit must last through Open and end here, before the checks and the
        // next case touch files.
        guard.reset();
        auto service = DatabaseService::Instance();
        EXPECT_EQ(service->IsOpen(), c.open);
        const std::string backup = Backup(box, before);
        switch (c.outcome) {
            case Outcome::kKept:
                EXPECT_TRUE(zumi_test::ReadFile(box.DatabasePath()) == original);
                EXPECT_EQ(backup, "");
                EXPECT_TRUE(Logged(log, "Second attempt to create database file failed") ||
                            Logged(log, "the database file is kept as it is"));
                break;
            case Outcome::kSetAside:
                ASSERT_NE(backup, "");
                EXPECT_TRUE(zumi_test::ReadFile(backup) == original);
                EXPECT_EQ(Mode(backup), 0600u);
                EXPECT_TRUE(Logged(log, "was kept as a dated backup"));
                EXPECT_TRUE(service->Initial());
                break;
            case Outcome::kConverted:
                EXPECT_EQ(backup, "");
                EXPECT_FALSE(zdb::HasPlainHeader(box.DatabasePath()));
                EXPECT_FALSE(zplat::PathExists(box.DatabasePath() + ".encrypted"));
                EXPECT_TRUE(Logged(log, "SQLCipher Migration: successfully encrypted plaintext database."));
                break;
            case Outcome::kOpened:
                EXPECT_EQ(backup, "");
                break;
        }
        // Stop does not release the reference held here. Both have to go before another connection
        // reads the converted file.
        Stop();
        service.reset();
        if (c.outcome == Outcome::kConverted) {
            EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Note FROM Marker"),
                      std::vector<std::string>{"plain history"});
        }
    }
}

TEST(DatabaseRepair, KeptFileOpensOnceTheCauseIsGone) {
    Sandbox box;
    WriteFirstGeneration(box.DatabasePath());
    {
        // The limit ends with the block, so the second attempt meets the same file with room to
        // write.
        FileSizeLimit full(zplat::FileSize(box.DatabasePath()));
        EXPECT_FALSE(StartOpen()->IsOpen());
    }
    ASSERT_TRUE(StartOpen()->IsOpen());
    Stop();
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Body FROM SingleChatMessages6"),
              std::vector<std::string>{"kept through a full disk"});
}

TEST(DatabaseRepair, DamagedPageFoundByARecordOperationReplacesTheFile) {
    Sandbox box;
    const std::time_t before = std::time(nullptr);
    auto service = StartOpen();
    gloox::Roster roster;
    // 200 names of 300 characters make some 60,000 bytes, enough for the roster to spread over
    // many pages and reach the end of the file.
    for (int i = 0; i < 200; ++i) {
        const std::string jid = "contact" + std::to_string(i) + "@example.test";
        roster[jid] = new gloox::RosterItem(jid, std::string(300, 'n'));
    }
    service->SaveRoster("v1", roster);
    service->StorePIN("2580");
    for (auto& [jid, item] : roster) delete item;
    Stop();
    service.reset();
    // The last page holds roster rows only; Open never reads it.
    const int64_t size = zplat::FileSize(box.DatabasePath());
    Overwrite(box.DatabasePath(), size - 600, 200);
    const std::string damaged = zumi_test::ReadFile(box.DatabasePath());

    service = StartOpen();
    ASSERT_TRUE(service->IsOpen());
    // Open read the PIN setting from sound pages, so the flag is set although the file is already
    // damaged.
    EXPECT_TRUE(ZumiRuntimeSettings::Instance().pinIsSet);
    // A failure that shows no damage leaves the file and its rows alone.
    std::vector<std::string> log = CaptureLog([&] {
        EXPECT_EQ(DatabaseServiceTestPeer::CountRows(*service, "NoSuchTable"), -1);
    });
    EXPECT_TRUE(Logged(log, "DatabaseService::CountRows Database exception: no such table: NoSuchTable"));
    EXPECT_EQ(Backup(box, before), "");

    gloox::Roster loaded;
    std::string version;
    log = CaptureLog([&] { EXPECT_FALSE(service->LoadRoster(version, loaded)); });
    // Pages before the damaged one still hold readable contacts, yet none may reach the caller: a
    // failed load has to give an empty roster and version.
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(version, "");
    EXPECT_TRUE(Logged(log, "DatabaseService::LoadRoster Database exception:"));
    const std::string backup = Backup(box, before);
    ASSERT_NE(backup, "");
    EXPECT_TRUE(zumi_test::ReadFile(backup) == damaged);
    // The service goes on with a new, empty file; the PIN flag follows it.
    EXPECT_TRUE(service->IsOpen());
    EXPECT_EQ(service->RosterVersion(), "");
    EXPECT_FALSE(ZumiRuntimeSettings::Instance().pinIsSet);
    service->AddSubscriptionRejectUser("after");
    EXPECT_TRUE(service->IsSubscriptionRejectUser("after"));
}

TEST(DatabaseRepair, SecondBackupOfADayTakesTheNextName) {
    Sandbox box;
    const std::string dated = zdb::DatedBackupName(box.DatabasePath(), std::time(nullptr));
    ASSERT_TRUE(zplat::WriteFileAtomically(dated, "earlier backup", 0600, nullptr));
    WriteMarker(box.DatabasePath(), kKeyB, "other key");
    ASSERT_TRUE(StartOpen()->IsOpen());
    EXPECT_EQ(zumi_test::ReadFile(dated), "earlier backup");
    // Drops the four characters of ".bak": a name ending in _2024_6_5.bak becomes one ending in
    // _2024_6_5_2.bak.
    const std::string second = dated.substr(0, dated.size() - 4) + "_2.bak";
    EXPECT_TRUE(zplat::PathExists(second));
}

}  // namespace

/*
 * Runs the save and load cycle of ZumiConfigBase through a small subclass whose serialiser can be
 * held at a gate or made to throw. Time belongs to the fixture: a delayed write falls due when a
 * test calls Advance, but it runs on another thread, so tests then poll the file, the log or the
 * write count. Short real sleeps do the opposite job and give an unwanted write the chance to show
 * itself. Each test works in its own temporary folder, with its own key file and captured log.
 */
#include "ApplicationLayer/Config/Local/zumiConfigBase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Platform/Clock.h"
#include "Platform/SecretBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A settings file with one value of each kind and a secret.
class TestConfig : public ZumiConfigBase {
public:
    // The default of 100 ms is what the tests' Advance(100ms) calls are matched to; change both
    // together.
    explicit TestConfig(std::string path, int32_t delayMs = 100) {
        filename = std::move(path);
        saveDelayMs = delayMs;
    }
    // Shutdown has to run here and not be left to the base destructor: by then the members below
    // are gone and a virtual call no longer reaches this class's ToJson.
    ~TestConfig() override { Shutdown(); }

    // A text that cannot be parsed returns false before any member is assigned, so the initial
    // values stay. The fallbacks for absent keys repeat the member initialisers.
    bool FromJson(const char* data, int size) override {
        Json::Value root;
        if (!ParseSettingsJson(data, size, "TestConfig", root)) return false;
        number = root.get("number", 1).asInt();
        text = root.get("text", "default").asString();
        token = UnprotectSecret(root.get("token", "").asString());
        return true;
    }
    // Called for each write, delayed or flushed. The gate comes before the throw, so a test can
    // stop a write here and then decide how it goes on.
    void ToJson(std::string& out) override {
        // Counted on entry, so an attempt that later throws counts too, and a raised count does
        // not yet mean that the file is on disk.
        writes++;
        {
            std::unique_lock<std::mutex> g(gateLock);
            inWrite = true;
            gateCv.notify_all();
            // Waiting releases gateLock, which lets the test take it to read inWrite and clear
            // holdWrites. With holdWrites false the wait returns at once.
            gateCv.wait(g, [this] { return !holdWrites; });
            inWrite = false;
        }
        if (throwInWrite) throw std::runtime_error("serialiser failed");
        Json::Value root;
        root["number"] = number;
        root["text"] = text;
        root["token"] = ProtectSecret(token);
        out = WriteSettingsJson(root);
    }

    // Both values and the Save call stay under one hold of the lock, so a write on the other
    // thread sees either the old pair or the new one, never a mix.
    void Change(int n, const std::string& t) {
        std::lock_guard<std::recursive_mutex> g(lock);
        number = n;
        text = t;
        Save();
    }

    int number = 1;
    std::string text = "default";
    std::string token;

    // Atomic because the test's thread reads or sets these while a write may be running.
    std::atomic<int> writes{0};
    std::atomic<bool> throwInWrite{false};
    std::mutex gateLock;
    std::condition_variable gateCv;
    // This flag and inWrite are plain bools guarded by gateLock; a change to either is followed by
    // a notify on gateCv where someone may be waiting for it.
    bool holdWrites = false;
    bool inWrite = false;
};

using zumi_test::WaitUntil;

class ConfigBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumicfg.XXXXXX").string();
        // mkdtemp fills in the X characters in place, so dir_ can be taken from tmpl only after
        // this call.
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string());
        base_ = std::chrono::steady_clock::now();
        // The clock stands still at base_ plus the offset, so no delay ever runs out by itself.
        // base_ must be set before this hook can be called.
        zplat::SetSteadyClockForTesting([this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); });
        // Real waits are kept to a millisecond so that the scheduler soon looks at the moved
        // clock; sleeping out a delay in real time would miss what Advance did.
        zmt::dispatch::internal::scheduler_set_max_wait(1ms);
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logLock_);
            log_ += line + "\n";
        });
    }
    // The log and clock hooks capture this fixture and must go before it does. Configs declared in
    // a test body are already destroyed here, so their last writes still had the folder and the
    // key.
    void TearDown() override {
        zumiLogSetHook(nullptr);
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        zplat::SetSecretKeyFileForTesting("");
        fs::remove_all(dir_);
    }

    void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }
    std::string Path(const std::string& name = "config.json") const { return (dir_ / name).string(); }
    static std::string Read(const std::string& path) {
        // A missing file reads as an empty string, which lets WaitForFile poll before the first
        // write. Its needle must not be empty, as that would match at once.
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool WaitForFile(const std::string& path, const std::string& needle) {
        return WaitUntil([&] { return Read(path).find(needle) != std::string::npos; });
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static mode_t Mode(const std::string& path) {
        // The zeroed struct makes a failed stat yield mode 0, so the caller's comparison fails as
        // well. The mask drops the file type and keeps the permission bits.
        struct stat st{};
        EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
        return st.st_mode & 07777;
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(logLock_);
        return log_;
    }
    std::vector<std::string> Aside(const std::string& name = "config.json") const {
        std::vector<std::string> found;
        // rfind with position 0 tests only the start of the name, so "config.json.corrupt-1"
        // counts and "config.json" does not. Subfolders are not searched.
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) found.push_back(e.path().string());
        return found;
    }

    fs::path dir_;

private:
    std::chrono::steady_clock::time_point base_;
    std::atomic<int64_t> offsetMs_{0};
    std::mutex logLock_;
    std::string log_;
};

TEST_F(ConfigBaseTest, SavedValuesLoadBackAndSecretsAreSealedInAPrivateFile) {
    const std::string path = (dir_ / "new" / "sub" / "config.json").string();
    {
        TestConfig c(path);
        c.token = "tok-SECRET-123";
        c.Change(42, "hello");
        Advance(100ms);
        // The count rises before the file is in place, so it is not enough alone; leaving the
        // scope then runs Shutdown before the file is read.
        ASSERT_TRUE(WaitUntil([&] { return c.writes == 1 && !c.HasUnsavedChanges(); }));
    }
    const std::string text = Read(path);
    EXPECT_EQ(std::string::npos, text.find("tok-SECRET-123")) << text;
    // ToJson sets no version, so this key is added by WriteSettingsJson.
    EXPECT_NE(std::string::npos, text.find("\t\"version\" : 6")) << text;
    EXPECT_EQ(0600u, Mode(path));
    EXPECT_EQ(0700u, Mode((dir_ / "new").string()));
    EXPECT_EQ(0700u, Mode((dir_ / "new" / "sub").string()));
    for (const auto& e : fs::directory_iterator(dir_ / "new" / "sub"))
        EXPECT_EQ("config.json", e.path().filename()) << "temporary file left behind";

    TestConfig back(path);
    EXPECT_TRUE(back.Load());
    EXPECT_EQ(42, back.number);
    EXPECT_EQ("hello", back.text);
    EXPECT_EQ("tok-SECRET-123", back.token);
    EXPECT_NE(std::string::npos, Log().find("ReadJson(TestConfig) ver = 6"));
}

TEST_F(ConfigBaseTest, ChangesWithinTheDelayShareOneWriteAndALaterChangeGetsItsOwn) {
    TestConfig c(Path());
    c.Change(2, "a");
    Advance(10ms);
    c.Change(3, "b");
    c.Change(4, "c");
    // The clock is at 10 ms here. The real pause gives a premature write time to happen.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(0, c.writes) << "written before the delay passed";
    // Brings the clock to 100 ms: that is 100 after the first change but only 90 after the later
    // two. The write is expected now, so the delay counts from the first unsaved change and later
    // ones do not extend it.
    Advance(90ms);
    ASSERT_TRUE(WaitForFile(Path(), "\"c\""));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1, c.writes);
    TestConfig check(Path());
    ASSERT_TRUE(check.Load());
    EXPECT_EQ(4, check.number);
    EXPECT_EQ("c", check.text);

    // A change made while a write serialises (after it cleared the mark) makes a second write.
    {
        // The gate must be closed before the change is made, or the write could pass it unseen.
        std::lock_guard<std::mutex> g(c.gateLock);
        c.holdWrites = true;
    }
    c.Change(5, "d");
    Advance(100ms);
    {
        std::unique_lock<std::mutex> g(c.gateLock);
        ASSERT_TRUE(c.gateCv.wait_for(g, 10s, [&] { return c.inWrite; }));
    }
    // Change would hang at this point: it takes the lock held by the stopped write, and the gate
    // is opened only further down.
    c.Save();  // the writer holds the lock at the gate; Save never waits for it
    {
        std::lock_guard<std::mutex> g(c.gateLock);
        c.holdWrites = false;
    }
    c.gateCv.notify_all();
    Advance(100ms);
    // One write for the three early changes, one that was held at the gate, and one for the Save
    // made meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return c.writes == 3; }));
}

TEST_F(ConfigBaseTest, ZeroDelayWritesWithoutWaitingForTheClock) {
    TestConfig c(Path("configA.json"), 0);
    // There is no Advance here, so the clock stands still and only a write that needs no delay can
    // produce the file.
    c.Change(7, "now");
    EXPECT_TRUE(WaitForFile(Path("configA.json"), "\"now\""));
}

TEST_F(ConfigBaseTest, FailedWritesAreLoggedKeepTheOldFileAndAreRetried) {
    // Serialising fails: the old file stays whole and the change stays unsaved.
    Write(Path(), R"({"number": 9, "text": "old"})");
    TestConfig c(Path());
    ASSERT_TRUE(c.Load());
    c.throwInWrite = true;
    c.Change(10, "new");
    Advance(100ms);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("writing config.json failed: serialiser failed") != std::string::npos; }));
    EXPECT_TRUE(c.HasUnsavedChanges());
    EXPECT_EQ(R"({"number": 9, "text": "old"})", Read(Path()));
    c.throwInWrite = false;
    // Flush writes at once, without the clock moving, and needs no new change because the failed
    // one is still marked unsaved.
    EXPECT_TRUE(c.Flush());
    EXPECT_NE(std::string::npos, Read(Path()).find("\"new\""));

    // The folder cannot be made (a file stands in its place): logged, kept, retried once it can.
    const std::string blocked = (dir_ / "blocker" / "config.json").string();
    Write((dir_ / "blocker").string(), "not a folder");
    TestConfig b(blocked);
    b.Change(11, "kept");
    Advance(100ms);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("writing config.json failed: folder") != std::string::npos; }));
    EXPECT_TRUE(b.HasUnsavedChanges());
    // A failed flush reports false and keeps the change, which is why the next one succeeds as
    // soon as the blocking file is removed.
    EXPECT_FALSE(b.Flush());
    fs::remove(dir_ / "blocker");
    EXPECT_TRUE(b.Flush());
    TestConfig back(blocked);
    ASSERT_TRUE(back.Load());
    EXPECT_EQ("kept", back.text);
}

TEST_F(ConfigBaseTest, PendingWriteIsFlushedAtShutdownAndTheQueuedTaskThenDoesNothing) {
    {
        TestConfig c(Path());
        c.Change(12, "at exit");
        EXPECT_EQ(0, c.writes);
    }  // destroyed before the delay passed
    EXPECT_NE(std::string::npos, Read(Path()).find("at exit"));
    Advance(200ms);  // the queued task now runs against a destroyed object
    std::this_thread::sleep_for(30ms);

    TestConfig c(Path());
    c.Change(13, "stop");
    EXPECT_TRUE(c.Flush());
    // Flush did the one write; the task queued by Change is still waiting for its time and must
    // find nothing to do when it comes.
    EXPECT_EQ(1, c.writes);
    Advance(200ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(1, c.writes) << "the queued task wrote again";
    EXPECT_TRUE(c.Flush());  // nothing left: no write
    EXPECT_EQ(1, c.writes);
}

// Shutdown closes the files: what is pending is written then, and nothing afterwards, so no
// write runs while the process's static objects are destroyed.
TEST_F(ConfigBaseTest, CloseWritesWhatIsPendingAndNothingLater) {
    {
        TestConfig c(Path());
        c.Change(14, "at shutdown");
        EXPECT_TRUE(c.Close());
        EXPECT_EQ(1, c.writes);
        EXPECT_NE(std::string::npos, Read(Path()).find("at shutdown"));
        // After Close the values still change in memory, but neither the clock, Flush nor the
        // destructor brings them to disk. Flush still returns true.
        c.Change(15, "during exit");
        Advance(200ms);
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(c.Flush());
        EXPECT_EQ(1, c.writes);
    }  // the destructor writes nothing either
    EXPECT_EQ(std::string::npos, Read(Path()).find("during exit"));
}

TEST_F(ConfigBaseTest, BrokenFilesAreLoggedKeptAsideAndDefaultsUsed) {
    struct Case {
        const char* label;
        std::string content;
        const char* logged;
    } cases[] = {
        {"truncated", "{", "TestConfig JSON parsing error: "},
        {"array root", "[]", "TestConfig JSON parsing error: the root is not an object"},
        {"garbage", "\x01\x02 not json", "TestConfig JSON parsing error: "},
    };
    for (const auto& c : cases) {
        Write(Path(), c.content);
        TestConfig cfg(Path());
        EXPECT_FALSE(cfg.Load()) << c.label;
        EXPECT_EQ(1, cfg.number) << c.label;
        EXPECT_EQ("default", cfg.text) << c.label;
        EXPECT_NE(std::string::npos, Log().find(c.logged)) << c.label;
        EXPECT_NE(std::string::npos, Log().find("config.json cannot be parsed; defaults are used and the file is kept as config.json.corrupt-"))
            << c.label;
        const auto aside = Aside();
        // Exactly one kept copy per case holds only because each round removes its own at the end.
        ASSERT_EQ(1u, aside.size()) << c.label;
        EXPECT_EQ(c.content, Read(aside[0])) << c.label;
        // The broken file is moved, not copied, so the following save creates a new config.json
        // and leaves the kept one alone.
        EXPECT_FALSE(fs::exists(Path())) << c.label;
        cfg.Change(20, "fresh");
        EXPECT_TRUE(cfg.Flush());
        EXPECT_EQ(c.content, Read(aside[0])) << "the kept copy was overwritten: " << c.label;
        fs::remove(aside[0]);
    }
}

TEST_F(ConfigBaseTest, UnreadableFilesAreKeptAsideAndMissingOrEmptyOnesAreNot) {
    TestConfig missing(Path());
    EXPECT_FALSE(missing.Load());
    EXPECT_TRUE(Aside().empty());
    // Checked first because the log is never cleared within a test, and the later cases do write
    // such lines.
    EXPECT_EQ(std::string::npos, Log().find("ZumiConfigBase"));

    Write(Path(), "");
    TestConfig empty(Path());
    EXPECT_FALSE(empty.Load());
    EXPECT_TRUE(Aside().empty());
    fs::remove(Path());

    fs::create_directory(Path());  // a folder where the file should be
    TestConfig folder(Path());
    EXPECT_FALSE(folder.Load());
    EXPECT_NE(std::string::npos, Log().find("config.json is not a readable file"));
    EXPECT_EQ(1u, Aside().size());
    // The kept entry is a folder here, hence remove_all; it must go so that the next count starts
    // from none.
    for (const auto& a : Aside()) fs::remove_all(a);

    // 2 GiB (sparse): too large to be a settings file.
    { std::ofstream(Path()) << "{"; }
    // 2147483648 is one more than the largest 32-bit int, and FromJson takes its size as an int.
    fs::resize_file(Path(), 2147483648ull);
    TestConfig huge(Path());
    EXPECT_FALSE(huge.Load());
    EXPECT_NE(std::string::npos, Log().find("config.json is too large"));
    EXPECT_EQ(1u, Aside().size());
}

TEST_F(ConfigBaseTest, PlainSecretsOfEarlierVersionsAreReadAndStoredSealedNextTime) {
    Write(Path(), R"({"token": "plain-token-77"})");
    TestConfig c(Path());
    ASSERT_TRUE(c.Load());
    EXPECT_EQ("plain-token-77", c.token);
    // Loading alone leaves nothing to write; Save marks the settings as changed so that Flush
    // stores the token in sealed form.
    c.Save();
    ASSERT_TRUE(c.Flush());
    const std::string text = Read(Path());
    EXPECT_EQ(std::string::npos, text.find("plain-token-77"));
    EXPECT_NE(std::string::npos, text.find("\"zsb1:"));

    // Sealed under another user's key: dropped and logged, never passed on as text.
    zplat::SetSecretKeyFileForTesting((dir_ / "other" / "secretbox.key").string());
    TestConfig other(Path());
    // Load still succeeds: one secret that cannot be opened costs only that value, not the whole
    // file.
    ASSERT_TRUE(other.Load());
    EXPECT_EQ("", other.token);
    EXPECT_NE(std::string::npos, Log().find("a stored secret cannot be opened and is dropped"));
}

}  // namespace

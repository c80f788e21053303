// The real zumi program's data folder (the chat database) on a small file system of its own
// that fills up while the chat goes on: bob's messages still show, zumi keeps running, and once
// space is back every message it showed meanwhile is stored, once. The control beside it: the
// message before the disk filled is stored as always. The user is told, in a box, that the
// history cannot be saved.
#include <arpa/inet.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "process/AccountArchive.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace fulldisk {

using namespace zumiproc;
using namespace std::chrono_literals;

// A tmpfs of `megabytes` on `dir` for the life of the object; Error() says why not.
class SmallDisk {
public:
    SmallDisk(std::string dir, int megabytes) : dir_(std::move(dir)) {
        const std::string size = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, size.c_str()) != 0)
            error_ = std::string("no small file system: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) umount2(dir_.c_str(), MNT_DETACH);
    }
    const std::string& Error() const { return error_; }
    // Fills what is left with one file; true once a write found no space.
    bool Fill() {
        FILE* f = std::fopen((dir_ + "/filler").c_str(), "w");
        if (!f) return false;
        static const std::string block(65536, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        const bool full = errno == ENOSPC;
        std::fclose(f);
        return full;
    }
    void Free() { unlink((dir_ + "/filler").c_str()); }

private:
    std::string dir_, error_;
};

TEST(ZumiFullDisk, MessagesShownWhileTheDiskWasFullAreStoredOnceSpaceIsBack) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    SmallDisk disk(home.dir + "/data", 48);
    ASSERT_TRUE(disk.Error().empty()) << disk.Error();
    // Its boxes shown as they are to a user, and logged.
    std::vector<std::string> env = service.Environment(5);
    env.insert(env.end(), {"ZUMI_TEST_REAL_BOXES=1", "ZUMI_TEST_MENUS=1"});
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-5");
    args.push_back("-tcp_api");
    Child zumi(home, args, env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Starting MessageArchiveService")) << ReadLog(home.Log());

    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    xmpprig::XmppTestClient bob(prosody, "bob");
    const std::string key = AccountDatabaseKey(phone);
    ASSERT_EQ(key.size(), 64u);
    const std::string path = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(path.empty());
    const std::string stored =
        "SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 1 AND SenderMessageId = ?";
    const auto storedOnce = [&](const char* id) {
        return callrig::WaitUntil([&] { return AccountDatabaseRows(path, key, stored, id) == 1; }, 60s);
    };
    // Control: stored as always.
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-before'><body>before</body></message>");
    ASSERT_TRUE(storedOnce("b-before")) << ReadLog(home.Log());

    ASSERT_TRUE(disk.Fill());
    const size_t from = ReadLog(home.Log()).size();
    for (const char* id : {"b-full-1", "b-full-2", "b-full-3"})
        bob.SendXml(std::string("<message type='chat' to='alice@localhost' id='") + id + "'><body>while full " + id +
                    "</body></message>");
    // alice writes too; the server acknowledges it while it waits to be stored.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !ReadFile(home.Data(".app_port")).empty(); }, 60s));
    {
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        zumi_test::ApiStream api(fd);
        api.Write(R"({"type": "command", "command": "send text", "target": "bob", "text": "written while full"})");
        ASSERT_TRUE(bob.WaitFor(
            [](const gloox::Tag& t) {
                const gloox::Tag* body = t.findChild("body");
                return t.name() == "message" && body && body->cdata() == "written while full";
            },
            60s))
            << ReadLog(home.Log()).substr(from);
    }
    // Shown: the chat takes each.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return callrig::Count(ReadLog(home.Log()).substr(from), "Single chat: received message ") >= 3; }, 60s))
        << ReadLog(home.Log()).substr(from);
    // The user is told, once.
    const std::string told = "Your chat history cannot be saved: the disk is full.";
    EXPECT_TRUE(callrig::WaitUntil([&] { return NewestLineWith(ReadLog(home.Log()), "Boxes:").find(told) != std::string::npos; },
                                   30s))
        << NewestLineWith(ReadLog(home.Log()), "Boxes:");
    // Kept, not dropped: they are tried again until they are stored.
    EXPECT_TRUE(WaitForText(home.Log(), "MessageArchiveService: a message could not be stored, 4 held back", 30s))
        << ReadLog(home.Log()).substr(from);
    disk.Free();
    const auto freed = std::chrono::steady_clock::now();
    // Stored with no new message to carry them, the file kept (not set aside for damage): what
    // it held before is still there.
    for (const char* id : {"b-before", "b-full-1", "b-full-2", "b-full-3"})
        EXPECT_TRUE(storedOnce(id)) << id << "\n" << ReadLog(home.Log()).substr(from);
    // The chats list's entry for bob follows the newest of them, as it would have with space: a
    // restart lists the chat at that message.
    const std::string listed =
        "SELECT * FROM RecentChats4 WHERE Jid LIKE 'bob%' AND Time >= (SELECT MAX(UTCTime) FROM SingleChatMessages6 "
        "WHERE ZumiId = 'bob' AND SenderMessageId = ?)";
    EXPECT_TRUE(callrig::WaitUntil([&] { return AccountDatabaseRows(path, key, listed, "b-full-3") == 1; }, 60s))
        << ReadLog(home.Log()).substr(from);
    // alice's own, stored as delivered: the server's acknowledgement came while it waited.
    const std::string sent = "SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 0 AND ServerAcked = 1";
    EXPECT_TRUE(callrig::WaitUntil([&] { return AccountDatabaseRows(path, key, sent) == 1; }, 60s))
        << ReadLog(home.Log()).substr(from);
    std::printf("the messages held back were stored %.1f s after space came back\n",
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - freed).count() /
                    1000.0);
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-after'><body>after</body></message>");
    EXPECT_TRUE(storedOnce("b-after")) << ReadLog(home.Log()).substr(from);
    EXPECT_TRUE(WaitForText(home.Log(), "MessageArchiveService: the messages held back are stored", 30s));
    EXPECT_EQ(callrig::Count(ReadLog(home.Log()), "MessageArchiveService: a message could not be stored, 1 held back"), 1u);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace fulldisk

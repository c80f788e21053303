#include "ApplicationLayer/UID/UID.h"

#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Collects log lines for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            text_ += line;
        });
    }
    ~LogCapture() { zumiLogSetHook(nullptr); }
    std::string Text() {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_;
};

// The ids are fixed: every process and every peer derives the same one from the JID text.
TEST(UIDTest, IdIsTheSameHashOfTheJidTextEverywhere) {
    EXPECT_EQ(UIDBare("bob", "zumi.com").id(), 0x4f13112b87b80f29ULL);
    EXPECT_EQ(UIDBare("alice@example.com", "zumi.com").id(), 0xf0050115b639fe74ULL);
    EXPECT_EQ(UID("alice@example.com", "zumi.com", "zumiweb-1").id(), 0xbffffeb3462ec6d4ULL);
    // The first half's low word is reserved, so the second half is the id.
    EXPECT_EQ(UIDBare("u4687", "zumi.com").id(), 0x1052ecd9a1540e28ULL);
}

TEST(UIDTest, PseudoIdentifiersWithoutServerAreDistinct) {
    const UIDBare inCall("in_call_room", "");
    const UIDBare newChat("newchat", "");
    EXPECT_EQ(inCall.id(), 0x396289490a729e6eULL);  // hashed from "in_call_room@"
    EXPECT_FALSE(newChat.IsNull());
    EXPECT_NE(inCall, newChat);
    EXPECT_EQ(inCall.username(), "in_call_room");
    EXPECT_EQ(inCall.server(), "");
    EXPECT_EQ(UIDBare("in_call_room", ""), inCall);
}

TEST(UIDTest, BareAndFullForms) {
    const UIDBare bare("carol", "zumi.com");
    const UID noResource("carol", "zumi.com", "");
    const UID desk("carol", "zumi.com", "zumi-desktop");
    const UID web("carol", "zumi.com", "zumiweb-7");

    EXPECT_EQ(noResource.id(), bare.id());
    EXPECT_NE(desk.id(), bare.id());
    EXPECT_NE(desk, web);
    EXPECT_EQ(UIDBare(desk), bare);
    EXPECT_EQ(UIDBare(web), bare);
    EXPECT_EQ(UID(bare).id(), bare.id());
    EXPECT_EQ(UID(desk), desk);
    EXPECT_EQ(UID(gloox::JID("carol@zumi.com/zumiweb-7")), web);
    EXPECT_EQ(UIDBare(gloox::JID("carol@zumi.com/zumiweb-7")), bare);

    EXPECT_TRUE(desk.IsSameUser(web));
    EXPECT_TRUE(bare.IsSameUser(desk));
    EXPECT_FALSE(desk.IsSameUser(UID("dave", "zumi.com", "zumi-desktop")));
    EXPECT_TRUE(desk.Equals("carol", "zumi.com"));
    EXPECT_FALSE(desk.Equals("carol", "other.com"));
    // The texts asked about are folded as the JID's own parts were: a domain from a setting
    // in capitals still names this user, another user or server still does not.
    const struct {
        const char* account;
        const char* server;
        bool same;
    } asked[] = {
        {"carol", "Zumi.COM", true},   {"Carol", "zumi.com", true},  {"CAROL", "ZUMI.COM", true},
        {"carol", "Other.com", false}, {"Dave", "Zumi.com", false},  {"carol", "", false},
        {"", "Zumi.com", false},
    };
    for (const auto& a : asked) {
        EXPECT_EQ(desk.Equals(a.account, a.server), a.same) << a.account << " " << a.server;
        EXPECT_EQ(bare.Equals(a.account, a.server), a.same) << a.account << " " << a.server;
    }
    EXPECT_TRUE(UID("carol", "Zumi.COM", "zumi-desktop").IsSameUser(bare));

    EXPECT_EQ(desk.jid()->resource(), "zumi-desktop");
    EXPECT_EQ(bare.jid()->full(), "carol@zumi.com");
}

TEST(UIDTest, AccountIdsAreEscapedInTheNode) {
    struct Case {
        std::string account;
        std::string node;
    };
    const Case cases[] = {
        {"erin@example.com", "erin\\40example.com"},
        {"frank smith", "frank\\20smith"},
        {"grace\\lab", "grace\\5clab"},
        {"heidi\\40x", "heidi\\5c40x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        const UID uid(c.account, "zumi.com", "zumiweb-1");
        EXPECT_EQ(uid.username(), c.node);
        EXPECT_EQ(uid.account_name(), c.account);
        EXPECT_EQ(uid.server(), "zumi.com");
        EXPECT_EQ(uid.user(), c.account + "\\@zumi.com");
        EXPECT_EQ(uid.user_with_resource(), c.account + "\\@zumi.com/zumiweb-1");
    }
}

TEST(UIDTest, TextForms) {
    const UID full("judy@example.com", "zumi.com", "zumiweb-1");
    const UIDBare bare("judy@example.com", "zumi.com");
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(full.id()));
    EXPECT_EQ(full.ToString(), std::string("UID(") + hex + "):judy@example.com/zumiweb-1");
    EXPECT_EQ(UID("bob", "zumi.com").ToString(), "UID(4f13112b87b80f29):bob");
    EXPECT_EQ(UIDBare("bob", "zumi.com").ToString(), "UIDBare(4f13112b87b80f29):bob");
    EXPECT_EQ(UIDBare("u4687", "zumi.com").ToString(), "UIDBare(1052ecd9a1540e28):u4687");
    EXPECT_EQ(bare.ToString().rfind("UIDBare(", 0), 0u);
    EXPECT_EQ(bare.ToString().substr(26), "judy@example.com");

    EXPECT_EQ(UID().ToString(), "UID(00000000):the NULL UID");
    EXPECT_EQ(UIDBare().ToString(), "UID(00000000):the NULL UID");

    EXPECT_EQ((ZumiFormat("%1% %2%") % full % bare).str(), full.ToString() + " " + bare.ToString());
}

TEST(UIDTest, NullIdentifierNeverFails) {
    const UID null;
    ASSERT_NE(null.jid(), nullptr);
    EXPECT_EQ(null.jid(), UIDBare().jid());  // one shared empty JID
    EXPECT_EQ(null.username(), "");
    EXPECT_EQ(null.account_name(), "");
    EXPECT_EQ(null.server(), "");
    EXPECT_EQ(null.user(), "\\@");
    EXPECT_EQ(null.insignia32(), 0x514e28b7u);  // the empty text hashes to 0 with seed 0
    EXPECT_TRUE(UID(UIDBase()).IsNull());
    EXPECT_TRUE(UIDBare(null).IsNull());
    EXPECT_TRUE(UIDBare("", "").IsNull());
    EXPECT_TRUE(UID("", "", "").IsNull());
}

TEST(UIDTest, UnregisteredIdReportsOrThrows) {
    LogCapture log;
    const UIDBase unknown(0x0123456789abcdefULL);
    EXPECT_EQ(unknown.jid(), nullptr);
    EXPECT_EQ(unknown.username(), "");
    EXPECT_EQ(unknown.account_name(), "");
    EXPECT_EQ(unknown.server(), "");
    const std::string text = log.Text();
    EXPECT_NE(text.find("Trying to access UID username when JID is not available"), std::string::npos);
    EXPECT_NE(text.find("Trying to access UID account name when JID is not available"), std::string::npos);
    EXPECT_NE(text.find("Trying to access UID server when JID is not available"), std::string::npos);

    try {
        (void)unknown.user();
        ADD_FAILURE() << "user() did not throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "UIDBase::user");
    }
    try {
        (void)unknown.insignia32();
        ADD_FAILURE() << "insignia32() did not throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "UIDBase::insignia32");
    }
    EXPECT_FALSE(unknown.Equals("", ""));
    EXPECT_FALSE(unknown.IsSameUser(UIDBare("bob", "zumi.com")));
    EXPECT_FALSE(unknown.IsMeetingResource());

    // Ids from peers resolve only when known here; an unknown one yields no identifier.
    EXPECT_TRUE(UID::FromId(unknown.id()).IsNull());
    EXPECT_TRUE(UID(unknown).IsNull());
    // Hashing needs no registration.
    EXPECT_EQ(std::hash<UIDBase>()(unknown), std::hash<uint64_t>()(unknown.id()));
}

TEST(UIDTest, RaiseErrorReportsAndThrows) {
    LogCapture log;
    try {
        UID::raise_error();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "null UID not allowed");
    }
    EXPECT_NE(log.Text().find("UID::raise_error"), std::string::npos);
}

TEST(UIDRegistryTest, IdsAndInsigniasResolve) {
    const UID full("kim@example.com", "zumi.com", "zumimeet-0123456789012345678901234567");
    const UIDBare bare(full);
    EXPECT_EQ(UID::FromId(full.id()), full);
    EXPECT_EQ(UID::FromId(bare.id()).id(), bare.id());
    EXPECT_EQ(UID::FromInsignia32(full.insignia32()), full);
    EXPECT_EQ(UID::FromInsignia32(bare.insignia32()).id(), bare.id());
    EXPECT_NE(full.insignia32(), bare.insignia32());
    EXPECT_TRUE(full.IsMeetingResource());
    EXPECT_FALSE(bare.IsMeetingResource());
    // A reserved first result moves the insignia on to the next seed.
    EXPECT_EQ(UIDBare("u14371", "zumi.com").insignia32(), 0x9a40ddeau);
    EXPECT_EQ(UIDBare("bob", "zumi.com").insignia32(), 0xa85b7bf2u);
}

TEST(UIDRegistryTest, AddJidBindsFixedIdsOnce) {
    try {
        add_jid(UIDBase(), std::make_shared<gloox::JID>("x@y"));
        ADD_FAILURE() << "add_jid accepted the null identifier";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "add_jid for the null UID is not allowed");
    }
    EXPECT_THROW(add_jid(UIDBase(0x00000000FFFFFFFEULL), nullptr), std::invalid_argument);

    const UIDBase fixed(0x00000000FFFFFFFFULL);
    auto local = std::make_shared<gloox::JID>();
    local->setUsername("localuser");
    local->setServer("zumi.com");
    add_jid(fixed, local);
    add_jid(fixed, std::make_shared<gloox::JID>("other@zumi.com"));
    // By its address: the binding is the process's from the first one on (a repeat of this case
    // in one process finds the first run's, of the same address).
    ASSERT_TRUE(fixed.jid());
    EXPECT_EQ(fixed.jid()->full(), local->full());
    EXPECT_EQ(UID::FromId(fixed.id()).id(), fixed.id());
    EXPECT_EQ(fixed.username(), "localuser");
}

TEST(UIDRegistryTest, HashedIdsAndInsigniasAvoidTheReservedRange) {
    for (int i = 0; i < 3000; ++i) {
        const UID uid("user" + std::to_string(i), "zumi.com", "r" + std::to_string(i % 7));
        ASSERT_FALSE(uid.IsNull());
        ASSERT_LT(uint32_t(uid.id()), 0xFFFF0000u);
        const uint32_t insignia = uid.insignia32();
        ASSERT_NE(insignia, 0u);
        ASSERT_LT(insignia, 0xFFFF0000u);
    }
}

TEST(UIDRegistryTest, ConcurrentRegistrationsAgree) {
    constexpr int kThreads = 6;
    constexpr int kNames = 150;
    std::vector<std::vector<uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i) {
                const UID uid("racer" + std::to_string(i), "zumi.com", "zumiweb-" + std::to_string(i % 3));
                seen[t].push_back(uid.id());
                if (uid.account_name() != "racer" + std::to_string(i)) seen[t].back() = 0;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    for (uint64_t id : seen[0]) EXPECT_NE(id, 0u);
}

TEST(UIDTest, OrderingAndHashing) {
    EXPECT_LT(UIDBase(1), UIDBase(0x8000000000000000ULL));
    EXPECT_LT(UIDBase(0x7fffffffffffffffULL), UIDBase(0xfffffffffffffff0ULL));
    EXPECT_EQ(UIDBase(5), UIDBase(5));

    const UID a("leo", "zumi.com", "zumi-desktop");
    const UID b("mia", "zumi.com", "zumi-desktop");
    std::unordered_map<UID, int> calls{{a, 1}, {b, 2}};
    EXPECT_EQ(calls.at(UID("leo", "zumi.com", "zumi-desktop")), 1);
    EXPECT_EQ(calls.at(b), 2);
    std::set<UIDBare> ordered{UIDBare(b), UIDBare(a)};
    EXPECT_EQ(ordered.begin()->id(), std::min(UIDBare(a).id(), UIDBare(b).id()));
}

TEST(UIDTest, MyselfAndEchoDemo) {
    const UID me("nina", "zumi.com", "zumi-desktop");
    UID::SetMyself(me);
    EXPECT_EQ(UID::myself(), me);
    EXPECT_TRUE(me.is_myself());
    EXPECT_FALSE(UID("nina", "zumi.com", "zumiweb-1").is_myself());

    const UID echo = UID::EchoDemo();
    EXPECT_TRUE(echo.IsEchoDemo());
    EXPECT_FALSE(me.IsEchoDemo());
    EXPECT_EQ(echo.server(), GetDefaultUserDomain());
    EXPECT_EQ(echo.jid()->resource(), EquipmentResource::FixedDesktop());
    EXPECT_EQ(UID::EchoDemo(), echo);
}

TEST(UIDTest, OverlongPartsAreNotStored) {
    const std::string huge(1100, 'a');
    EXPECT_TRUE(UIDBare(huge, "").IsNull());
    const UIDBare serverOnly(huge, "zumi.com");
    ASSERT_FALSE(serverOnly.IsNull());
    EXPECT_EQ(serverOnly.username(), "");
    EXPECT_EQ(serverOnly.server(), "zumi.com");
}

}  // namespace

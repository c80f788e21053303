// Each reconnect makes a new TLS session; none of them stays behind: twenty reconnects leave
// the process's resident size where it was.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "support/SanitizerBuild.h"

namespace {

using namespace sessiontest;

#if defined(ZUMI_TEST_ASAN)
extern "C" void __sanitizer_purge_allocator();
#endif

// The resident size once what was freed has gone back: the sanitizer's quarantine keeps every
// freed block for a while (megabytes per reconnect), glibc keeps free pages in its arenas.
long SettledResidentKiB() {
#if defined(ZUMI_TEST_ASAN)
    __sanitizer_purge_allocator();
#else
    ::malloc_trim(0);
#endif
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(SessionTls, TwentyReconnectsLeaveTheResidentSizeFlat) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private", "smacks"}});
    SessionSettings settings(server);
    // A saved sign-in: each reconnect resumes the stream, so only the transport is new.
    settings.store->Set(LoginSettingsStore::Key::AuthToken, "saved-token");
    TestClock clock;
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    auto reconnect = [&] {
        log.Clear();
        session->WithClient([](XMPP::ZumiClient* c) { c->CloseKeepingStream(); });
        ASSERT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec")) << log.Text();
        session->PushRequest(XMPP::NoopReq{});  // ends the count-down
        ASSERT_TRUE(log.WaitFor("XMPP: connected (Stream Resumed)", 20s)) << log.Text();
        ASSERT_TRUE(log.WaitFor("XMPP onTLSConnect -- peer:")) << log.Text();
    };
    // The first rounds fill what is made once (the shared TLS context, pools, caches).
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(reconnect());
    const long before = SettledResidentKiB();
    for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(reconnect());
    const long grown = SettledResidentKiB() - before;
    // A connection that kept its TLS credentials kept megabytes (over 100 MiB in all here);
    // the margin holds what a sanitizer keeps per thread that has come and gone.
    EXPECT_LT(grown, 24 * 1024) << "KiB after 20 reconnects";
    RecordProperty("resident_growth_kib", static_cast<int>(grown));
}

}  // namespace

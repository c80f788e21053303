#pragma once
// What the test build of zumi adds to the program, from the environment the process tests
// set: moved port range, short pauses and guards, headless message boxes, loopback link
// titles, and one scripted user action (ZUMI_TEST_ACTION) with the page watchers it starts.
// Made after every area has registered itself (it wraps their hooks) and kept until the
// program ends.
#include <thread>

class ZumiTestHooks {
public:
    ZumiTestHooks();
    ~ZumiTestHooks();
    ZumiTestHooks(const ZumiTestHooks&) = delete;
    ZumiTestHooks& operator=(const ZumiTestHooks&) = delete;

    // The leak check of a sanitized build, once the hooks have gone and before the global
    // destructors run (see tests/support/LeakCheckAtEnd.h); the check at the exit then stands
    // down. Does nothing in a build without AddressSanitizer.
    static void CheckLeaksAtMainEnd();

private:
    std::thread action_;
};

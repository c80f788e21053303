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

private:
    std::thread action_;
};

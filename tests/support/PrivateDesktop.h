#pragma once
// A desktop of the test's own: a session bus (dbus-daemon) and an X server (Xvfb), each on
// private sockets, each wrapped in "timeout" so it ends even when the test cannot end it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TestFolders.h"

namespace zumi_test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

class PrivateXServer {
public:
    // Two screens of 1280 x 1024 side by side (left at 0,0, right at 1280,0), as RandR
    // monitors of one 2560 x 1024 root, so that programs list two screens of one desktop.
    struct TwoScreens {};

    // extraArgs go to Xvfb as they are (e.g. "-extension", "Composite" to run without it).
    explicit PrivateXServer(const std::vector<std::string>& extraArgs = {});
    explicit PrivateXServer(TwoScreens, const std::vector<std::string>& extraArgs = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":<n>", empty when the server did not start.
    const std::string& display() const { return display_; }
    // Ends the server at once (as a crash would) and waits until it is gone; its clients
    // then lose their connection.
    void Kill();

private:
    void Start(const std::string& size, const std::vector<std::string>& extraArgs);
    void SplitIntoTwoScreens();

    pid_t pid_ = -1;
    std::string display_;
    int lock_ = -1;  // held while the server runs: its display number is ours
    std::string lockPath_;
};

// A server kept for a whole test program, every case and every round of a repeated run:
// `static const PrivateXServer x = KeptForTheProcess<PrivateXServer>();`. Its guard is hours,
// not the one case's 660 s after which the guard would end it in the middle of a long run.
template <class Server>
Server KeptForTheProcess() {
    EnvScope env;
    env.Set("ZUMI_TEST_DESKTOP_GUARD_S", "10800");
    return Server();
}

}  // namespace zumi_test

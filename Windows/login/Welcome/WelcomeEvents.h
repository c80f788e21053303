#pragma once
// The welcome state machine's event codes and payloads, and the one way the window, its
// panels and the rest of the client send it an event.
#include <functional>
#include <memory>
#include <string>

#include "Tools/StateMachine/ZumiState.h"

namespace WelcomeEvent {
constexpr int DirectoryDone = 0x10000000;
constexpr int WindowCreated = 0x10000001;
constexpr int DirectoryConnected = 0x10000002;
constexpr int AskLogin = 0x10000003;
constexpr int StartLogin = 0x10000004;
constexpr int ForgotPassword = 0x10000005;
constexpr int Authenticated = 0x10000006;
constexpr int LoginFailed = 0x10000007;
constexpr int ConnectingInfo = 0x1000000b;
constexpr int Cancel = 0x1000000c;
constexpr int BrowserLoginClosed = 0x1000000d;
constexpr int RestoreWindow = 0x1000000e;
constexpr int SessionStarted = 0x1000000f;
constexpr int CameraSelected = 0x10000010;
constexpr int RosterReceived = 0x10000013;
constexpr int GoDisplayInfo = 0x10000014;
constexpr int GoCameraSelection = 0x10000015;
constexpr int ReconnectButtonChanged = 0x10000016;
constexpr int PreLoginParamsLoaded = 0x10000017;
constexpr int PostLoginParamsLoaded = 0x10000018;
constexpr int DecideLogin = 0x10000019;
constexpr int TrayExit = 0x1000001b;
constexpr int CloseButton = 0x1000001c;
constexpr int SignedOut = 0x1000001d;
constexpr int ServiceUnreachable = 0x1000001e;
}  // namespace WelcomeEvent

// Payloads live on the sender's stack for the duration of the dispatch; receivers copy
// what they keep and check the dynamic type.
struct EventDataStartConnecting : ZumiEventData {
    std::string username;
    std::string password;
    bool staySignedIn = false;
    // No sender fills these; they reach the login service empty.
    std::string extra1;
    std::string extra2;
};

struct EventDataForgotPassword : ZumiEventData {
    std::string username;  // as typed
};

struct EventDataConnectingFailed : ZumiEventData {
    int type = 0;  // 0..5
    std::string message;
};

struct EventDataConnectingMessage : ZumiEventData {
    std::string text;  // UTF-8
};

struct EventDataShowReconnectButton : ZumiEventData {
    bool show = false;
};

// The settings fetch before sign-in failed several times in a row (true), or answered after
// that (false).
struct EventDataServiceUnreachable : ZumiEventData {
    bool unreachable = false;
};

// What the running welcome machine offers to senders. Installed by the machine while it
// runs and removed when it stops.
struct WelcomeEventTarget {
    std::function<void(int event, ZumiEventData* data)> dispatch;
    // The machine has recorded a successful sign-in (its loggedIn flag).
    std::function<bool()> signedIn;
};
void SetWelcomeEventTarget(std::shared_ptr<WelcomeEventTarget> target);

// Dispatches to the running machine, synchronously on the calling thread; false (nothing
// sent) when no machine runs.
bool DispatchWelcomeEvent(int event, ZumiEventData* data = nullptr);
// False also when no machine runs.
bool WelcomeMachineSignedIn();

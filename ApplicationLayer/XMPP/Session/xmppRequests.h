#pragma once
// What the rest of the client asks the session to do: requests queued with PushRequest and
// executed one at a time on the sender thread, under the session mutex.
#include <exception>
#include <functional>
#include <string>
#include <variant>

namespace XMPP {

// Does nothing: wakes a waiting sender (to see a cleared run flag) or a reconnect countdown.
struct NoopReq {};

// A closure that runs on the sender thread with the session mutex held and may call gloox.
struct FunctionReq {
    std::function<void()> function;
    std::string name;  // for log lines
};

// Asks the server to forget a sign-in token (token and series of a token sign-in).
struct InvalidateTokenReq {
    std::string token;
    std::string series;
};

using Request = std::variant<NoopReq, FunctionReq, InvalidateTokenReq>;

// Thrown by an executor to end the sender thread.
struct EndException : std::exception {
    const char* what() const noexcept override { return "XMPP::EndException"; }
};

}  // namespace XMPP

#pragma once
// Many HTTP transfers at once on one libcurl multi handle. Each transfer is an ordinary
// URL_GETer (its URL set on its handle first) that prepares itself as for a Run; one worker
// on global concurrent queue 1 drives all of them and calls each getter's OnTransferDone when
// its transfer ends, outside the fetcher's lock, so a completion may attach the next transfer.
// Destroying the fetcher drops the transfers under way without calling their completions,
// waits for a running worker, and closes the multi handle once no worker can touch it.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace zmt {

class URL_GETer;

class multi_GETer {
public:
    // Throws std::runtime_error when libcurl gives no multi handle.
    multi_GETer();
    ~multi_GETer();
    multi_GETer(const multi_GETer&) = delete;
    multi_GETer& operator=(const multi_GETer&) = delete;

    // False (and nothing changed) once the fetcher is going or when the getter cannot be
    // prepared (no URL, the proxy set-up or its start hook failed).
    bool attach(const std::shared_ptr<URL_GETer>& getter);

    // How long a worker pass waits for the sockets, given libcurl's time-out (-1: none).
    static long WaitMilliseconds(long curlTimeoutMs);
    // The text of a libcurl multi result as the log lines write it.
    static std::string MultiErrorText(int code);

    // Transfers attached and not yet ended.
    size_t Running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zmt

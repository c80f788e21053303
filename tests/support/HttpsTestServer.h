#pragma once
// A small HTTP(S) server on 127.0.0.1 for tests: scripted routes, a record of every
// request it received, redirects and a proxy that demands credentials. Each server
// makes its own throwaway CA and a server certificate at start-up; clients trust it
// through CaFile(), never by switching verification off.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zumitest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
    std::string method;  // "GET", "POST", "CONNECT"...
    std::string target;  // as sent: path with query, or host:port for CONNECT
    HeaderList headers;
    std::string body;

    std::string Path() const;  // target without its query
    bool HasHeader(const std::string& name) const;      // name compared without case
    std::string Header(const std::string& name) const;  // first value, empty when absent
};

struct TestResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // The answer waits this long first (the wait ends early when the server stops).
    std::chrono::milliseconds delay{0};
    // At least 0: Content-Length says this many bytes, the body goes out and the connection
    // closes (a transfer cut short, or one larger than the test wants to send).
    int64_t declaredLength = -1;
    // Set: a held-open answer. The head goes out without a length and the body is whatever
    // this writes for as long as it runs; the connection closes when it returns. `write`
    // answers false once the client is gone; `stopping` turns true when the server stops.
    std::function<void(const std::function<bool(const std::string&)>& write, const std::function<bool()>& stopping)>
        stream{};
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

class HttpsTestServer {
public:
    struct Options {
        bool tls = true;
        // subjectAltName entries of the server certificate.
        std::vector<std::string> certificateNames{"DNS:localhost", "IP:127.0.0.1"};
        // The port on 127.0.0.1 to listen on; 0: a free one. A port that cannot be had throws.
        uint16_t port = 0;
    };

    HttpsTestServer();
    explicit HttpsTestServer(Options options);
    ~HttpsTestServer();
    // Stops serving: returns once no handler runs any more. For owners of routes that die
    // before the server does.
    void Stop();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    uint16_t Port() const;
    // "https://127.0.0.1:<port>" + path (http:// without TLS).
    std::string Url(const std::string& path) const;
    // The same address by the name "localhost" (another origin for the client).
    std::string LocalhostUrl(const std::string& path) const;
    // PEM file of the CA that signed the server certificate.
    const std::string& CaFile() const;

    // Routes match the method and the path without query; later routes replace earlier ones.
    // Unrouted requests get 404.
    void Route(const std::string& method, const std::string& path, TestResponse response);
    void Route(const std::string& method, const std::string& path, TestHandler handler);
    // A redirect answer: status (301, 302, 303, 307, 308) with this Location.
    static TestResponse Redirect(int status, const std::string& location);
    // Answers every request no route takes (in place of the 404).
    void SetFallback(TestHandler handler);

    // Proxy mode: every request, CONNECT included, is answered 407 with Proxy-Authenticate.
    void SetProxyDemandingCredentials(bool on);
    // In proxy mode, a CONNECT whose Proxy-Authorization is exactly this value ("Basic ...") is
    // answered 200 and tunnelled to its target, when that is on this machine (a loopback address,
    // "localhost" or a name under it); other targets get 403. Empty (the default): none is.
    void SetProxyAcceptedAuthorization(const std::string& authorization);
    // In proxy mode, while on: each 407 waits (recorded already among Requests()) until it is
    // turned off or the server stops; a request held so is in flight as long as the test likes.
    void HoldProxyRefusals(bool hold);

    std::vector<TestRequest> Requests() const;
    void ClearRequests();

    // A port on 127.0.0.1 where nothing listens (for refused connections).
    static uint16_t UnusedPort();
    // The file for $ZUMI_CA_BUNDLE while a case talks to `current`. The client reads the
    // variable once a process, at its first request, and each server has a CA of its own; so every
    // case of a test program (and every round of a repeated run) names this one file, which then
    // holds the CA of the server the case uses now (replaced whole, by a rename).
    static std::string CaBundleFor(const HttpsTestServer& current);
    // That file's name, without changing what it holds (tests/support/OneCaBundle.h names it
    // before a program's first case).
    static std::string CaBundle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zumitest

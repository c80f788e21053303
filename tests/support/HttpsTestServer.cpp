// The one Boost.Asio/Beast translation unit of the test support (they compile slowly).
#include "support/HttpsTestServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <thread>
#include <type_traits>

#include "support/TestPki.h"

namespace zumitest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Without a '?' find gives npos, and substr then takes the whole target.
std::string TestRequest::Path() const { return target.substr(0, target.find('?')); }

// Header names are compared without regard to case, as HTTP has them. This tells an empty header
// from a missing one, which Header answers alike.
bool TestRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
}

std::string TestRequest::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return {};
}

// The server's state and threads: one thread accepts, and each connection gets a session thread
// that uses blocking calls. Stop therefore has to wake every kind of wait before it can join them:
// shutting sockets down for reads, `stopped` for timed or held answers, and a last connection for
// the accept.
struct HttpsTestServer::Impl {
    struct RouteKey {
        std::string method, path;
        bool operator<(const RouteKey& o) const { return std::tie(method, path) < std::tie(o.method, o.path); }
    };

    Options options;
    std::string caFile;
    asio::io_context io;
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    // Written before the accept thread starts and not changed afterwards, so it is read without
    // the lock.
    uint16_t port = 0;

    mutable std::mutex mutex;
    // Signalled by Stop and by a change of holdRefusals; sessions wait on it before a delayed
    // answer or a held refusal.
    std::condition_variable stopped;
    bool stopping = false;
    std::map<RouteKey, TestHandler> routes;
    TestHandler fallback;
    bool proxyMode = false;
    std::string proxyAccepted;
    bool holdRefusals = false;
    std::vector<TestRequest> requests;
    // Descriptors of the client connections and of the tunnels' target sockets, kept so that Stop
    // can shut them down from outside their threads.
    std::set<int> openSockets;
    std::vector<std::thread> sessions;
    std::thread acceptThread;

    // The port is read back from the socket because a requested port of 0 lets the system choose
    // one. The thread starts last, when all it uses is set; the socket listens by then, so a
    // client can connect as soon as the constructor returns.
    explicit Impl(Options o) : options(std::move(o)) {
        if (options.tls) MakeCertificates();
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port));
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        acceptThread = std::thread([this] { AcceptLoop(); });
    }

    ~Impl() { Stop(); }

    // Ends accepting and every session; the second call finds nothing left to do.
    void Stop() {
        {
            std::lock_guard<std::mutex> g(mutex);
            if (stopping) return;
            stopping = true;
            // Wakes sessions blocked in a read; each closes its own socket afterwards.
            for (int fd : openSockets) ::shutdown(fd, SHUT_RDWR);
        }
        stopped.notify_all();
        // Wakes the blocking accept with one last connection.
        {
            tcp::socket waker(io);
            beast::error_code ec;
            waker.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
            // Stop must not be called from a handler: handlers run on session threads, and the
            // joins below would make such a thread wait for itself.
            acceptThread.join();
        }
        // No session is added once stopping is set, so the list is read without the lock.
        for (auto& t : sessions) t.join();
        if (!caFile.empty()) ::unlink(caFile.c_str());
    }

    void MakeCertificates() {
        const TestPki pki = MakeTestPki(options.certificateNames);
        // The authority's certificate goes to a file for clients to check the server against; the
        // chain and key stay in memory.
        caFile = WriteTempFile(pki.caPem);
        const std::string& chain = pki.certificatePem;
        const std::string& key = pki.keyPem;
        ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3);
        ssl.use_certificate_chain(asio::buffer(chain));
        ssl.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    }

    void AcceptLoop() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            // Checking `stopping` and adding the session happen under one hold of the lock. Either
            // Stop finds the socket in the set and shuts it down, or the session is never started.
            std::lock_guard<std::mutex> g(mutex);
            if (stopping) return;
            if (ec) continue;
            // Taken before the move below, after which this socket no longer has the descriptor.
            int fd = socket.native_handle();
            openSockets.insert(fd);
            // A finished session's thread stays in the list until Stop joins it.
            sessions.emplace_back([this, fd, s = std::move(socket)]() mutable { Session(std::move(s), fd); });
        }
    }

    void Session(tcp::socket socket, int fd) {
        beast::error_code ec;
        if (options.tls) {
            // The TLS stream only refers to the socket, so the socket is still here to be closed
            // once the stream is gone. A failed handshake ends the connection without a recorded
            // request.
            asio::ssl::stream<tcp::socket&> stream(socket, ssl);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec) Serve(stream);
        } else {
            Serve(socket);
        }
        std::lock_guard<std::mutex> g(mutex);
        openSockets.erase(fd);
        socket.close(ec);
    }

    // Answers one request after another on a connection until the client leaves, an error comes,
    // the server stops, or an answer is one that closes it. Stream is the plain socket or the TLS
    // stream over it.
    template <class Stream>
    void Serve(Stream& stream) {
        // Outlives the single request: a read may take in bytes of the next one, which the next
        // turn parses from here.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // A body over 64 MiB (67,108,864 bytes) fails the read, which ends the connection
            // without an answer.
            parser.body_limit(64 * 1024 * 1024);
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec) return;
            const auto& req = parser.get();
            TestRequest record;
            record.method = std::string(req.method_string());
            record.target = std::string(req.target());
            for (const auto& field : req)
                record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            record.body = req.body();

            if (TunnelAccepted(record)) {
                // The tunnel relays between raw sockets, so it exists for plain connections only;
                // on a TLS one the connection is closed instead.
                if constexpr (std::is_same_v<Stream, tcp::socket>) Tunnel(stream, buffer, record.target);
                return;
            }
            TestResponse answer = Answer(record);
            if (answer.status == 407 && proxyMode) {
                // Answer has recorded the request already, so a test can see that it arrived while
                // its refusal is held back. A stop during the wait drops the refusal.
                std::unique_lock<std::mutex> lock(mutex);
                stopped.wait(lock, [this] { return stopping || !holdRefusals; });
                if (stopping) return;
            }
            if (answer.delay.count() > 0) {
                std::unique_lock<std::mutex> lock(mutex);
                // True only when the server stops within the delay; the connection then ends
                // unanswered, and Stop does not have to sit out the delay.
                if (stopped.wait_for(lock, answer.delay, [this] { return stopping; })) return;
            }

            if (answer.stream) {
                http::response<http::empty_body> head;
                head.version(req.version());
                head.result(static_cast<unsigned>(answer.status));
                for (const auto& h : answer.headers) head.insert(h.first, h.second);
                // The length is not known ahead, so none is sent and the closing of the connection
                // marks the end of the body.
                head.keep_alive(false);
                http::response_serializer<http::empty_body> sr(head);
                http::write_header(stream, sr, ec);
                if (ec) return;
                auto write = [&stream](const std::string& bytes) {
                    beast::error_code wec;
                    asio::write(stream, asio::buffer(bytes), wec);
                    return !wec;
                };
                auto isStopping = [this] {
                    std::lock_guard<std::mutex> g(mutex);
                    return stopping;
                };
                // Keeps this session's thread until the handler returns. The handler should return
                // when `write` gives false or `isStopping` gives true, since Stop waits for it.
                answer.stream(write, isStopping);
                return;
            }
            if (answer.declaredLength >= 0 && req.method() != http::verb::head) {
                http::response<http::empty_body> head;
                head.version(req.version());
                head.result(static_cast<unsigned>(answer.status));
                for (const auto& h : answer.headers) head.insert(h.first, h.second);
                // The header states the declared length whatever the body's size: 100 declared
                // with a body of 10 bytes gives the client a transfer that breaks off after 10, as
                // the connection closes.
                head.content_length(static_cast<uint64_t>(answer.declaredLength));
                http::response_serializer<http::empty_body> sr(head);
                http::write_header(stream, sr, ec);
                if (!ec) asio::write(stream, asio::buffer(answer.body), ec);
                return;
            }
            http::response<http::string_body> res;
            res.version(req.version());
            res.result(static_cast<unsigned>(answer.status));
            // insert adds a field even when the name is there already, so a header given twice is
            // sent twice.
            for (const auto& h : answer.headers) res.insert(h.first, h.second);
            if (req.method() == http::verb::head) {
                // HEAD gets the length the body would have, without the body.
                res.content_length(answer.body.size());
            } else {
                res.body() = std::move(answer.body);
                res.prepare_payload();
            }
            res.keep_alive(req.keep_alive());
            http::write(stream, res, ec);
            if (ec || !res.keep_alive()) return;
        }
    }

    // A CONNECT the proxy takes: recorded like every request.
    bool TunnelAccepted(const TestRequest& request) {
        std::lock_guard<std::mutex> g(mutex);
        // The header must match the accepted value in full. While no value is set, no CONNECT is
        // taken. A request turned down here is recorded in Answer instead, so none is recorded
        // twice.
        if (!proxyMode || proxyAccepted.empty() || request.method != "CONNECT" ||
            request.Header("Proxy-Authorization") != proxyAccepted)
            return false;
        requests.push_back(request);
        return true;
    }

    // Relays bytes both ways between the client and the target until either side ends or the
    // server stops (which shuts both sockets down).
    void Tunnel(tcp::socket& client, beast::flat_buffer& early, const std::string& target) {
        beast::error_code ec;
        const auto answer = [&](const char* text) { asio::write(client, asio::buffer(std::string(text)), ec); };
        // The target of a CONNECT is host and port: "localhost:8443" splits into "localhost" and
        // "8443".
        const size_t colon = target.rfind(':');
        if (colon == std::string::npos) return answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        std::string host = target.substr(0, colon);
        const std::string port = target.substr(colon + 1);
        const auto endsWith = [&](const std::string& tail) {
            return host.size() >= tail.size() && host.compare(host.size() - tail.size(), tail.size(), tail) == 0;
        };
        // Localhost names are mapped here without a resolver. Any other name fails to parse as an
        // address and gets 403, as does an address outside loopback, so a tunnel stays on this
        // machine.
        if (host == "localhost" || endsWith(".localhost")) host = "127.0.0.1";
        const auto address = asio::ip::make_address(host, ec);
        if (ec || !address.is_loopback()) return answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        tcp::socket upstream(io);
        upstream.connect(tcp::endpoint(address, static_cast<uint16_t>(std::atoi(port.c_str()))), ec);
        if (ec) return answer("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        const int up = upstream.native_handle();
        {
            std::lock_guard<std::mutex> g(mutex);
            // Checked together with the insertion: after Stop has gone through the set, nobody
            // would shut this socket down, and the poll below would wait without end.
            if (stopping) return;
            openSockets.insert(up);
        }
        answer("HTTP/1.1 200 Connection established\r\n\r\n");
        // Bytes the client sent right behind its CONNECT were read into the buffer with it; they
        // must reach the target ahead of what the loop relays.
        if (!ec && early.size() > 0) asio::write(upstream, early.data(), ec);
        const int down = client.native_handle();
        char chunk[16384];
        while (!ec) {
            pollfd fds[2] = {{down, POLLIN, 0}, {up, POLLIN, 0}};
            // Waits without a limit; when Stop shuts a socket down, poll returns and recv gives 0,
            // which ends the relay.
            if (::poll(fds, 2, -1) < 0) break;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ended = true;
                    break;
                }
                for (ssize_t sent = 0; sent < n;) {
                    // fds[1 - i] is the other side. send may take only part of the chunk, hence
                    // the loop, and MSG_NOSIGNAL turns a closed peer into an error where SIGPIPE
                    // would end the process.
                    const ssize_t w = ::send(fds[1 - i].fd, chunk + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        ended = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (ended) break;
        }
        std::lock_guard<std::mutex> g(mutex);
        openSockets.erase(up);
        upstream.close(ec);
    }

    TestResponse Answer(const TestRequest& request) {
        TestHandler handler;
        {
            std::lock_guard<std::mutex> g(mutex);
            requests.push_back(request);
            // In proxy mode routes and fallback are not looked at: whatever TunnelAccepted did not
            // take is refused with 407.
            if (proxyMode) {
                TestResponse r;
                r.status = 407;
                r.headers = {{"Proxy-Authenticate", "Basic realm=\"zumi-test-proxy\""}};
                r.body = "proxy credentials required";
                return r;
            }
            // The query is not part of the key, so a route answers its path with any query; the
            // handler sees the full target.
            auto it = routes.find({request.method, request.Path()});
            if (it != routes.end()) handler = it->second;
            else handler = fallback;
        }
        if (!handler) {
            TestResponse r;
            r.status = 404;
            r.body = "not found";
            return r;
        }
        // Called on a copy and without the lock, so a handler may call Route or Requests, and a
        // slow one does not hold up other sessions. Handlers can run on several threads at once.
        return handler(request);
    }
};

HttpsTestServer::HttpsTestServer() : HttpsTestServer(Options{}) {}
HttpsTestServer::HttpsTestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
HttpsTestServer::~HttpsTestServer() = default;

void HttpsTestServer::Stop() { impl_->Stop(); }

uint16_t HttpsTestServer::Port() const { return impl_->port; }

std::string HttpsTestServer::Url(const std::string& path) const {
    return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::string HttpsTestServer::LocalhostUrl(const std::string& path) const {
    return std::string(impl_->options.tls ? "https" : "http") + "://localhost:" + std::to_string(impl_->port) + path;
}

// Empty for a server without TLS; the file itself is removed by Stop.
const std::string& HttpsTestServer::CaFile() const { return impl_->caFile; }

namespace {

struct CaBundleFile {
    // Until a case names its server, the system's authorities: what the client trusts with the
    // variable unset.
    CaBundleFile() {
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        std::ostringstream text;
        // Where the system has no such file, the bundle starts empty.
        if (system) text << system.rdbuf();
        path = WriteTempFile(text.str(), "zumi-cases-ca");
    }
    ~CaBundleFile() { std::remove(path.c_str()); }
    std::string path;
};

const CaBundleFile& TheCaBundle() {
    // Made at the first use and removed at the process's exit. The path stays the same throughout,
    // so a client can be given it once while the content changes.
    static const CaBundleFile bundle;
    return bundle;
}

}  // namespace

std::string HttpsTestServer::CaBundle() { return TheCaBundle().path; }

// Replaces the bundle's content with this one server's authority; what it held before, the
// system's authorities included, is gone.
std::string HttpsTestServer::CaBundleFor(const HttpsTestServer& current) {
    const CaBundleFile& bundle = TheCaBundle();
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    // Written beside the bundle and renamed over it, so a client opening the path finds the old
    // file or the new one whole. The lock keeps two callers from writing the same ".next".
    const std::string next = bundle.path + ".next";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out << std::ifstream(current.CaFile(), std::ios::binary).rdbuf();
        // Copying nothing also sets the stream's failure state, so a server without a CA file ends
        // here and the bundle stays as it was.
        if (!out.flush()) throw std::runtime_error("cannot write " + next);
    }
    if (std::rename(next.c_str(), bundle.path.c_str()) != 0) throw std::runtime_error("cannot replace " + bundle.path);
    return bundle.path;
}

void HttpsTestServer::Route(const std::string& method, const std::string& path, TestResponse response) {
    Route(method, path, [response](const TestRequest&) { return response; });
}

void HttpsTestServer::Route(const std::string& method, const std::string& path, TestHandler handler) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // A second route for the same method and path replaces the first; a request whose handler was
    // already copied still runs the old one.
    impl_->routes[{method, path}] = std::move(handler);
}

TestResponse HttpsTestServer::Redirect(int status, const std::string& location) {
    TestResponse r;
    r.status = status;
    r.headers = {{"Location", location}};
    r.body = "moved";
    return r;
}

void HttpsTestServer::SetFallback(TestHandler handler) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // An empty handler brings back the 404. A session may still be running its copy of the old
    // one, so whatever that handler refers to must last until the sessions have ended.
    impl_->fallback = std::move(handler);
}

void HttpsTestServer::SetProxyDemandingCredentials(bool on) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->proxyMode = on;
}

void HttpsTestServer::SetProxyAcceptedAuthorization(const std::string& authorization) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->proxyAccepted = authorization;
}

void HttpsTestServer::HoldProxyRefusals(bool hold) {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->holdRefusals = hold;
    }
    // Wakes the sessions waiting with a refusal; they send it if `hold` is now false and wait on
    // otherwise.
    impl_->stopped.notify_all();
}

std::vector<TestRequest> HttpsTestServer::Requests() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->requests;
}

void HttpsTestServer::ClearRequests() {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->requests.clear();
}

uint16_t HttpsTestServer::UnusedPort() {
    // A port is free only until someone binds it: two asked for in a row (a server's own port and
    // one given in its configuration) could be the same one, the first not bound yet. Each is
    // handed out once per process.
    static std::mutex lock;
    static std::set<uint16_t> handedOut;
    std::lock_guard<std::mutex> g(lock);
    uint16_t port = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        asio::io_context io;
        // Binding port 0 makes the system pick a free port. It is released again at once, so it is
        // not reserved for the caller.
        tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        port = a.local_endpoint().port();
        a.close();
        // A port given out before is not inserted again, and the loop asks for another. After 64
        // such tries the last one is returned even if it is a repeat.
        if (handedOut.insert(port).second) break;
    }
    return port;
}

}  // namespace zumitest

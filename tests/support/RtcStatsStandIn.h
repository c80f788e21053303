#pragma once
// The RTC statistics server in miniature: a TLS WebSocket on 127.0.0.1 (port 443 by default,
// where the client looks for it) that takes any path, records each connection's path, Origin
// and User-Agent, every text frame with the moment it came, and when the connection ended.
// It sends nothing. Its own CA signs its certificate (localhost, 127.0.0.1); clients trust
// CaFile().
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPki.h"

namespace zumitest {

class RtcStatsStandIn {
public:
    struct Frame {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    struct Session {
        std::string path, origin, userAgent;
        std::vector<Frame> frames;
        bool ended = false;
    };

    explicit RtcStatsStandIn(uint16_t port = 443) : pki_(MakeTestPki({"DNS:localhost", "IP:127.0.0.1"})) {
        caFile_ = WriteTempFile(pki_.caPem, "zumi-rtcstats-ca");
        tls_.use_certificate_chain(boost::asio::buffer(pki_.certificatePem));
        tls_.use_private_key(boost::asio::buffer(pki_.keyPem), boost::asio::ssl::context::pem);
        boost::system::error_code ec;
        acceptor_.open(boost::asio::ip::tcp::v4(), ec);
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error_ = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
            return;
        }
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~RtcStatsStandIn() {
        stop_ = true;
        if (thread_.joinable()) {
            boost::system::error_code ec;
            // A blocking accept wakes only for a connection.
            boost::asio::ip::tcp::socket wake(io_);
            wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
            thread_.join();
        }
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(lock_);
            // A blocking read wakes when its socket is shut down.
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads)
            if (t.joinable()) t.join();
        ::unlink(caFile_.c_str());
    }
    RtcStatsStandIn(const RtcStatsStandIn&) = delete;
    RtcStatsStandIn& operator=(const RtcStatsStandIn&) = delete;

    // Empty once it listens, else why not.
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }
    const std::string& CaFile() const { return caFile_; }
    std::vector<Session> Sessions() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Session> out;
        for (const auto& s : sessions_) out.push_back(*s);
        return out;
    }

private:
    using Stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    void AcceptLoop() {
        while (!stop_) {
            boost::system::error_code ec;
            auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
            acceptor_.accept(*socket, ec);
            if (ec || stop_) return;
            std::lock_guard<std::mutex> g(lock_);
            fds_.push_back(socket->native_handle());
            threads_.emplace_back([this, socket] { Serve(socket); });
        }
    }

    void Serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket) {
        const int fd = socket->native_handle();
        // The descriptor leaves the list before it is closed: a number reused later is not shut down.
        struct Forget {
            RtcStatsStandIn* self;
            int fd;
            ~Forget() {
                std::lock_guard<std::mutex> g(self->lock_);
                std::erase(self->fds_, fd);
            }
        };
        // Only blocking calls: the stream never needs its context run.
        Stream ws(std::move(*socket), tls_);
        const Forget forget{this, fd};
        boost::system::error_code ec;
        ws.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) return;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::read(ws.next_layer(), buffer, request, ec);
        if (ec || !boost::beast::websocket::is_upgrade(request)) return;
        auto session = std::make_shared<Session>();
        session->path = std::string(request.target());
        session->origin = std::string(request[boost::beast::http::field::origin]);
        session->userAgent = std::string(request[boost::beast::http::field::user_agent]);
        ws.accept(request, ec);
        if (ec) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            sessions_.push_back(session);
        }
        for (;;) {
            boost::beast::flat_buffer frame;
            ws.read(frame, ec);
            if (ec) break;
            std::lock_guard<std::mutex> g(lock_);
            session->frames.push_back({boost::beast::buffers_to_string(frame.data()), std::chrono::steady_clock::now()});
        }
        std::lock_guard<std::mutex> g(lock_);
        session->ended = true;
    }

    TestPki pki_;
    std::string caFile_, error_;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace zumitest

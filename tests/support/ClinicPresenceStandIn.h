#pragma once
// The clinic presence server in miniature: a TLS WebSocket on 127.0.0.1 speaking the part of
// the realtime-database protocol (version 5) the client uses. Each connection is greeted with
// the handshake frame; a listen ("q") is acknowledged and answered with the path's current
// data, an unlisten ("n") acknowledged; every frame received is recorded. The test sets a
// user's presence entries (pushed to every connection listening to the path) and can drop
// all connections. Its own CA signs its certificate; clients trust CaFile().
#include <json/json.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <openssl/ssl.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPki.h"

namespace zumitest {

class ClinicPresenceStandIn {
public:
    ClinicPresenceStandIn() : pki_(MakeTestPki({"DNS:localhost", "IP:127.0.0.1"})) {
        caFile_ = WriteTempFile(pki_.caPem, "zumi-presence-ca");
        tls_.use_certificate_chain(boost::asio::buffer(pki_.certificatePem));
        tls_.use_private_key(boost::asio::buffer(pki_.keyPem), boost::asio::ssl::context::pem);
        acceptor_.open(boost::asio::ip::tcp::v4());
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~ClinicPresenceStandIn() {
        stop_ = true;
        boost::system::error_code ec;
        {
            // A blocking accept wakes only for a connection.
            boost::asio::ip::tcp::socket wake(io_);
            wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        if (thread_.joinable()) thread_.join();
        acceptor_.close(ec);
        DropConnections();
        std::vector<std::thread> sessions;
        {
            std::lock_guard<std::mutex> g(lock_);
            sessions.swap(sessions_);
        }
        for (auto& t : sessions)
            if (t.joinable()) t.join();
        ::unlink(caFile_.c_str());
    }

    uint16_t Port() const { return port_; }
    const std::string& CaFile() const { return caFile_; }

    // The user's entries at "presence/<key>" (null: the entry is gone), pushed to listeners.
    void SetPresence(const std::string& key, const Json::Value& entries) {
        std::vector<std::shared_ptr<Connection>> listeners;
        {
            std::lock_guard<std::mutex> g(lock_);
            data_["presence/" + key] = entries;
            for (auto& c : connections_)
                if (c->listening.count("/presence/" + key)) listeners.push_back(c);
        }
        for (auto& c : listeners) c->Send(DataFrame("presence/" + key, entries));
    }
    // A frame naming any path, pushed to every connection.
    void Push(const std::string& frame) {
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> g(lock_);
            all = connections_;
        }
        for (auto& c : all) c->Send(frame);
    }
    void DropConnections() {
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> g(lock_);
            all.swap(connections_);
        }
        for (auto& c : all) c->Drop();
    }
    // Every text frame received, in order, and how many connections were accepted.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }
    size_t Connections() const { return accepted_; }
    size_t Open() {
        std::lock_guard<std::mutex> g(lock_);
        return connections_.size();
    }

    static std::string DataFrame(const std::string& path, const Json::Value& entries) {
        Json::Value f;
        f["t"] = "d";
        f["d"]["a"] = "d";
        f["d"]["b"]["p"] = path;
        f["d"]["b"]["d"] = entries;
        return Write(f);
    }

private:
    using Stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
    // One connection, served by its own thread through its own I/O context: reads and writes
    // never run at once (TLS allows no other), and a frame beast has buffered is never missed.
    struct Connection {
        explicit Connection(boost::asio::ssl::context& tls) : ws(io, tls) {}
        void Send(const std::string& text) {
            std::lock_guard<std::mutex> g(writeLock);
            outbox.push_back(text);
        }
        void Drop() { dropped = true; }
        void Flush() {
            std::vector<std::string> out;
            {
                std::lock_guard<std::mutex> g(writeLock);
                out.swap(outbox);
            }
            boost::system::error_code ec;
            for (const auto& text : out) ws.write(boost::asio::buffer(text), ec);
        }
        boost::asio::io_context io;
        Stream ws;
        std::mutex writeLock;
        std::vector<std::string> outbox;
        std::atomic<bool> dropped{false};
        bool failed = false;
        boost::beast::flat_buffer buffer;
        std::set<std::string> listening;  // under the stand-in's lock
    };

    static std::string Write(const Json::Value& v) {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return Json::writeString(w, v);
    }

    void AcceptLoop() {
        while (!stop_) {
            boost::system::error_code ec;
            auto c = std::make_shared<Connection>(tls_);
            acceptor_.accept(boost::beast::get_lowest_layer(c->ws).socket(), ec);
            if (ec || stop_) return;
            ++accepted_;
            std::lock_guard<std::mutex> g(lock_);
            sessions_.emplace_back([this, c] { Serve(c); });
        }
    }
    void Serve(const std::shared_ptr<Connection>& c) {
        boost::system::error_code ec;
        c->ws.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) return;
        c->ws.accept(ec);
        if (ec) return;
        c->ws.text(true);
        {
            std::lock_guard<std::mutex> g(lock_);
            connections_.push_back(c);
        }
        c->Send(R"({"t":"c","d":{"t":"h","d":{"ts":1,"v":"5","h":"127.0.0.1","s":"s1"}}})");
        std::function<void()> readNext = [this, c, &readNext] {
            c->ws.async_read(c->buffer, [this, c, &readNext](boost::system::error_code error, std::size_t) {
                if (error) {
                    c->failed = true;
                    return;
                }
                const std::string text = boost::beast::buffers_to_string(c->buffer.data());
                c->buffer.consume(c->buffer.size());
                Handle(c, text);
                readNext();
            });
        };
        readNext();
        while (!stop_ && !c->dropped && !c->failed) {
            c->io.run_for(std::chrono::milliseconds(10));
            if (c->io.stopped()) c->io.restart();
            c->Flush();
        }
        boost::beast::get_lowest_layer(c->ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        boost::beast::get_lowest_layer(c->ws).socket().close(ec);
        // The read that was pending ends (aborted) and lets go of the connection.
        c->io.restart();
        c->io.run_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (*it == c) {
                connections_.erase(it);
                break;
            }
    }

    void Handle(const std::shared_ptr<Connection>& c, const std::string& text) {
        Json::Value frame;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(text);
        const bool json = Json::parseFromStream(reader, in, &frame, &errors) && frame.isObject();
        std::string path, action;
        uint64_t request = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            received_.push_back(text);
            if (json && frame["d"].isObject()) {
                action = frame["d"]["a"].asString();
                path = frame["d"]["b"]["p"].asString();
                request = frame["d"]["r"].asUInt64();
                if (action == "q") c->listening.insert(path);
                if (action == "n") c->listening.erase(path);
            }
        }
        if (action != "q" && action != "n") return;
        c->Send(R"({"t":"d","d":{"r":)" + std::to_string(request) + R"(,"b":{"s":"ok","d":{}}}})");
        if (action == "q") {
            Json::Value entries;
            {
                std::lock_guard<std::mutex> g(lock_);
                const auto it = data_.find(path.substr(1));
                if (it != data_.end()) entries = it->second;
            }
            c->Send(DataFrame(path.substr(1), entries));
        }
    }

    TestPki pki_;
    std::string caFile_;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> accepted_{0};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::thread> sessions_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::string> received_;
    std::map<std::string, Json::Value> data_;
};

}  // namespace zumitest

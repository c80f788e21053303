#include "Tools/URL/zumiWebSocket.h"

#include <openssl/ssl.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/unicast.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiProxy.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr std::chrono::seconds kDeadline{30};

// Every session's handlers run on one thread of the client's own, each session on a strand.
struct WebSocketThread {
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
};

void* RunWebSocketContext(void* context) {
    pthread_setname_np(pthread_self(), "ZumiWebSocket");
    static_cast<WebSocketThread*>(context)->io.run();
    return nullptr;
}

// Never released: the context keeps running for the process's life.
net::io_context& WebSocketContext() {
    static WebSocketThread* context = [] {
        auto* made = new WebSocketThread;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &RunWebSocketContext, made) == 0) pthread_detach(thread);
        return made;
    }();
    return context->io;
}

std::mutex& ManagersMutex() {
    static std::mutex m;
    return m;
}

std::string Base64(const std::string& text) {
    std::string out(beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(beast::detail::base64::encode(out.data(), text.data(), text.size()));
    return out;
}

}  // namespace

class ZumiWebSocketSession : public std::enable_shared_from_this<ZumiWebSocketSession> {
public:
    explicit ZumiWebSocketSession(net::io_context& io)
        : tls_(ssl::context::tlsv12_client), strand_(net::make_strand(io)), resolver_(strand_), ws_(strand_, tls_) {
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        // A deployment's (or the tests') own authority in place of the system's; the check
        // itself always stays on.
        const char* bundle = std::getenv("ZUMI_CA_BUNDLE");
        boost::system::error_code ec;
        if (bundle && *bundle)
            tls_.load_verify_file(bundle, ec);
        else
            tls_.set_default_verify_paths(ec);
        if (ec) zumiLog("Websocket: no certificate authorities: " + ec.message(), 0);
        ws_.read_message_max(ZumiWebSocketManager::kMaxMessageBytes);
    }

    void SetHandshakeHeaders(const std::string& origin, const std::string& userAgent) {
        ws_.set_option(websocket::stream_base::decorator([origin, userAgent](websocket::request_type& req) {
            req.set(http::field::origin, origin);
            req.set(http::field::user_agent, userAgent);
        }));
    }

    void Run(const std::string& host, const std::string& port, const std::string& path,
             const std::shared_ptr<ZumiWebSocketCallback>& callback) {
        host_ = host;
        port_ = port;
        path_ = path;
        callback_ = callback;
        SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host_.c_str());
        ws_.next_layer().set_verify_mode(ssl::verify_peer);
        ws_.next_layer().set_verify_callback(ssl::host_name_verification(host_));
        std::string proxyHost, bypass;
        int proxyPort = 0;
        GetProxyForUrl("https://" + host_ + ":" + port_ + "/", proxyHost, proxyPort, bypass);
        useProxy_ = !proxyHost.empty();
        proxyHost_ = useProxy_ ? proxyHost : std::string();
        proxyPort_ = useProxy_ ? proxyPort : 0;
        if (useProxy_)
            zumiLog((ZumiFormat("Websocket using proxy server: %1% %2%") % proxyHost_ % proxyPort_).str(), 2);
        auto self = shared_from_this();
        net::post(strand_, [self] {
            self->resolver_.async_resolve(self->useProxy_ ? self->proxyHost_ : self->host_,
                                          self->useProxy_ ? std::to_string(self->proxyPort_) : self->port_,
                                          beast::bind_front_handler(&ZumiWebSocketSession::OnResolve, self));
        });
    }

    void Send(const std::string& text) {
        if (!IsOpen()) return;
        std::weak_ptr<ZumiWebSocketSession> weak = weak_from_this();
        net::post(strand_, [weak, text] {
            auto self = weak.lock();
            if (!self || !self->IsOpen()) return;
            if (self->queue_.size() >= ZumiWebSocketManager::kMaxQueuedTexts) {
                self->queue_.pop_front();
                if (!self->dropLogged_)
                    zumiLog((ZumiFormat("Websocket: more than %1% texts waiting, the oldest are dropped") %
                             ZumiWebSocketManager::kMaxQueuedTexts)
                                .str(),
                            1);
                self->dropLogged_ = true;
            }
            self->queue_.push_back(text);
            self->StartWrite();
        });
    }

    void Close() {
        if (!connected_ || !IsOpen()) return;
        auto self = shared_from_this();
        net::post(strand_, [self] {
            self->resolver_.cancel();
            if (!self->connected_) return;
            if (self->IsOpen())
                self->ws_.async_close(websocket::close_code::normal, [self](const boost::system::error_code&) {});
            if (self->connected_.exchange(false))
                if (auto cb = self->callback_.lock()) cb->onClosed("client side close");
        });
    }

    bool IsOpen() {
        if (!connected_) return false;
        if (ws_.is_open()) return true;
        if (connected_.exchange(false))
            if (auto cb = callback_.lock()) cb->onClosed("server side closed");
        return false;
    }

private:
    void Fail(const boost::system::error_code& ec, const std::string& what, bool closing) {
        auto cb = callback_.lock();
        if (closing || ec == websocket::error::closed) {
            connected_ = false;
            if (cb) cb->onClosed(what + ": " + ec.message());
        } else if (cb) {
            cb->onError(what + ": " + ec.message() + "\n");
        }
    }

    void OnResolve(const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
        if (ec) return Fail(ec, "resolve", true);
        beast::get_lowest_layer(ws_).expires_after(kDeadline);
        beast::get_lowest_layer(ws_).async_connect(
            results, beast::bind_front_handler(&ZumiWebSocketSession::OnConnect, shared_from_this()));
    }

    void OnConnect(const boost::system::error_code& ec, const tcp::endpoint&) {
        if (ec) return Fail(ec, useProxy_ ? "connect proxy" : "connect direct", true);
        boost::system::error_code hopError;
        net::ip::unicast::hops hops;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.get_option(hops, hopError);
        if (!hopError && hops.value() != 128) socket.set_option(net::ip::unicast::hops(128), hopError);
        if (useProxy_)
            StartTunnel();
        else
            StartTls();
    }

    // The proxy's tunnel: CONNECT host:port, answered within the connection's deadline.
    void StartTunnel() {
        const std::string target = host_ + ":" + port_;
        tunnelRequest_ = std::make_shared<http::request<http::empty_body>>(http::verb::connect, target, 11);
        tunnelRequest_->set(http::field::host, target);
        tunnelRequest_->set("Proxy-Connection", "keep-alive");
        tunnelRequest_->set(http::field::connection, "keep-alive");
        if (const auto credentials = FindProxyCredentials(kProxyCredentialsKey))
            tunnelRequest_->set(http::field::proxy_authorization,
                                "Basic " + Base64(credentials->user + ":" + credentials->password));
        beast::get_lowest_layer(ws_).expires_after(kDeadline);
        auto self = shared_from_this();
        http::async_write(beast::get_lowest_layer(ws_), *tunnelRequest_,
                          [self](const boost::system::error_code& ec, size_t) {
                              if (ec) return self->Fail(ec, "connect_proxy", true);
                              self->tunnelReply_ = std::make_shared<http::response_parser<http::empty_body>>();
                              self->tunnelReply_->skip(true);
                              http::async_read_header(beast::get_lowest_layer(self->ws_), self->buffer_,
                                                      *self->tunnelReply_,
                                                      [self](const boost::system::error_code& ec, size_t) {
                                                          self->OnTunnelReply(ec);
                                                      });
                          });
    }

    void OnTunnelReply(const boost::system::error_code& ec) {
        if (ec) return Fail(ec, "connect_proxy", true);
        const auto& reply = tunnelReply_->get();
        const unsigned status = reply.result_int();
        zumiLog((ZumiFormat("Websocket proxy connect result: %1% %2%") % status % std::string(reply.reason())).str(), 2);
        buffer_.consume(buffer_.size());
        // Only a success opens the tunnel: any other answer (a refusal, a demand for
        // credentials) leaves the proxy, not the server, on the other end.
        if (status < 200 || status > 299) return Fail({}, "connect_proxy failed", true);
        StartTls();
    }

    void StartTls() {
        beast::get_lowest_layer(ws_).expires_after(kDeadline);
        ws_.next_layer().async_handshake(
            ssl::stream_base::client, beast::bind_front_handler(&ZumiWebSocketSession::OnTls, shared_from_this()));
    }

    void OnTls(const boost::system::error_code& ec) {
        if (ec) return Fail(ec, "ssl_handshake", true);
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kDeadline;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.async_handshake(host_, path_,
                            beast::bind_front_handler(&ZumiWebSocketSession::OnHandshake, shared_from_this()));
    }

    void OnHandshake(const boost::system::error_code& ec) {
        if (ec) return Fail(ec, "handshake", true);
        connected_ = true;
        if (auto cb = callback_.lock()) cb->onConnected();
        DoRead();
    }

    void DoRead() {
        if (!connected_ || reading_) return;
        if (!IsOpen()) return;
        reading_ = true;
        ws_.async_read(buffer_, beast::bind_front_handler(&ZumiWebSocketSession::OnRead, shared_from_this()));
    }

    void OnRead(const boost::system::error_code& ec, size_t) {
        reading_ = false;
        // A message over the bound makes the stream close itself; its read then ends with the
        // close's own error, whatever it is.
        if (ec && connected_ && (ec == websocket::error::message_too_big || !ws_.is_open())) {
            zumiLog((ZumiFormat("Websocket: read failed (%1%), the connection is closed; messages over %2% bytes are "
                                "refused") %
                     ec.message() %
                     ZumiWebSocketManager::kMaxMessageBytes)
                        .str(),
                    0);
            return Fail(ec, "read", true);
        }
        if (ec) return Fail(ec, "read", false);
        if (!connected_) return Fail({}, "socket_closed", true);
        if (ws_.got_text())
            if (auto cb = callback_.lock()) cb->onMessage(beast::buffers_to_string(buffer_.data()));
        buffer_.consume(buffer_.size());
        DoRead();
    }

    void StartWrite() {
        if (!IsOpen() || writing_ || queue_.empty()) return;
        writing_ = true;
        current_ = std::make_shared<std::string>(std::move(queue_.front()));
        queue_.pop_front();
        ws_.text(true);
        ws_.async_write(net::buffer(*current_),
                        beast::bind_front_handler(&ZumiWebSocketSession::OnWrite, shared_from_this()));
        DoRead();
    }

    void OnWrite(const boost::system::error_code& ec, size_t) {
        writing_ = false;
        current_.reset();
        if (ec) {
            StartWrite();
            return Fail(ec, "write", false);
        }
        if (!connected_) return Fail({}, "socket_closed", true);
        StartWrite();
        DoRead();
    }

    ssl::context tls_;
    beast::flat_buffer buffer_;
    std::string host_, port_, path_;
    std::atomic<bool> reading_{false}, writing_{false}, connected_{false};
    std::deque<std::string> queue_;
    bool dropLogged_ = false;
    std::shared_ptr<std::string> current_;
    net::strand<net::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    std::weak_ptr<ZumiWebSocketCallback> callback_;
    bool useProxy_ = false;
    std::string proxyHost_;
    int proxyPort_ = 0;
    std::shared_ptr<http::request<http::empty_body>> tunnelRequest_;
    std::shared_ptr<http::response_parser<http::empty_body>> tunnelReply_;
};

void ZumiWebSocketManager::Connect(const std::string& host, const std::string& port, const std::string& path,
                                   const std::shared_ptr<ZumiWebSocketCallback>& callback) {
    std::shared_ptr<ZumiWebSocketSession> session;
    {
        std::lock_guard g(ManagersMutex());
        session_ = std::make_shared<ZumiWebSocketSession>(WebSocketContext());
        session = session_;
    }
    session->Run(host, port, path, callback);
}

void ZumiWebSocketManager::Connect(const std::string& host, const std::string& port, const std::string& path,
                                   const std::shared_ptr<ZumiWebSocketCallback>& callback, const std::string& origin,
                                   const std::string& userAgent) {
    std::shared_ptr<ZumiWebSocketSession> session;
    {
        std::lock_guard g(ManagersMutex());
        session_ = std::make_shared<ZumiWebSocketSession>(WebSocketContext());
        session = session_;
    }
    session->SetHandshakeHeaders(origin, userAgent);
    session->Run(host, port, path, callback);
}

void ZumiWebSocketManager::Send(const std::string& text) {
    if (session_) session_->Send(text);
}

void ZumiWebSocketManager::Close() {
    if (!session_) return;
    session_->Close();
    session_.reset();
}

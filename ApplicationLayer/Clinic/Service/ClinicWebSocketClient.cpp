/*
 * Runs one secure websocket connection on a thread of its own and reports to a callback from that
 * thread. Connect prepares the stream and starts the thread, which resolves, connects, does the
 * TLS and websocket handshakes and then keeps one read pending. Send and Close may come from other
 * threads, so they post their work to the I/O thread, and the connection state needs no lock
 * there. A client serves one Connect: after a failure or a Close, a new object is needed.
 */
#include "ApplicationLayer/Clinic/Service/ClinicWebSocketClient.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "Tools/Debug/zumiLog.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Handlers and the thread hold shared pointers to this, so it outlives the client object if need
// be. The open and writing flags, the outbox and the buffer are touched on the I/O thread only.
struct ClinicWebSocketClient::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::unique_ptr<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
    tcp::resolver resolver{io};
    std::shared_ptr<ClinicWebSocketCallback> callback;
    std::mutex callbackLock;
    std::deque<std::string> outbox;
    beast::flat_buffer buffer;
    std::string host, port, target;
    bool open = false;
    bool writing = false;
    std::atomic<bool> closed{false};
    std::thread thread;
    // Connect and Close come from different threads: a Close that lands while Connect is
    // still setting up must either find the stream to stop or keep Connect from starting the
    // I/O thread, else the thread runs on with its work guard and the destructor waits forever.
    std::mutex startLock;

    // Hands out a copy, so the callback object lives through the call and runs outside the lock,
    // where it may itself call Close. Once closed is set the answer is null.
    std::shared_ptr<ClinicWebSocketCallback> Callback() {
        std::lock_guard<std::mutex> g(callbackLock);
        return closed ? nullptr : callback;
    }
    // The callback is released before onClosed is called, so onClosed comes at most once and
    // nothing follows it. The thread stays in io.run until Close.
    void Fail(const std::string& what, const beast::error_code& ec) {
        open = false;
        if (auto cb = Callback()) {
            {
                std::lock_guard<std::mutex> g(callbackLock);
                callback.reset();
            }
            cb->onClosed(what + ": " + ec.message());
        }
    }
    void Start() {
        auto self = shared_from_this();
        resolver.async_resolve(host, port, [self](beast::error_code ec, tcp::resolver::results_type results) {
            if (ec) return self->Fail("resolve", ec);
            // One deadline of 10 seconds covers both the TCP connect and the TLS handshake, as it
            // is not renewed in between. Resolving is outside it.
            beast::get_lowest_layer(*self->ws).expires_after(std::chrono::seconds(10));
            beast::get_lowest_layer(*self->ws).async_connect(results, [self](beast::error_code ec,
                                                                             tcp::resolver::results_type::endpoint_type) {
                if (ec) return self->Fail("connect", ec);
                // The server name has to be set before the handshake, since a host with several
                // certificates picks one by it.
                if (!SSL_set_tlsext_host_name(self->ws->next_layer().native_handle(), self->host.c_str()))
                    return self->Fail("tls", beast::error_code(static_cast<int>(::ERR_get_error()),
                                                               asio::error::get_ssl_category()));
                // verify_peer alone checks the certificate's chain; this also ties the certificate
                // to the host asked for.
                self->ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(self->host));
                self->ws->next_layer().async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec) {
                    if (ec) return self->Fail("tls handshake", ec);
                    // The websocket layer brings its own timeouts, and the TCP stream's timer has
                    // to be off before they take over.
                    beast::get_lowest_layer(*self->ws).expires_never();
                    self->ws->set_option(
                        beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
                    self->ws->text(true);
                    self->ws->async_handshake(self->host + ":" + self->port, self->target, [self](beast::error_code ec) {
                        if (ec) return self->Fail("websocket handshake", ec);
                        // Set before onConnected, so a Send made inside that callback is accepted
                        // when its posted work runs.
                        self->open = true;
                        if (auto cb = self->Callback()) cb->onConnected();
                        self->Write();
                        self->Read();
                    });
                });
            });
        });
    }
    // Each completed read starts the next, so messages arrive in order and a slow onMessage delays
    // the following one. The buffer is emptied first, else the next message would be appended to
    // this one.
    void Read() {
        auto self = shared_from_this();
        ws->async_read(buffer, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Fail("read", ec);
            const std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.consume(self->buffer.size());
            if (auto cb = self->Callback()) cb->onMessage(text);
            self->Read();
        });
    }
    // Beast permits one write at a time. If B is sent while A is in flight, B waits in the outbox
    // and goes out when A's handler calls Write again.
    void Write() {
        if (!open || writing || outbox.empty()) return;
        writing = true;
        auto self = shared_from_this();
        // The write refers to the front string's memory, so the string is popped only on
        // completion. A push_back on a deque does not move it meanwhile.
        ws->async_write(asio::buffer(outbox.front()), [self](beast::error_code ec, std::size_t) {
            self->writing = false;
            self->outbox.pop_front();
            if (ec) {
                if (auto cb = self->Callback()) cb->onError("write: " + ec.message());
                return;
            }
            self->Write();
        });
    }
};

ClinicWebSocketClient::ClinicWebSocketClient() : impl_(std::make_shared<Impl>()) {}

ClinicWebSocketClient::~ClinicWebSocketClient() {
    Close();
    if (impl_->thread.joinable()) {
        // When a callback drops the last owner, this runs on the I/O thread, which cannot join
        // itself. The detached thread keeps impl alive through its own pointer.
        if (impl_->thread.get_id() == std::this_thread::get_id())
            impl_->thread.detach();
        else
            impl_->thread.join();
    }
}

// Returns silently on a second call or after Close. Failures of the connection itself arrive later
// through onClosed.
void ClinicWebSocketClient::Connect(const std::string& host, const std::string& port, const std::string& target,
                                   std::shared_ptr<ClinicWebSocketCallback> callback) {
    std::lock_guard<std::mutex> start(impl_->startLock);
    if (impl_->thread.joinable() || impl_->closed) return;
    impl_->host = host;
    impl_->port = port;
    impl_->target = target;
    impl_->callback = std::move(callback);
    impl_->tls.set_verify_mode(asio::ssl::verify_peer);
    impl_->tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
    const char* bundle = std::getenv("ZUMI_CA_BUNDLE");
    beast::error_code ec;
    if (bundle && *bundle)
        impl_->tls.load_verify_file(bundle, ec);
    else
        impl_->tls.set_default_verify_paths(ec);
    // A failed load is only logged; with verify_peer set, a chain that cannot be verified then
    // fails the TLS handshake.
    if (ec) zumiLog("ClinicWebSocketClient: the CA bundle did not load: " + ec.message(), 1);
    // Created after the context is configured, because an SSL object takes its settings from the
    // context when it is made.
    impl_->ws = std::make_unique<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl_->io, impl_->tls);
    auto impl = impl_;
    asio::post(impl->io, [impl] { impl->Start(); });
    impl_->thread = std::thread([impl] {
        // Keeps io.run from returning when a failed connection leaves no work, so the thread ends
        // by io.stop.
        auto guard = asio::make_work_guard(impl->io);
        (void)guard;
        try {
            impl->io.run();
        } catch (const std::exception& e) {
            zumiLog(std::string("ClinicWebSocketClient: I/O thread ended: ") + e.what(), 0);
        }
    });
}

// Text sent before the websocket handshake is done, or after the connection ended, is dropped
// without a report, not queued.
void ClinicWebSocketClient::Send(const std::string& text) {
    auto impl = impl_;
    std::lock_guard<std::mutex> start(impl->startLock);
    if (!impl->ws) return;
    asio::post(impl->io, [impl, text] {
        if (!impl->open) return;
        impl->outbox.push_back(text);
        impl->Write();
    });
}

// Does not wait for the connection to end, so a callback may call it; the destructor does the
// joining. Closing before Connect makes a later Connect do nothing.
void ClinicWebSocketClient::Close() {
    auto impl = impl_;
    if (impl->closed.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(impl->callbackLock);
        impl->callback.reset();
    }
    std::lock_guard<std::mutex> start(impl->startLock);
    if (!impl->ws) return;
    asio::post(impl->io, [impl] {
        impl->resolver.cancel();
        if (impl->open) {
            impl->open = false;
            impl->ws->async_close(beast::websocket::close_code::normal, [impl](beast::error_code) { impl->io.stop(); });
            // A peer that never answers the close does not hold the thread.
            auto timer = std::make_shared<asio::steady_timer>(impl->io, std::chrono::seconds(2));
            // The handler holds the timer. Were it destroyed on leaving this block, the wait would
            // be cancelled and the handler would stop the I/O at once instead of after 2 seconds.
            timer->async_wait([impl, timer](beast::error_code) { impl->io.stop(); });
        } else {
            beast::get_lowest_layer(*impl->ws).close();
            impl->io.stop();
        }
    });
}

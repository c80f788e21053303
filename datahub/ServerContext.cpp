/*
 * Serves a serial device's readings as JSON over TLS on the loopback address. One server thread
 * runs the acceptor; every admitted connection gets its own io_context and a detached thread that
 * takes it through handshake, header, answer and close. The list of session records and the count
 * open_ tie the two sides together: p_Admit adds a connection under the sessions lock, p_Session
 * removes it as its last act, and Stop waits for the count to reach zero. Work on another
 * connection's socket is posted to that connection's io_context, so a stream is used by one thread
 * at a time.
 */
#include "datahub/ServerContext.h"

#include <json/writer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <map>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "datahub/PeerOwner.h"
#include "datahub/SerialPortDevice.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using SessionSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

std::mutex g_originLock;
DataHubOriginSource g_originSource;

// Guards g_slot alone. Create and Stop run outside it, so a slow start or a wait for sessions does
// not hold the lock.
std::mutex g_slotLock;
std::shared_ptr<ServerContext> g_slot;

std::string DocumentText(SerialPortDevice& device) {
    const Json::Value document = device.BuildDocument();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, document);
}

}  // namespace

void SetDataHubOriginSource(DataHubOriginSource source) {
    std::lock_guard<std::mutex> g(g_originLock);
    g_originSource = std::move(source);
}

bool DataHubOriginAllowed(const std::string& origin) {
    // An Origin field is exactly scheme, host and port: anything more is no origin.
    const size_t mark = origin.find("://");
    // The search starts past the scheme's own slashes: for https the mark is at 5 and the search
    // begins at 8. Even a single trailing slash therefore refuses the field.
    if (mark == std::string::npos || origin.find_first_of("/?#", mark + 3) != std::string::npos) return false;
    const std::string asked = DataHubOrigin(origin);
    if (asked.empty()) return false;
    std::vector<std::string> allowed;
    {
        // The source is called with the lock held, so it must not call SetDataHubOriginSource
        // itself: the mutex is not recursive.
        std::lock_guard<std::mutex> g(g_originLock);
        if (g_originSource) allowed = g_originSource();
    }
    std::string named;
    if (ReadClientRegistryStringSilently("DataHubAllowedOrigins", named))
        for (auto& word : DataHubListEntries(named)) allowed.push_back(word);
    // Entries pass through DataHubOrigin as the request's origin did, so both sides are compared
    // in the same form. An entry that yields an empty text matches nothing, because an empty asked
    // was refused above.
    for (const std::string& entry : allowed)
        if (DataHubOrigin(entry) == asked) return true;
    return false;
}

// One open connection, as the acceptor sees it.
struct DataHubSessionRecord {
    // Weak, so the record does not keep the context alive; Stop and p_Admit must lock it before
    // use.
    std::weak_ptr<asio::io_context> io;
    // Still in its handshake or header, or past its answer: nothing of it is lost when it is
    // closed for a newcomer.
    std::atomic<bool> idle{true};
    // A given-up connection stays in sessions and in open_ until its thread ends, but no longer
    // counts against the limit. The list can thus be longer than connectionLimit for a while.
    bool givenUp = false;        // under the sessions lock
    LoopbackConnection link;
    std::string owner;           // the program at the other end, once asked (under the lock)
    bool ownerKnown = false;
    // Captures locals of HandleDataHubSession by reference, so it is valid only while that
    // function runs the io_context.
    std::function<void()> cut;   // run on the connection's own thread only
};

struct ServerContext::Impl {
    // For the acceptor and for what Stop posts. It is declared before the acceptor, which is built
    // on it and has to be destroyed first.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tlsv12_server};
    tcp::acceptor acceptor{io};
    std::mutex sessionsLock;
    std::condition_variable sessionsDone;
    // Oldest first.
    std::vector<std::shared_ptr<DataHubSessionRecord>> sessions;
};

ServerContext::ServerContext(SerialPortDevice& device, DataHubServerOptions options)
    : device_(device), options_(options), impl_(std::make_unique<Impl>()) {}

ServerContext::~ServerContext() { Stop(); }

std::shared_ptr<ServerContext> ServerContext::Create(const std::string& certificateChainFile,
                                                     const std::string& privateKeyFile, const std::string& path,
                                                     SerialPortDevice& device, DataHubServerOptions options) {
    // The constructor is private, which rules out std::make_shared. On the failure returns below
    // the destructor calls Stop, which finds no thread and returns.
    std::shared_ptr<ServerContext> server(new ServerContext(device, options));
    server->path_ = path;
    Impl& impl = *server->impl_;
    SSL_CTX* native = impl.tls.native_handle();
    // Both bounds are TLS 1.2, so a client that cannot speak exactly that version fails in the
    // handshake.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    boost::system::error_code error;
    impl.tls.use_certificate_chain_file(certificateChainFile, error);
    if (!error) impl.tls.use_private_key_file(privateKeyFile, asio::ssl::context::pem, error);
    // Catches a key that loads but does not belong to the certificate. OpenSSL reports this
    // through its error queue, which is turned into an error_code here so that all three steps
    // share the log path below.
    if (!error && SSL_CTX_check_private_key(native) != 1)
        error = boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    if (error) {
        std::string text = error.message();
        if (error.category() == asio::error::get_ssl_category()) {
            char reason[256];
            ERR_error_string_n(static_cast<unsigned long>(error.value()), reason, sizeof reason);
            text = reason;
        }
        zumiLog((ZumiFormat("DataHub HTTPS Server: Failed to load SSL certificate or key: %1%") % text).str(), 0);
        return nullptr;
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(options.port));
    impl.acceptor.open(endpoint.protocol(), error);
    if (!error) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) impl.acceptor.bind(endpoint, error);
    if (!error) impl.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        zumiLog((ZumiFormat("DataHub HTTPS Server: Failed to create acceptor: %1%") % error.message()).str(), 0);
        return nullptr;
    }
    // With options.port 0 the system picks the port at bind, so the real number is read back. It
    // is stored before the thread starts because Run logs it.
    server->port_ = impl.acceptor.local_endpoint(error).port();
    // Must precede the thread: with running_ still false, Run would skip its loop and never serve.
    server->running_ = true;
    // The thread gets a plain pointer. A shared_ptr held by it would keep the server alive through
    // its own thread, and the destructor that ends the thread would not run.
    server->serverThread_ = std::thread([raw = server.get()] { raw->Run(); });
    return server;
}

void ServerContext::Start(const std::string& certificateChainFile, const std::string& privateKeyFile,
                          const std::string& path) {
    {
        std::lock_guard<std::mutex> g(g_slotLock);
        if (g_slot) return;
    }
    DataHubServerOptions options;
    std::string port;
    if (ReadClientRegistryStringSilently("DataHubPort", port)) {
        // atoi gives 0 for text that does not begin with a number, so such a value falls to the
        // warning, as does a literal 0. Trailing text is ignored: "4500x" gives 4500.
        const int value = std::atoi(port.c_str());
        if (value > 0 && value < 65536)
            options.port = value;
        else
            zumiLog("DataHub HTTPS Server: the install value DataHubPort names no port; 4433 is used", 1);
    }
    auto server = Create(certificateChainFile, privateKeyFile, path, SerialPortDevice::Instance(), options);
    // The slot stays empty after a failure, so a later call tries again.
    if (!server) return;
    std::lock_guard<std::mutex> g(g_slotLock);
    g_slot = std::move(server);
}

void ServerContext::Shutdown() {
    std::shared_ptr<ServerContext> server;
    {
        std::lock_guard<std::mutex> g(g_slotLock);
        // Moving leaves the slot null, so a second Shutdown finds no server to stop.
        server = std::move(g_slot);
    }
    if (server) server->Stop();
    // After the server, since sessions build their documents from this device until Stop has
    // waited for them.
    SerialPortDevice::Instance().Stop();
}

void ServerContext::Run() {
    zumiLog((ZumiFormat("DataHub HTTPS Server: Running on https://localhost:%1%%2%") % port_ % path_).str(), 2);
    if (options_.startSerial) {
        device_.EnumerateSerialPorts();
        device_.StartScanning();
        device_.StartWatchingPorts();
    }
    // An accept has to be pending before run(), which returns at once when it has no work.
    p_Accept();
    while (running_) {
        try {
            impl_->io.run();
            // A normal return means Stop ended the context or no work is left. After an exception
            // from a handler the loop calls run() again, which Asio permits without a restart.
            break;
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % e.what()).str(), 0);
        }
    }
}

void ServerContext::p_Accept() {
    // The accepted socket is bound to this new context, so its handlers run on the session's
    // thread and a slow client does not hold up accepting.
    auto io = std::make_shared<asio::io_context>();
    impl_->acceptor.async_accept(*io, [this, io](const boost::system::error_code& error, SessionSocket socket) {
        if (!running_) return;
        if (error) {
            zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % error.message()).str(), 0);
        } else {
            std::shared_ptr<DataHubSessionRecord> record;
            {
                std::lock_guard<std::mutex> g(impl_->sessionsLock);
                // Admission counts the connection before its thread exists, so Stop also waits for
                // a thread that has not begun yet.
                record = p_Admit(io, &socket);
            }
            if (!record) {
                zumiLog("DataHub HTTPS Server: too many connections at once, one closed", 1);
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                try {
                    auto held = std::make_shared<SessionSocket>(std::move(socket));
                    std::thread([this, io, held, record] { p_Session(io, held, record); }).detach();
                } catch (const std::exception& e) {
                    zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % e.what()).str(), 0);
                    // No thread will run p_Session for this record, so what p_Admit did is undone
                    // here; otherwise Stop would wait for a count that never falls.
                    std::lock_guard<std::mutex> g(impl_->sessionsLock);
                    std::erase(impl_->sessions, record);
                    --open_;
                    impl_->sessionsDone.notify_all();
                }
            }
        }
        // Each accept queues the next one, so one is pending at a time. The early return above
        // ends the chain once running_ is false.
        p_Accept();
    });
}

namespace {

LoopbackConnection LinkOf(const SessionSocket& socket) {
    LoopbackConnection link;
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    const tcp::endpoint local = socket.local_endpoint(error);
    if (error || !peer.address().is_v4() || !local.address().is_v4()) return link;
    const auto peerBytes = peer.address().to_v4().to_bytes();
    const auto localBytes = local.address().to_v4().to_bytes();
    // The addresses are copied as bytes and stay in network order, while port() gives the ports in
    // host order.
    std::memcpy(&link.peerAddress, peerBytes.data(), 4);
    std::memcpy(&link.localAddress, localBytes.data(), 4);
    link.peerPort = peer.port();
    link.localPort = local.port();
    return link;
}

}  // namespace

std::shared_ptr<DataHubSessionRecord> ServerContext::p_Admit(const std::shared_ptr<void>& io, void* socket) {
    auto record = std::make_shared<DataHubSessionRecord>();
    // The header keeps Asio types out by passing void pointers. The casts are unchecked: io must
    // be an asio::io_context and socket a SessionSocket.
    record->io = std::static_pointer_cast<asio::io_context>(io);
    record->link = LinkOf(*static_cast<SessionSocket*>(socket));
    std::vector<std::shared_ptr<DataHubSessionRecord>> live;
    for (const auto& session : impl_->sessions)
        if (!session->givenUp) live.push_back(session);
    if (static_cast<int>(live.size()) >= options_.connectionLimit) {
        // Every connection is local, so an address tells no client from another: a program
        // holding every slot with connections that say nothing would keep every page from the
        // vitals, and closing the oldest idle one only made such a program, opening a new one
        // for each closed, close the newcomer's too. So the program at the other end counts:
        // of the programs with an idle connection, the one holding the most gives up its
        // longest idle one; with none idle anywhere the newcomer is turned away.
        live.push_back(record);
        // The newcomer is already in live, so its own program is charged for it too. Owners are
        // looked up in one batch, and only for records not asked before; owners[i] belongs to
        // asking[i].
        std::vector<LoopbackConnection> unknown;
        std::vector<DataHubSessionRecord*> asking;
        for (const auto& session : live)
            if (!session->ownerKnown) {
                unknown.push_back(session->link);
                asking.push_back(session.get());
            }
        const std::vector<std::string> owners = LoopbackPeerOwners(unknown);
        for (size_t i = 0; i < asking.size(); ++i) {
            asking[i]->owner = owners[i];
            asking[i]->ownerKnown = true;
        }
        std::map<std::string, int> held;
        for (const auto& session : live) ++held[session->owner];
        std::shared_ptr<DataHubSessionRecord> victim;
        int most = 0;
        // With a limit of 4, say program A holds three idle connections and B one, and B opens
        // another. The counts are A 3 and B 2; A's oldest sets most to 3, and no later session
        // exceeds that, so A's oldest goes. The newcomer itself is never picked.
        for (const auto& session : live) {  // oldest first: among equals, the longest idle goes
            if (session == record || !session->idle || held[session->owner] <= most) continue;
            most = held[session->owner];
            victim = session;
        }
        if (!victim) return nullptr;
        victim->givenUp = true;
        // The victim's stream belongs to its own thread, so the close is posted there. If that
        // thread has not reached io.run() yet, the post waits in the queue, and cut is set by the
        // time it runs.
        if (auto other = victim->io.lock())
            asio::post(*other, [victim] {
                if (victim->cut) victim->cut();
            });
    }
    impl_->sessions.push_back(record);
    ++open_;
    return record;
}

namespace {

// One connection: handshake, the header, the answer, the close; each part within its time.
void HandleDataHubSession(const std::string& path, asio::ssl::context& tls, asio::io_context& io,
                          SessionSocket socket, SerialPortDevice& device, const DataHubServerOptions& options,
                          DataHubSessionRecord& record) {
    // The handlers below capture these locals by reference. That holds because they run only
    // inside io.run() further down, before the function returns.
    asio::ssl::stream<SessionSocket> stream(std::move(socket), tls);
    asio::steady_timer deadline(io);
    std::string failure;
    bool timedOut = false;
    std::string header, answer;
    // Keeps the first failure. A timeout closes the socket, so the pending operation ends with an
    // error that would read as an abort; timedOut replaces that text. Cancelling the timer lets
    // io.run() run out of work.
    const auto fail = [&](const char* step, const boost::system::error_code& error) {
        if (failure.empty()) failure = std::string(step) + ": " + (timedOut ? std::string("timed out") : error.message());
        deadline.cancel();
    };
    const auto arm = [&](std::chrono::milliseconds limit) {
        // Setting a new expiry cancels the earlier wait, whose handler then gets an error and
        // returns without closing anything.
        deadline.expires_after(limit);
        deadline.async_wait([&](const boost::system::error_code& error) {
            if (error) return;
            timedOut = true;
            boost::system::error_code ignored;
            stream.lowest_layer().close(ignored);
        });
    };
    record.cut = [&] {
        if (failure.empty()) failure = "closed while idle, for a newer connection";
        deadline.cancel();
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
    };
    // One limit covers handshake and header together: with 5000 ms, a handshake of 4 seconds
    // leaves 1 second for the header.
    arm(options.headerTime);
    stream.async_handshake(asio::ssl::stream_base::server, [&](const boost::system::error_code& error) {
        if (error) return fail("handshake", error);
        // If the blank line has not come within headerLimit bytes, the read ends with an error
        // instead of growing the buffer.
        asio::async_read_until(
            stream, asio::dynamic_buffer(header, options.headerLimit), "\r\n\r\n",
            [&](const boost::system::error_code& error, size_t length) {
                if (error) return fail("read_until", error);
                // The read may bring in bytes past the blank line; length ends just after it, so
                // the rest is dropped before parsing.
                header.resize(length);
                // From here until the answer is written, p_Admit does not choose this connection
                // as a victim.
                record.idle = false;
                const DataHubRequest request = ParseDataHubRequest(header);
                // An exception leaving this handler would pass through io.run() and out of the
                // detached thread, which ends the process.
                try {
                    answer = DataHubAnswer(request, path, DataHubOriginAllowed(request.origin),
                                           [&device] { return DocumentText(device); });
                } catch (const std::exception& e) {
                    if (failure.empty()) failure = std::string("document: ") + e.what();
                    deadline.cancel();
                    return;
                }
                arm(options.answerTime);
                // asio::buffer does not copy, so answer lives outside the handlers and must stay
                // unchanged until the write completes.
                asio::async_write(stream, asio::buffer(answer), [&](const boost::system::error_code& error, size_t) {
                    if (error) return fail("write", error);
                    record.idle = true;
                    stream.async_shutdown([&](const boost::system::error_code& error) {
                        // A client that closes without its own close notify has still had the answer.
                        if (error && error != asio::error::eof && error != asio::ssl::error::stream_truncated)
                            return fail("shutdown", error);
                        deadline.cancel();
                    });
                });
            });
    });
    // Returns when neither an operation nor the timer is pending, or when Stop stops the context.
    // Each way the chain ends therefore cancels the timer, or the thread would linger until the
    // deadline.
    io.run();
    // Cleared before the locals it refers to go out of scope.
    record.cut = nullptr;
    if (!failure.empty())
        zumiLog((ZumiFormat("DataHub HTTPS Server: Session error: %1%") % failure).str(), 0);
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
}

}  // namespace

void ServerContext::p_Session(std::shared_ptr<void> io, std::shared_ptr<void> socket,
                              std::shared_ptr<DataHubSessionRecord> record) {
    {
        auto context = std::static_pointer_cast<asio::io_context>(io);
        auto held = std::static_pointer_cast<SessionSocket>(socket);
        io.reset();
        socket.reset();
        HandleDataHubSession(path_, impl_->tls, *context, std::move(*held), device_, options_, *record);
    }
    // The thread's OpenSSL state (its error queue holds a failed handshake's errors) goes now,
    // not in the thread's exit after Stop has returned and the process may be ending.
    OPENSSL_thread_stop();
    // Last: Stop may destroy this object as soon as the count reaches zero.
    std::lock_guard<std::mutex> g(impl_->sessionsLock);
    std::erase(impl_->sessions, record);
    --open_;
    impl_->sessionsDone.notify_all();
}

void ServerContext::Stop() {
    if (!serverThread_.joinable()) return;
    // Set before the post, so an accept that completes meanwhile neither admits a connection nor
    // queues another accept.
    running_ = false;
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->io.stop();
    });
    // Joined before the sessions are walked: with the server thread gone, no record can be added
    // after the loop below.
    serverThread_.join();
    std::unique_lock<std::mutex> g(impl_->sessionsLock);
    // stop() stays in force until a restart, so a session that has not yet reached io.run()
    // returns from it at once. A handler already running, such as one building a document,
    // finishes first.
    for (auto& record : impl_->sessions)
        if (auto session = record->io.lock()) session->stop();
    // The wait releases the sessions lock, which each p_Session needs to take itself off the list.
    impl_->sessionsDone.wait(g, [this] { return open_ == 0; });
}

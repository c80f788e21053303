#include "datahub/ServerContext.h"

#include <json/writer.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "datahub/SerialPortDevice.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using SessionSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

std::mutex g_originLock;
DataHubOriginSource g_originSource;

std::mutex g_slotLock;
std::shared_ptr<ServerContext> g_slot;

std::string HttpLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HttpBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string HttpTrim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && HttpBlank(text[begin])) ++begin;
    while (end > begin && HttpBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> HttpWords(const std::string& text, bool commas) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (HttpBlank(c) || (commas && (c == ',' || c == ';'))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string Cors(const DataHubRequest& request, bool allowed, bool full) {
    if (!allowed) return {};
    std::string headers = "Access-Control-Allow-Origin: " + request.origin + "\r\nVary: Origin\r\n";
    if (full) headers += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n";
    return headers;
}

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

std::string DataHubOrigin(const std::string& url) {
    const size_t mark = url.find("://");
    if (mark == std::string::npos) return {};
    const std::string scheme = HttpLower(url.substr(0, mark));
    if (scheme != "http" && scheme != "https") return {};
    const size_t begin = mark + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    std::string authority = HttpLower(url.substr(begin, end - begin));
    if (authority.empty() || authority.find('@') != std::string::npos) return {};
    for (char c : authority)
        if (HttpBlank(c) || c == '\\') return {};
    std::string host = authority, port;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        for (char c : port)
            if (c < '0' || c > '9') return {};
        port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
        if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) return {};
    }
    if (host.empty()) return {};
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool DataHubOriginAllowed(const std::string& origin) {
    // An Origin field is exactly scheme, host and port: anything more is no origin.
    const size_t mark = origin.find("://");
    if (mark == std::string::npos || origin.find_first_of("/?#", mark + 3) != std::string::npos) return false;
    const std::string asked = DataHubOrigin(origin);
    if (asked.empty()) return false;
    std::vector<std::string> allowed;
    {
        std::lock_guard<std::mutex> g(g_originLock);
        if (g_originSource) allowed = g_originSource();
    }
    std::string named;
    if (ReadClientRegistryStringSilently("DataHubAllowedOrigins", named))
        for (auto& word : HttpWords(named, true)) allowed.push_back(word);
    for (const std::string& entry : allowed)
        if (DataHubOrigin(entry) == asked) return true;
    return false;
}

DataHubRequest ParseDataHubRequest(const std::string& header) {
    DataHubRequest request;
    const size_t lineEnd = header.find('\n');
    const std::vector<std::string> words = HttpWords(header.substr(0, lineEnd), false);
    if (words.size() > 0) request.method = words[0];
    if (words.size() > 1) request.target = words[1];
    if (words.size() > 2) request.version = words[2];
    int origins = 0;
    for (size_t at = lineEnd; at != std::string::npos && at < header.size();) {
        const size_t begin = at + 1;
        at = header.find('\n', begin);
        const std::string line = header.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || HttpLower(line.substr(0, colon)) != "origin") continue;
        request.origin = HttpTrim(line.substr(colon + 1));
        ++origins;
    }
    // Two Origin fields name no one origin.
    if (origins > 1) request.origin.clear();
    return request;
}

std::string DataHubAnswer(const DataHubRequest& request, const std::string& path, bool originAllowed,
                          const std::function<std::string()>& document) {
    if (request.method == "GET" && request.target == path && request.version.rfind("HTTP/1.1", 0) == 0) {
        const std::string body = document();
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + Cors(request, originAllowed, true) +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (request.method == "OPTIONS")
        return "HTTP/1.1 204 No Content\r\n" + Cors(request, originAllowed, true) + "Content-Length: 0\r\n\r\n";
    return "HTTP/1.1 404 Not Found\r\n" + Cors(request, originAllowed, false) + "Content-Length: 0\r\n\r\n";
}

struct ServerContext::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tlsv12_server};
    tcp::acceptor acceptor{io};
    std::mutex sessionsLock;
    std::condition_variable sessionsDone;
    std::vector<std::weak_ptr<asio::io_context>> sessions;
};

ServerContext::ServerContext(SerialPortDevice& device, DataHubServerOptions options)
    : device_(device), options_(options), impl_(std::make_unique<Impl>()) {}

ServerContext::~ServerContext() { Stop(); }

std::shared_ptr<ServerContext> ServerContext::Create(const std::string& certificateChainFile,
                                                     const std::string& privateKeyFile, const std::string& path,
                                                     SerialPortDevice& device, DataHubServerOptions options) {
    std::shared_ptr<ServerContext> server(new ServerContext(device, options));
    server->path_ = path;
    Impl& impl = *server->impl_;
    SSL_CTX* native = impl.tls.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    boost::system::error_code error;
    impl.tls.use_certificate_chain_file(certificateChainFile, error);
    if (!error) impl.tls.use_private_key_file(privateKeyFile, asio::ssl::context::pem, error);
    if (!error && SSL_CTX_check_private_key(native) != 1)
        error = boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    if (error) {
        zumiLog((ZumiFormat("DataHub HTTPS Server: Failed to load SSL certificate or key: %1%") % error.message()).str(), 0);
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
    server->port_ = impl.acceptor.local_endpoint(error).port();
    server->running_ = true;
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
        const int value = std::atoi(port.c_str());
        if (value > 0 && value < 65536)
            options.port = value;
        else
            zumiLog("DataHub HTTPS Server: the install value DataHubPort names no port; 4433 is used", 1);
    }
    auto server = Create(certificateChainFile, privateKeyFile, path, SerialPortDevice::Instance(), options);
    if (!server) return;
    std::lock_guard<std::mutex> g(g_slotLock);
    g_slot = std::move(server);
}

void ServerContext::Shutdown() {
    std::shared_ptr<ServerContext> server;
    {
        std::lock_guard<std::mutex> g(g_slotLock);
        server = std::move(g_slot);
    }
    if (server) server->Stop();
    SerialPortDevice::Instance().Stop();
}

void ServerContext::Run() {
    zumiLog((ZumiFormat("DataHub HTTPS Server: Running on https://localhost:%1%%2%") % port_ % path_).str(), 2);
    if (options_.startSerial) {
        device_.EnumerateSerialPorts();
        device_.StartScanning();
        device_.StartWatchingPorts();
    }
    p_Accept();
    while (running_) {
        try {
            impl_->io.run();
            break;
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % e.what()).str(), 0);
        }
    }
}

void ServerContext::p_Accept() {
    auto io = std::make_shared<asio::io_context>();
    impl_->acceptor.async_accept(*io, [this, io](const boost::system::error_code& error, SessionSocket socket) {
        if (!running_) return;
        if (error) {
            zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % error.message()).str(), 0);
        } else if (open_ >= options_.connectionLimit) {
            zumiLog("DataHub HTTPS Server: too many connections at once, one closed", 1);
            boost::system::error_code ignored;
            socket.close(ignored);
        } else {
            ++open_;
            {
                std::lock_guard<std::mutex> g(impl_->sessionsLock);
                std::erase_if(impl_->sessions, [](const std::weak_ptr<asio::io_context>& s) { return s.expired(); });
                impl_->sessions.push_back(io);
            }
            try {
                auto held = std::make_shared<SessionSocket>(std::move(socket));
                std::thread([this, io, held] { p_Session(io, held); }).detach();
            } catch (const std::exception& e) {
                zumiLog((ZumiFormat("DataHub HTTPS Server: Accept error: %1%") % e.what()).str(), 0);
                std::lock_guard<std::mutex> g(impl_->sessionsLock);
                --open_;
                impl_->sessionsDone.notify_all();
            }
        }
        p_Accept();
    });
}

namespace {

// One connection: handshake, the header, the answer, the close; each part within its time.
void HandleDataHubSession(const std::string& path, asio::ssl::context& tls, asio::io_context& io,
                          SessionSocket socket, SerialPortDevice& device, const DataHubServerOptions& options) {
    asio::ssl::stream<SessionSocket> stream(std::move(socket), tls);
    asio::steady_timer deadline(io);
    std::string failure;
    bool timedOut = false;
    std::string header, answer;
    const auto fail = [&](const char* step, const boost::system::error_code& error) {
        if (failure.empty()) failure = std::string(step) + ": " + (timedOut ? std::string("timed out") : error.message());
        deadline.cancel();
    };
    const auto arm = [&](std::chrono::milliseconds limit) {
        deadline.expires_after(limit);
        deadline.async_wait([&](const boost::system::error_code& error) {
            if (error) return;
            timedOut = true;
            boost::system::error_code ignored;
            stream.lowest_layer().close(ignored);
        });
    };
    arm(options.headerTime);
    stream.async_handshake(asio::ssl::stream_base::server, [&](const boost::system::error_code& error) {
        if (error) return fail("handshake", error);
        asio::async_read_until(
            stream, asio::dynamic_buffer(header, options.headerLimit), "\r\n\r\n",
            [&](const boost::system::error_code& error, size_t length) {
                if (error) return fail("read_until", error);
                header.resize(length);
                const DataHubRequest request = ParseDataHubRequest(header);
                try {
                    answer = DataHubAnswer(request, path, DataHubOriginAllowed(request.origin),
                                           [&device] { return DocumentText(device); });
                } catch (const std::exception& e) {
                    if (failure.empty()) failure = std::string("document: ") + e.what();
                    deadline.cancel();
                    return;
                }
                arm(options.answerTime);
                asio::async_write(stream, asio::buffer(answer), [&](const boost::system::error_code& error, size_t) {
                    if (error) return fail("write", error);
                    stream.async_shutdown([&](const boost::system::error_code& error) {
                        // A client that closes without its own close notify has still had the answer.
                        if (error && error != asio::error::eof && error != asio::ssl::error::stream_truncated)
                            return fail("shutdown", error);
                        deadline.cancel();
                    });
                });
            });
    });
    io.run();
    if (!failure.empty())
        zumiLog((ZumiFormat("DataHub HTTPS Server: Session error: %1%") % failure).str(), 0);
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
}

}  // namespace

void ServerContext::p_Session(std::shared_ptr<void> io, std::shared_ptr<void> socket) {
    {
        auto context = std::static_pointer_cast<asio::io_context>(io);
        auto held = std::static_pointer_cast<SessionSocket>(socket);
        io.reset();
        socket.reset();
        HandleDataHubSession(path_, impl_->tls, *context, std::move(*held), device_, options_);
    }
    // Last: Stop may destroy this object as soon as the count reaches zero.
    std::lock_guard<std::mutex> g(impl_->sessionsLock);
    --open_;
    impl_->sessionsDone.notify_all();
}

void ServerContext::Stop() {
    if (!serverThread_.joinable()) return;
    running_ = false;
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->io.stop();
    });
    serverThread_.join();
    std::unique_lock<std::mutex> g(impl_->sessionsLock);
    for (auto& weak : impl_->sessions)
        if (auto session = weak.lock()) session->stop();
    impl_->sessionsDone.wait(g, [this] { return open_ == 0; });
}

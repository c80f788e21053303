#pragma once
// A gloox connection whose socket libcurl opens in connect-only mode: libcurl does the TLS
// (with its certificate and host checks), the system proxy and the proxy's credentials,
// and gloox's BOSH connection speaks HTTP over it.
#include <curl/curl.h>
#include <gloox/connectiondatahandler.h>
#include <gloox/connectionbase.h>
#include <gloox/logsink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/InboundStanzaGuard.h"

namespace XMPP {

class ConnectionCURL : public gloox::ConnectionBase {
public:
    static constexpr int kBufferSize = 160384;
    static constexpr int kSocketTimeoutMs = 3000;
    static constexpr long kCurlTimeoutMs = 5000;
    static constexpr size_t kMaxServerText = 1023;

    // What every connection of one transport shares: the certificate authorities, the live
    // sockets (the receiver waits on them) and whether a server broke the stream's bounds.
    class Group {
    public:
        // connectAddress: where to connect instead of the server's name, which libcurl still
        // checks the certificate against (empty: the name itself).
        explicit Group(std::string caBundle, std::string connectAddress = std::string())
            : caBundle_(std::move(caBundle)), connectAddress_(std::move(connectAddress)) {}
        const std::string& CaBundle() const { return caBundle_; }
        const std::string& ConnectAddress() const { return connectAddress_; }
        std::vector<int> Sockets() const;
        // A server sent a stanza beyond the bounds: the session drops the stream.
        bool BoundsExceeded() const;
        // Bytes received by all its connections: BOSH answers that carry no stanza are signs
        // of life too.
        int64_t Received() const;
        // An attempt the web proxy refused for want of credentials: how many answers of the
        // user the proxy credentials store had kept when it began (ProxyCredentialsAnswers).
        // None: no attempt was refused so.
        std::optional<uint64_t> ProxyRefusal() const;

    private:
        friend class ConnectionCURL;
        void Add(int socket);
        void Remove(int socket);
        void SetBoundsExceeded();
        void AddReceived(size_t count);
        void SetProxyRefusal(uint64_t answersBefore);

        const std::string caBundle_;
        const std::string connectAddress_;
        mutable std::mutex lock_;
        std::set<int> sockets_;
        bool boundsExceeded_ = false;
        int64_t received_ = 0;
        std::optional<uint64_t> proxyRefusal_;
    };

    // A server text longer than kMaxServerText is not taken (the server stays empty).
    ConnectionCURL(gloox::ConnectionDataHandler* handler, const gloox::LogSink& logSink, const std::string& server,
                   int port, std::shared_ptr<Group> group);
    ~ConnectionCURL() override;
    ConnectionCURL(const ConnectionCURL&) = delete;
    ConnectionCURL& operator=(const ConnectionCURL&) = delete;

    gloox::ConnectionError connect() override;
    // Time-out in microseconds, -1 without limit.
    gloox::ConnectionError recv(int timeout = -1) override;
    // A send that would block waits for the socket, at most kSocketTimeoutMs in all.
    bool send(const std::string& data) override;
    gloox::ConnectionError receive() override;
    void disconnect() override;
    void cleanup() override;
    int localPort() const override;
    const std::string localInterface() const override;
    void getStatistics(long int& totalIn, long int& totalOut) override;
    gloox::ConnectionBase* newInstance() const override;

    // The connected socket, -1 when none.
    int socket() const;
    // The URL libcurl connects to: "https://" and the server, with the port unless it is 443.
    std::string Url() const;

private:
    // Closes and forgets the handle; the caller holds lock_.
    void CloseHandleLocked();
    // Hands received bytes on, unless they break the stream's bounds. False when they did.
    bool Deliver(size_t count);
    void Lost(gloox::ConnectionError reason);

    const gloox::LogSink& log_;
    std::shared_ptr<Group> group_;
    std::vector<char> buffer_;
    int socket_ = -1;
    long received_ = 0;
    long sent_ = 0;
    std::atomic<bool> cancelled_{true};
    CURL* curl_ = nullptr;
    // A BOSH answer reduced by the guard would no longer match its Content-Length: such an
    // answer closes the connection instead.
    InboundStanzaGuard guard_;
    mutable std::recursive_mutex lock_;
};

}  // namespace XMPP

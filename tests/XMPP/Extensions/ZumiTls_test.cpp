// The stream's TLS against an OpenSSL server in memory: what the client may still send once the
// server has ended the session.
#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "support/TestFolders.h"
#include "support/TestPki.h"

namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

std::string Drain(BIO* bio) {
    std::string out;
    char buffer[4096];
    for (int n; (n = BIO_read(bio, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
}

// A TLS server on memory buffers, with a certificate of the test CA for "localhost".
class MemoryServer {
public:
    explicit MemoryServer(const zumitest::TestPki& pki) {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        Owned<BIO, BIO_free_all> cert(BIO_new_mem_buf(pki.certificatePem.data(), -1));
        Owned<BIO, BIO_free_all> key(BIO_new_mem_buf(pki.keyPem.data(), -1));
        Owned<X509, X509_free> x509(PEM_read_bio_X509(cert.get(), nullptr, nullptr, nullptr));
        Owned<EVP_PKEY, EVP_PKEY_free> pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
        SSL_CTX_use_certificate(context_.get(), x509.get());
        SSL_CTX_use_PrivateKey(context_.get(), pkey.get());
        ssl_.reset(SSL_new(context_.get()));
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in_, -1);
        SSL_set_bio(ssl_.get(), in_, out_);
        SSL_set_accept_state(ssl_.get());
    }

    // Takes the client's records; returns the server's answer records.
    std::string Feed(const std::string& records) {
        BIO_write(in_, records.data(), static_cast<int>(records.size()));
        if (!SSL_is_init_finished(ssl_.get())) SSL_do_handshake(ssl_.get());
        char buffer[4096];
        for (int n; (n = SSL_read(ssl_.get(), buffer, sizeof buffer)) > 0;) plain_.append(buffer, static_cast<size_t>(n));
        return Drain(out_);
    }
    std::string Seal(const std::string& plain) {
        SSL_write(ssl_.get(), plain.data(), static_cast<int>(plain.size()));
        return Drain(out_);
    }
    std::string CloseNotify() {
        SSL_shutdown(ssl_.get());
        return Drain(out_);
    }
    bool Ready() const { return SSL_is_init_finished(ssl_.get()); }
    std::string TakePlain() { return std::exchange(plain_, std::string()); }

private:
    Owned<SSL_CTX, SSL_CTX_free> context_;
    Owned<SSL, SSL_free> ssl_;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
    std::string plain_;
};

// Stands for gloox's client: records go to the server's buffer; a stanza that arrives is
// answered at once, from inside the decryption, as a roster push is.
struct Client : gloox::TLSHandler {
    void handleEncryptedData(const gloox::TLSBase*, const std::string& data) override { sent += data; }
    void handleDecryptedData(const gloox::TLSBase*, const std::string& data) override {
        received += data;
        if (tls) tls->encrypt("<iq type='result' id='push-1'/>");
    }
    void handleHandshakeResult(const gloox::TLSBase*, bool ok, gloox::CertInfo& info) override {
        handshake = ok ? 1 : -1;
        status = info.status;
    }
    gloox::TLSBase* tls = nullptr;
    std::string sent, received;
    int handshake = 0;
    int status = -1;
};

TEST(ZumiTls, AStanzaAnsweredInTheReadThatEndsTheSessionSendsNothingAfterTheServersClose) {
    const zumitest::TestPki pki = zumitest::MakeTestPki({"DNS:localhost"});
    const std::string ca = zumitest::WriteTempFile(pki.caPem);
    const struct {
        const char* what;
        bool closed;  // the server's close_notify comes in the same read as the stanza
    } rows[] = {{"an open session answers", false}, {"a closed session drops the answer", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryServer server(pki);
        Client client;
        XMPP::ZumiTls tls(&client, "localhost");
        client.tls = &tls;
        tls.setCACerts({ca});
        ASSERT_TRUE(tls.init());
        ASSERT_TRUE(tls.handshake());
        for (int round = 0; round < 10 && client.handshake == 0; ++round)
            tls.decrypt(server.Feed(std::exchange(client.sent, std::string())));
        ASSERT_EQ(client.handshake, 1);
        ASSERT_EQ(client.status, gloox::CertOk);
        // The client's last handshake records; the server's answer (session tickets) goes first.
        std::string records = server.Feed(std::exchange(client.sent, std::string()));
        ASSERT_TRUE(server.Ready());
        server.TakePlain();

        const std::string push = "<iq type='set' id='push-1'><query xmlns='jabber:iq:roster'/></iq>";
        const std::string end = "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                                "</stream:stream>";
        records += server.Seal(push + end);
        if (row.closed) records += server.CloseNotify();
        tls.decrypt(records);
        // Every stanza before the close is read, whatever comes after.
        EXPECT_EQ(client.received, push + end);
        if (!row.closed) {
            server.Feed(std::exchange(client.sent, std::string()));
            EXPECT_EQ(server.TakePlain(), "<iq type='result' id='push-1'/>");
            continue;
        }
        // The server reads nothing more: a write would only fail on its closed socket.
        EXPECT_EQ(client.sent, "");
        EXPECT_FALSE(tls.encrypt("</stream:stream>"));
        EXPECT_EQ(client.sent, "");
    }
    std::remove(ca.c_str());
}

}  // namespace

#pragma once
// The TLS of an XMPP stream (STARTTLS on TCP) over OpenSSL, for gloox's clients in place of
// gloox's own: gloox 1.0.24's GnuTLS client never frees its credentials, so every connection
// used to keep a copy of the trust list for good.
//
// The authorities are only those given (a PEM bundle file each); one OpenSSL context per set
// of bundles is shared by every connection of the process, so a reconnect allocates only its
// session, which goes with cleanup() or the object. The certificate is checked against the
// authorities, its validity dates and the server name given at construction (subject
// alternative names, one-label wildcards; an IP address literal against the IP addresses):
// every finding is a bit of CertInfo::status, and the client's connection listener decides
// (gloox's onTLSConnect). TLS 1.2 at least; no channel binding is offered.
//
//   auto* tls = new XMPP::ZumiTls(client, domain);
//   tls->setCACerts({caBundle});
//   client->setEncryptionImpl(tls);   // the client owns it
//   client->setTls(gloox::TLSRequired);
#include <gloox/tlsbase.h>

#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace XMPP {

class ZumiTls : public gloox::TLSBase {
public:
    ZumiTls(gloox::TLSHandler* handler, const std::string& server);
    ~ZumiTls() override;
    ZumiTls(const ZumiTls&) = delete;
    ZumiTls& operator=(const ZumiTls&) = delete;

    // The key and certificate of a client certificate are not supported (and not needed).
    bool init(const std::string& clientKey = gloox::EmptyString, const std::string& clientCerts = gloox::EmptyString,
              const gloox::StringList& cacerts = gloox::StringList()) override;
    bool encrypt(const std::string& data) override;
    int decrypt(const std::string& data) override;
    void cleanup() override;
    bool handshake() override;
    void setCACerts(const gloox::StringList& cacerts) override;
    void setClientCert(const std::string& clientKey, const std::string& clientCerts) override;

private:
    // Keeps a session from being freed while an operation of this object is on the stack (a
    // handler called from inside may close the connection).
    struct Busy;
    static int OnVerify(int ok, X509_STORE_CTX* store);
    bool StartSession();
    void FreeSession();
    // Advances the handshake with what arrived; returns false when it failed.
    bool Handshake();
    // Reads every record available and hands the plain text to the handler.
    void ReadRecords();
    void WritePending();
    void Flush();
    void FillCertInfo();
    bool Usable() const { return ssl_ && !closePending_; }

    std::recursive_mutex lock_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
    int busy_ = 0;
    bool closePending_ = false;
    // The server's close_notify has been read: it reads nothing more, so nothing more is sent.
    bool peerClosed_ = false;
    bool handshakeDone_ = false;
    int verifyStatus_ = 0;  // CertStatus bits found while the chain was verified
    std::string pendingPlain_;  // written before the handshake ended
};

}  // namespace XMPP

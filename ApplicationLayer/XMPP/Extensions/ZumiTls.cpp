/*
 * Runs a TLS client session for gloox over two OpenSSL memory BIOs, so no socket is touched here:
 * received bytes enter through decrypt(), and records to send leave through the handler.
 * handshake() builds the session, decrypt() drives it to completion and then reads, and encrypt()
 * queues plain text that goes out once the handshake is done. Certificate findings do not stop the
 * handshake; they are gathered and reported with its result. Handler calls may re-enter the
 * object, so the lock is recursive and cleanup() delays freeing until the outermost operation
 * returns. Sessions share contexts through a locked cache.
 */
#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

// One context for the set of bundles in use; a new set (another file, or the same file
// changed) replaces it. Sessions keep their own reference to the context they were made from.
struct TlsContextCache {
    std::mutex lock;
    std::string key;
    SSL_CTX* context = nullptr;
    ~TlsContextCache() { SSL_CTX_free(context); }
};

TlsContextCache& TlsContexts() {
    static TlsContextCache cache;
    return cache;
}

// Path, modification time and size of each bundle in list order, so reordering the list also makes
// a new key. A file that stat() cannot examine adds its path alone, and the key changes once it
// appears.
std::string TlsBundleKey(const gloox::StringList& bundles) {
    std::string key;
    for (const std::string& path : bundles) {
        struct stat info {};
        key += path;
        if (::stat(path.c_str(), &info) == 0)
            key += (ZumiFormat("|%1%.%2%|%3%") % info.st_mtim.tv_sec % info.st_mtim.tv_nsec % info.st_size).str();
        key += '\n';
    }
    return key;
}

// Takes the oldest queued error and drops the rest, so call it once per failure and after
// SSL_get_error() has looked at the queue.
std::string TlsErrorText() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "no detail";
    char text[256] = "";
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// A new reference to the shared context for `bundles` (null when OpenSSL has none to give).
SSL_CTX* TlsContextFor(const gloox::StringList& bundles) {
    TlsContextCache& cache = TlsContexts();
    const std::string key = TlsBundleKey(bundles);
    std::lock_guard<std::mutex> g(cache.lock);
    if (!cache.context || cache.key != key) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context) {
            zumiLog("XMPP TLS: no OpenSSL context: " + TlsErrorText(), 0);
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
        // Only the authorities given: never OpenSSL's default paths.
        for (const std::string& path : bundles)
            if (SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) != 1)
                zumiLog((ZumiFormat("XMPP TLS: the authorities of %1% could not be read: %2%") % path % TlsErrorText())
                            .str(),
                        0);
        SSL_CTX_free(cache.context);
        cache.context = context;
        cache.key = key;
    }
    // Taken under the cache lock, since another thread could otherwise replace and free the
    // context before the caller holds it. The caller must release it with SSL_CTX_free().
    SSL_CTX_up_ref(cache.context);
    return cache.context;
}

// gloox's values are bit flags with CertOk as zero, so several findings can be OR-ed together. An
// expired certificate from an unknown signer ends as CertExpired | CertSignerUnknown |
// CertInvalid.
int TlsStatusOf(int error) {
    switch (error) {
        case X509_V_OK: return gloox::CertOk;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return gloox::CertWrongPeer;
        case X509_V_ERR_CERT_HAS_EXPIRED: return gloox::CertExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID: return gloox::CertNotActive;
        case X509_V_ERR_CERT_REVOKED: return gloox::CertRevoked;
        case X509_V_ERR_INVALID_CA: return gloox::CertSignerNotCa | gloox::CertInvalid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return gloox::CertSignerUnknown | gloox::CertInvalid;
        default: return gloox::CertInvalid;
    }
}

// RFC 4514 text of a name, as the listeners read CertInfo's issuer and server.
std::string TlsNameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return std::string();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

int TlsUnixTime(const ASN1_TIME* time) {
    struct tm t {};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1) return 0;
    // timegm() reads the fields as UTC, which is what ASN1_TIME_to_tm() yields; mktime() would
    // shift them by the local zone.
    return static_cast<int>(timegm(&t));
}

bool TlsIsAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Counts the operations on the stack. A handler called from decrypt() may call encrypt(), taking
// busy_ from 1 to 2 and back; only the drop to 0 carries out a pending close, so cleanup() from a
// handler does not free ssl_ under its caller. Create it after the lock guard, so that it is
// destroyed while the lock is still held.
struct ZumiTls::Busy {
    explicit Busy(ZumiTls& tls) : tls_(tls) { ++tls_.busy_; }
    ~Busy() {
        if (--tls_.busy_ == 0 && tls_.closePending_) tls_.FreeSession();
    }
    ZumiTls& tls_;
};

ZumiTls::ZumiTls(gloox::TLSHandler* handler, const std::string& server) : gloox::TLSBase(handler, server) {}

ZumiTls::~ZumiTls() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    m_handler = nullptr;
    FreeSession();
}

bool ZumiTls::init(const std::string&, const std::string&, const gloox::StringList& cacerts) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // An empty list keeps the authorities set before, whereas setCACerts() replaces them even with
    // an empty one. Either takes effect at the next handshake().
    if (!cacerts.empty()) m_cacerts = cacerts;
    m_valid = true;
    return true;
}

void ZumiTls::setCACerts(const gloox::StringList& cacerts) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    m_cacerts = cacerts;
}

void ZumiTls::setClientCert(const std::string& clientKey, const std::string& clientCerts) {
    m_clientKey = clientKey;
    m_clientCerts = clientCerts;
    if (!clientKey.empty() || !clientCerts.empty()) zumiLog("XMPP TLS: client certificates are not supported", 1);
}

// OpenSSL calls this during chain verification, and the object is found through the app data set
// in StartSession(). Returning 1 lets the handshake succeed even with a bad certificate, so a
// listener must look at the CertInfo status and not just at the success flag.
int ZumiTls::OnVerify(int ok, X509_STORE_CTX* store) {
    // Every finding is kept and the handshake goes on: the connection listener decides.
    if (!ok) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* self = ssl ? static_cast<ZumiTls*>(SSL_get_app_data(ssl)) : nullptr)
            self->verifyStatus_ |= TlsStatusOf(X509_STORE_CTX_get_error(store));
    }
    return 1;
}

bool ZumiTls::StartSession() {
    FreeSession();
    SSL_CTX* context = TlsContextFor(m_cacerts);
    if (!context) return false;
    ssl_ = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    if (!ssl_) return false;
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!in_ || !out_) {
        // Until SSL_set_bio() the BIOs belong to this function, so they are freed by hand;
        // afterwards SSL_free() releases them.
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        FreeSession();
        return false;
    }
    BIO_set_mem_eof_return(in_, -1);  // an empty input means "wait for more", not the end
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_app_data(ssl_, this);
    SSL_set_connect_state(ssl_);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, &ZumiTls::OnVerify);
    bool named;
    // An address is matched against the certificate's IP entries and no server name is sent, as
    // SNI carries host names only. A host name is both checked and sent.
    if (TlsIsAddress(m_server)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), m_server.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl_, m_server.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_, m_server.c_str()) == 1;
    }
    if (!named) {
        zumiLog((ZumiFormat("XMPP TLS: the server name %1% cannot be checked") % m_server).str(), 0);
        FreeSession();
        return false;
    }
    verifyStatus_ = 0;
    handshakeDone_ = false;
    closePending_ = false;
    peerClosed_ = false;
    m_certInfo = gloox::CertInfo();
    return true;
}

void ZumiTls::FreeSession() {
    if (ssl_) SSL_free(ssl_);  // frees both memory BIOs
    ssl_ = nullptr;
    in_ = out_ = nullptr;
    closePending_ = false;
    peerClosed_ = false;
    handshakeDone_ = false;
    m_secure = false;
    // Text queued for one session must not go out on the next.
    pendingPlain_.clear();
}

void ZumiTls::cleanup() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    m_secure = false;
    if (busy_ > 0) {
        closePending_ = true;  // freed once the operation on the stack has returned
        return;
    }
    FreeSession();
}

// True means the handshake is under way, not finished: the outcome reaches the handler, usually
// from a later decrypt() with the server's reply. A session that cannot be built is reported to
// the handler as a failure too.
bool ZumiTls::handshake() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Busy busy(*this);
    if (!StartSession()) {
        if (m_handler) m_handler->handleHandshakeResult(this, false, m_certInfo);
        return false;
    }
    if (!Handshake()) return false;
    if (Usable()) Flush();
    return true;
}

bool ZumiTls::encrypt(const std::string& data) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Busy busy(*this);
    if (!ssl_ || closePending_ || peerClosed_) return false;
    pendingPlain_ += data;
    // Until the handshake ends the text just waits in pendingPlain_, and decrypt() writes it
    // afterwards. True therefore means accepted, not sent.
    if (!handshakeDone_) return true;
    WritePending();
    if (Usable()) Flush();
    return true;
}

int ZumiTls::decrypt(const std::string& data) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Busy busy(*this);
    if (!Usable()) return 0;
    if (!data.empty() && BIO_write(in_, data.data(), static_cast<int>(data.size())) <= 0) return 0;
    if (!handshakeDone_) {
        // When the handshake completes, control falls through to ReadRecords(), because the same
        // input may already hold application records.
        if (!Handshake() || !Usable() || !handshakeDone_) return static_cast<int>(data.size());
    }
    ReadRecords();
    // Reading comes first because it may bring the records a stalled write waits for. The flush
    // after it also sends what OpenSSL produced by itself while reading, such as an alert.
    if (Usable()) WritePending();
    if (Usable()) Flush();
    return static_cast<int>(data.size());
}

bool ZumiTls::Handshake() {
    // SSL_get_error() also looks at this thread's error queue, so a leftover entry could turn a
    // plain wait into a failure. The read and write loops clear it for the same reason.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        handshakeDone_ = true;
        m_secure = true;
        FillCertInfo();
        // The last handshake records leave before the handler hears of success, so whatever it
        // sends in answer follows them.
        Flush();
        if (!Usable()) return true;
        if (m_handler) m_handler->handleHandshakeResult(this, true, m_certInfo);
        return true;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        Flush();
        return true;
    }
    zumiLog((ZumiFormat("XMPP TLS: the handshake with %1% failed: %2%") % m_server % TlsErrorText()).str(), 1);
    Flush();  // the alert, if any
    if (Usable()) {
        FillCertInfo();
        if (m_handler) m_handler->handleHandshakeResult(this, false, m_certInfo);
    }
    return false;
}

// Gathers the plain text of the records at hand before calling the handler once. Text decrypted
// ahead of a close or a broken record is still delivered, which is why the final test asks only
// for ssl_.
void ZumiTls::ReadRecords() {
    std::string plain;
    char buffer[16384];
    while (Usable()) {
        ERR_clear_error();
        const int read = SSL_read(ssl_, buffer, sizeof buffer);
        if (read > 0) {
            plain.append(buffer, static_cast<size_t>(read));
            continue;
        }
        const int error = SSL_get_error(ssl_, read);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The stream's end usually comes in the same read as stanzas before it. An answer to
            // one of them would go to a socket the server has closed, and the failed write would
            // end the connection as an I/O error before the stream error that says why is read
            // (a kick taken for a network loss). A TLS 1.2 peer must drop such writes anyway.
            zumiLog("XMPP TLS: the server closed the TLS session", 2);
            peerClosed_ = true;
            pendingPlain_.clear();
        } else {
            // A broken record: nothing more of this session can be trusted.
            zumiLog((ZumiFormat("XMPP TLS: a record from %1% could not be read: %2%") % m_server % TlsErrorText()).str(),
                    1);
            closePending_ = true;
            m_secure = false;
        }
        break;
    }
    // Handed over outside OpenSSL's calls: the handler may send, or close the connection.
    if (!plain.empty() && m_handler && ssl_) m_handler->handleDecryptedData(this, plain);
}

// Stops when the queue is empty or OpenSSL must wait; unwritten text stays queued for the next
// encrypt() or decrypt().
void ZumiTls::WritePending() {
    while (Usable() && !peerClosed_ && !pendingPlain_.empty()) {
        ERR_clear_error();
        const int written = SSL_write(ssl_, pendingPlain_.data(), static_cast<int>(pendingPlain_.size()));
        if (written > 0) {
            pendingPlain_.erase(0, static_cast<size_t>(written));
            continue;
        }
        const int error = SSL_get_error(ssl_, written);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            zumiLog((ZumiFormat("XMPP TLS: data for %1% could not be encrypted: %2%") % m_server % TlsErrorText()).str(),
                    1);
            closePending_ = true;
            m_secure = false;
        }
        break;  // waits for the peer's records (a key update), then goes on
    }
}

void ZumiTls::Flush() {
    if (!ssl_ || !out_) return;
    // The BIO is emptied into a local before the handler runs, so a nested encrypt() finds only
    // newer records there.
    std::string records;
    char buffer[16384];
    for (int read; (read = BIO_read(out_, buffer, sizeof buffer)) > 0;) records.append(buffer, static_cast<size_t>(read));
    // In order and under the lock: records of two threads never interleave.
    if (!records.empty() && m_handler) m_handler->handleEncryptedData(this, records);
}

void ZumiTls::FillCertInfo() {
    m_certInfo = gloox::CertInfo();
    int status = verifyStatus_;
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer) {
        // A handshake that fails early has no peer certificate; the names and dates then stay at
        // their defaults.
        status |= gloox::CertInvalid;
    } else {
        m_certInfo.issuer = TlsNameText(X509_get_issuer_name(peer));
        m_certInfo.server = TlsNameText(X509_get_subject_name(peer));
        m_certInfo.date_from = TlsUnixTime(X509_get0_notBefore(peer));
        m_certInfo.date_to = TlsUnixTime(X509_get0_notAfter(peer));
        X509_free(peer);
    }
    // What verification ended with counts even when no callback saw it.
    if (handshakeDone_) status |= TlsStatusOf(static_cast<int>(SSL_get_verify_result(ssl_)));
    m_certInfo.status = status;
    m_certInfo.chain = status == gloox::CertOk;
    m_certInfo.protocol = SSL_get_version(ssl_);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_)) {
        m_certInfo.cipher = SSL_CIPHER_get_name(cipher);
        const int digest = SSL_CIPHER_get_digest_nid(cipher);
        // AEAD ciphers authenticate by themselves and have no separate digest, so their NID is
        // undefined.
        m_certInfo.mac = digest == NID_undef ? "AEAD" : OBJ_nid2sn(digest);
    }
    // Constant, since TlsContextFor() turns compression off.
    m_certInfo.compression = "NULL";
}

}  // namespace XMPP

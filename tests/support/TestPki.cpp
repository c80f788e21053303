/*
 * Makes certificates in memory with OpenSSL and hands them out as PEM text. MakeCertificate serves
 * both kinds: without an issuer it builds a self-signed CA, with one a server certificate. TestCa
 * keeps its key and certificate, so it can issue repeatedly. MakeTestPki uses a local TestCa once,
 * so the CA's private key is gone when it returns.
 */
#include "support/TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zumitest {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

namespace {

void Check(bool good, const char* what) {
    if (!good) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension is freed here.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    Check(X509_add_ext(cert, ext, -1) == 1, "add extension");
    X509_EXTENSION_free(ext);
}

Cert MakeCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* commonName,
                     const std::vector<std::string>& names, long notBefore = -3600, long notAfter = 7 * 24 * 3600) {
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clears the sign bit: 0xC5 becomes 0x45. Otherwise DER would need a ninth, zero byte to keep
    // the number positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Offsets are seconds from now, so -3600 starts validity an hour ago, and a negative notAfter
    // gives an already expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Zumi tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so the name entries must be
    // added before this.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" takes the subject's public key and "keyid:always" the issuer's key identifier from
    // this context, so the public key must already be set.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (!issuer) {
        AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
        AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        std::string san;
        for (const auto& n : names) san += (san.empty() ? "" : ",") + n;
        if (!san.empty()) AddExtension(cert.get(), &ctx, NID_subject_alt_name, san);
    }
    // Signing comes last because the signature covers every field above. X509_sign returns the
    // signature's size, hence the test for more than 0.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO
    // is freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

// The PEM text is encoded once and kept, so the reference from CertificatePem stays valid as long
// as the TestCa lives.
struct TestCa::Impl {
    Key key;
    Cert cert;
    std::string pem;
};

TestCa::TestCa(const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->key.reset(EVP_EC_gen("P-256"));
    Check(impl_->key != nullptr, "key generation");
    // The 30 days outlast the 7-day default of issued certificates.
    impl_->cert = MakeCertificate(impl_->key.get(), nullptr, impl_->key.get(), name.c_str(), {}, -3600, 30 * 24 * 3600);
    impl_->pem = Pem(impl_->cert.get());
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TestCa::~TestCa() = default;

const std::string& TestCa::CertificatePem() const { return impl_->pem; }

IssuedCertificate TestCa::Issue(const std::string& commonName, const std::vector<std::string>& names, long notBefore,
                                long notAfter) const {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    Cert cert = MakeCertificate(key.get(), impl_->cert.get(), impl_->key.get(), commonName.c_str(), names, notBefore,
                                notAfter);
    return {Pem(cert.get()), Pem(key.get())};
}

TestPki MakeTestPki(const std::vector<std::string>& names, const std::string& commonName) {
    const TestCa ca;
    IssuedCertificate server = ca.Issue(commonName, names);
    return TestPki{ca.CertificatePem(), std::move(server.certificatePem), std::move(server.keyPem)};
}

std::string WriteTempFile(const std::string& content, const std::string& prefix) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkstemp rewrites the Xs, so it gets a writable, terminated copy of the path.
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    Check(fd >= 0, "temporary CA file");
    // A short write counts as failure. The result is checked only after the close, so a throw
    // leaves no descriptor open.
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    Check(written, "write CA file");
    return buf.data();
}

}  // namespace zumitest

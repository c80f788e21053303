#pragma once
// A throwaway PKI for servers started by tests: an EC P-256 CA and a server certificate
// signed by it. Clients trust the CA file, never by switching verification off.
#include <memory>
#include <string>
#include <vector>

namespace zumitest {

struct TestPki {
    std::string caPem;
    std::string certificatePem;
    std::string keyPem;  // the server certificate's private key
};

// names: subjectAltName entries of the server certificate ("DNS:localhost", "IP:127.0.0.1").
// Throws std::runtime_error when OpenSSL fails.
TestPki MakeTestPki(const std::vector<std::string>& names, const std::string& commonName = "localhost");

struct IssuedCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// A CA that issues server certificates with chosen names and validity (for the tests of what a
// client accepts: wrong names, wildcards, expired certificates, unknown authorities).
class TestCa {
public:
    explicit TestCa(const std::string& name = "Zumi test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& CertificatePem() const;
    // Valid from now + notBefore to now + notAfter (seconds).
    IssuedCertificate Issue(const std::string& commonName, const std::vector<std::string>& names,
                            long notBefore = -3600, long notAfter = 7 * 24 * 3600) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes content to a new file /tmp/<prefix>.XXXXXX (0600) and returns its path.
std::string WriteTempFile(const std::string& content, const std::string& prefix = "zumi-test-ca");

}  // namespace zumitest

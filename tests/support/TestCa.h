#pragma once
// Throwaway certificate authorities for tests: an EC P-256 CA that issues server
// certificates with chosen names and validity, as PEM texts or files.
#include <memory>
#include <string>
#include <vector>

namespace zumitest {

struct IssuedCertificate {
    std::string certificatePem;
    std::string keyPem;
};

class TestCa {
public:
    explicit TestCa(const std::string& name = "Zumi test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& CertificatePem() const;
    // A server certificate with the common name and subjectAltName entries ("DNS:host",
    // "IP:127.0.0.1"), valid from now + notBefore to now + notAfter (seconds).
    IssuedCertificate Issue(const std::string& commonName, const std::vector<std::string>& names,
                            long notBefore = -3600, long notAfter = 7 * 24 * 3600) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes the text to a new file (mode 0600) in dir, or in $TMPDIR or /tmp when dir is empty;
// returns its path. Throws std::runtime_error when it cannot.
std::string WriteTestFile(const std::string& content, const std::string& dir = std::string(),
                          const std::string& name = "zumi-test-pem");

}  // namespace zumitest

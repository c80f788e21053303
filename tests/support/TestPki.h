#pragma once
// A throwaway PKI for servers started by tests: an EC P-256 CA and a server certificate
// signed by it. Clients trust the CA file, never by switching verification off.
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

// Writes content to a new file /tmp/<prefix>.XXXXXX (0600) and returns its path.
std::string WriteTempFile(const std::string& content, const std::string& prefix = "zumi-test-ca");

}  // namespace zumitest

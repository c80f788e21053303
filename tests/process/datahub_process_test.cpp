// The real zumi finds a replayed device on a pseudo-terminal named in "DataHubSerialPorts",
// says so in its box, and serves the readings on https://127.0.0.1:4433/vitals, with CORS
// headers for an allowed origin only; another monitor on the same open port gets none of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/datahub/DataHubRig.h"
#include "process/ProcessHarness.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"

namespace {

using namespace zumiproc;

// One GET of /vitals over TLS, checked against the test's CA; the whole answer.
std::string GetVitals(const std::string& caFile, const std::string& origin) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
    // With peer verification on, a certificate that does not chain to caFile fails the handshake,
    // so a reply can only come from a server holding the test's own certificate.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4433);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when the connection or the handshake fails, which lets callers simply poll until
    // the server answers.
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Scoped to this block so that the TLS object is freed before the descriptor is closed;
        // SSL_set_fd leaves ownership of fd here, hence the explicit close below.
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        SSL_set1_host(ssl.get(), "127.0.0.1");
        if (SSL_connect(ssl.get()) == 1) {
            // An empty origin leaves the Origin header out altogether. The last CRLF is the blank
            // line that ends the request.
            const std::string request =
                "GET /vitals HTTP/1.1\r\nHost: 127.0.0.1:4433\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
            SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
            // The reply is gathered in pieces until SSL_read returns zero or less, so its length
            // need not be known beforehand.
            char buffer[4096];
            int n;
            while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, n);
        }
    }
    close(fd);
    return answer;
}

// Parses what follows the blank line after the headers. Without that blank line the result is a
// null value, whose members read as 0 or "", so polling callers see a mismatch and try again.
Json::Value Body(const std::string& answer) {
    Json::Value document;
    const size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The separator is four characters: in "HTTP/1.1 200 OK\r\n\r\n[]" it is found at 15 and the
    // body starts at 19.
    const std::string body = answer.substr(at + 4);
    reader->parse(body.data(), body.data() + body.size(), &document, &errors);
    return document;
}

struct ReplayCase {
    const char* name;
    const char* file;
    int baud;
    const char* kind;
    int spo2;
    std::string next;     // then another monitor behind the same open port says only this
    const char* idField;  // the member that names the monitor
    const char* nextId;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class ZumiDataHub : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ZumiDataHub, ServesTheReplayedDeviceToAllowedOrigins) {
    // Comes before zumi is started, because each case uses the same fixed port, 4433.
    ASSERT_EQ(EnterPrivateNetwork(), "");
    const ReplayCase& c = GetParam();
    Home home;
    datahub_test::FakeSerialDevice device(c.baud, datahub_test::DataFile(c.file));
    ASSERT_TRUE(device.Ready());
    // The certificate is issued for the address that GetVitals connects to and checks.
    const zumitest::TestPki pki = zumitest::MakeTestPki({"IP:127.0.0.1"});
    ASSERT_TRUE(home.Write("cert.pem", pki.certificatePem));
    ASSERT_TRUE(home.Write("key.pem", pki.keyPem));
    const std::string caFile = home.dir + "/ca.pem";
    ASSERT_TRUE(home.Write("ca.pem", pki.caPem));
    // Written before zumi starts, with the device's path and the home folder spliced between raw
    // string pieces. The doubled backslashes are JSON escapes, so the key reads
    // Software\Zumi\Client.
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           R"({"Software\\Zumi\\Client": {"DataHubSerialPorts": {"type": "string", "data": ")" +
                               device.Path() +
                               R"("}, "DataHubAllowedOrigins": {"type": "string", "data": "https://visits.clinic.example"},)"
                               R"("DataHubCertificateFolder": {"type": "string", "data": ")" + home.dir + R"("}}})"));
    Child zumi(home, {}, {PortEnv(PortBase(10)), "ZUMI_TEST_WINDOWS=1"});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), "DataHub HTTPS Server: Running on https://localhost:4433/vitals"))
        << ReadLog(home.Log());
    // The box is shown, without holding anything up.
    ASSERT_TRUE(WaitForText(home.Log(), "\"Datahub device detected\"")) << ReadLog(home.Log());
    // Looked up once without waiting, so this line has to be in the log by the time the box's text
    // is.
    EXPECT_NE(ReadLog(home.Log()).find(std::string("Datahub SerialPortDevice: Found device: ") + c.kind + " in port: " +
                                       device.Path() + ", baudRate: " + std::to_string(c.baud)),
              std::string::npos);
    // Kept outside the lambda so that a failure prints the last reply received.
    std::string answer;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            answer = GetVitals(caFile, "https://visits.clinic.example");
            return Body(answer)[0]["data"]["vital_spo2"]["value"].asInt() == c.spo2;
        },
        std::chrono::seconds(2)))
        << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: https://visits.clinic.example\r\n"), std::string::npos) << answer;
    // An origin that is not listed still gets a 200 reply; only the CORS headers are withheld. The
    // rfind from position 0 is a "starts with" test.
    const std::string other = GetVitals(caFile, "https://elsewhere.example");
    EXPECT_EQ(other.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << other;
    EXPECT_EQ(other.find("Access-Control-"), std::string::npos) << other;

    // Another monitor on the adapter, the port never closed: it is served none of the first
    // one's readings.
    device.Say(c.next, true);
    // Waiting for the new identifier first makes the next check meaningful: it reads the same
    // reply, so the old 97 or 96 may no longer stand beside the new monitor's name.
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        answer = GetVitals(caFile, "");
        return Body(answer)[0][c.idField].asString() == c.nextId;
    })) << answer;
    // A missing value counts as 0, so both an absent reading and a zero one pass.
    EXPECT_EQ(Body(answer)[0]["data"]["vital_spo2"].get("value", 0).asInt(), 0) << answer;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(30));
    // Asserted first, since the exit code has meaning only for a process that exited by itself.
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The last argument turns each name into the test's suffix, as in ".../PC303", so names must be
// unique and hold only letters, digits or underscores. Each second monitor identifies itself
// without giving a reading: "SN=777 SPO2=---%" must yield serialNumber "777" and no SpO2.
INSTANTIATE_TEST_SUITE_P(Replay, ZumiDataHub,
                         ::testing::Values(ReplayCase{"PC303", "pc303_stream.bin", 921600, "PC303", 97,
                                                      datahub_test::Bytes(datahub_test::PC303Packet(
                                                          0xFF, 0x01, {'P', 'C', '-', '3', '0', '3', 'B'})),
                                                      "productID", "PC-303B"},
                                           ReplayCase{"Rad97", "rad97_stream.txt", 115200, "Rad97", 96,
                                                      "01/02/24 10:30:00 SN=777 SPO2=---% BPM=---\r\n", "serialNumber",
                                                      "777"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

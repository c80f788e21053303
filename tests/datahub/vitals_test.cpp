// The hub as a clinic meets it: pseudo-terminals play the monitors, and every look is a GET of
// /vitals on the hub's own HTTPS port. A reading belongs to the device that sent it: a monitor
// swapped behind a port that stays open, one gone quiet, or one unplugged leaves none of its
// readings to what comes next; a glitch in the stream does not stop the readings; a named port
// that goes away and comes back is read again.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "datahub/SerialPortDevice.h"
#include "datahub/ServerContext.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using namespace std::chrono_literals;
using datahub_test::Bytes;
using datahub_test::FakeSerialDevice;
using datahub_test::PC303Packet;
using zumi_test::WaitUntil;

class DataHubVitals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new zumitest::TestPki(zumitest::MakeTestPki({"DNS:localhost", "IP:127.0.0.1"}));
        caFile_ = new std::string(zumitest::WriteTempFile(pki_->caPem, "zumi-vitals-ca"));
        certFile_ = new std::string(zumitest::WriteTempFile(pki_->certificatePem, "zumi-vitals-cert"));
        keyFile_ = new std::string(zumitest::WriteTempFile(pki_->keyPem, "zumi-vitals-key"));
    }
    static void TearDownTestSuite() {
        for (std::string* file : {caFile_, certFile_, keyFile_}) {
            if (file) unlink(file->c_str());
            delete file;
        }
        delete pki_;
    }

    // The hub as the program starts it: the server lists the ports and starts the scan.
    void Serve(std::vector<std::string> paths, SerialTiming timing = {}) {
        device_ = std::make_unique<SerialPortDevice>(timing, [paths] {
            std::vector<zplat::SerialPortEntry> ports;
            for (const auto& path : paths) ports.push_back({path, false});
            return ports;
        });
        DataHubServerOptions options;
        options.port = 0;
        server_ = ServerContext::Create(*certFile_, *keyFile_, "/vitals", *device_, options);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        if (server_) server_->Stop();
        if (device_) device_->Stop();
    }

    // One GET of /vitals; the parsed body (null when there was no 200).
    Json::Value Vitals() {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_load_verify_locations(context.get(), caFile_->c_str(), nullptr);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server_->Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
            SSL_set_fd(ssl.get(), fd);
            SSL_set1_host(ssl.get(), "localhost");
            if (SSL_connect(ssl.get()) == 1) {
                const std::string request = "GET /vitals HTTP/1.1\r\nHost: localhost\r\n\r\n";
                SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
                char buffer[4096];
                int n;
                while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, n);
            }
        }
        close(fd);
        Json::Value document;
        if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return document;
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        reader->parse(body.data(), body.data() + body.size(), &document, &errors);
        last_ = body;
        return document;
    }
    // The SpO2 served now; 0 for none.
    int Spo2() { return Vitals()[0]["data"]["vital_spo2"].get("value", 0).asInt(); }
    bool WaitForSpo2(int value, std::chrono::milliseconds limit = zumi_test::kWaitLimit) {
        return WaitUntil([&] { return Spo2() == value; }, limit);
    }

    static inline zumitest::TestPki* pki_ = nullptr;
    static inline std::string* caFile_ = nullptr;
    static inline std::string* certFile_ = nullptr;
    static inline std::string* keyFile_ = nullptr;
    std::unique_ptr<SerialPortDevice> device_;
    std::shared_ptr<ServerContext> server_;
    std::string last_;  // the last body seen, for the failure messages
};

std::string PC303Id(const std::string& id) { return Bytes(PC303Packet(0xFF, 0x01, std::vector<uint8_t>(id.begin(), id.end()))); }
std::string PC303Spo2(uint8_t value) { return Bytes(PC303Packet(0x53, 0x01, {value, 72, 0, 25, 0})); }
const std::string kPC303Bp = Bytes(PC303Packet(0x43, 0x01, {0x00, 120, 93, 80, 72}));
// 36.6 degrees: what the next look waits for, to know the packets before it were read.
const std::string kPC303Temperature = Bytes(PC303Packet(0x72, 0x01, {0x20, 0x02, 0x94}));

struct SwapCase {
    const char* name;
    int baud;
    std::string first;    // what the first monitor reports, again and again
    int firstSpo2;
    std::string next;     // then, once, what comes next on the same open port
    const char* nextId;   // the ID the hub then serves
    bool sameDevice;      // true: the first one going on (its readings stay)
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class DataHubSwaps : public DataHubVitals, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(DataHubSwaps, AnotherMonitorOnTheOpenPortGetsNoneOfTheReadingsBeforeIt) {
    const SwapCase& c = GetParam();
    const bool pc303 = c.first[0] == '\xAA';
    FakeSerialDevice monitor(c.baud, c.first, 250ms);
    ASSERT_TRUE(monitor.Ready());
    Serve({monitor.Path()});
    ASSERT_TRUE(WaitForSpo2(c.firstSpo2)) << last_;
    monitor.Say("", false);
    ASSERT_TRUE(monitor.WriteAndWaitRead(c.next));
    const auto marked = [&](const Json::Value& d) {
        return pc303 ? d[0]["data"].isMember("vital_temp") : d[0]["time"].asString() == "10:30:00";
    };
    Json::Value document;
    ASSERT_TRUE(WaitUntil([&] { return marked(document = Vitals()); })) << last_;
    EXPECT_EQ(document[0][pc303 ? "productID" : "serialNumber"].asString(), c.nextId) << last_;
    const int spo2 = document[0]["data"]["vital_spo2"].get("value", 0).asInt();
    const int hr = document[0]["data"]["vital_hr"].get("value", 0).asInt();
    if (c.sameDevice) {
        EXPECT_EQ(spo2, c.firstSpo2) << last_;
        EXPECT_EQ(hr, 72) << last_;
    } else {
        EXPECT_EQ(spo2, 0) << last_;
        EXPECT_EQ(hr, 0) << last_;
        if (pc303) {
            EXPECT_FALSE(document[0]["data"].isMember("vital_bp")) << last_;
        }
    }
}

const SwapCase kSwaps[] = {
    {"PC303Swapped", 921600, PC303Id("PC-303A") + PC303Spo2(97) + kPC303Bp, 97, PC303Id("PC-303B") + kPC303Temperature,
     "PC-303B", false},
    {"PC303Continuing", 921600, PC303Id("PC-303A") + PC303Spo2(97) + kPC303Bp, 97, PC303Id("PC-303A") + kPC303Temperature,
     "PC-303A", true},
    {"Rad97Swapped", 115200, "01/02/24 10:11:12 SN=12345 SPO2=087% BPM=072 PI=01.23\r\n", 87,
     "01/02/24 10:30:00 SN=777 SPO2=---% BPM=---\r\n", "777", false},
    {"Rad97Continuing", 115200, "01/02/24 10:11:12 SN=12345 SPO2=087% BPM=072 PI=01.23\r\n", 87,
     "01/02/24 10:30:00 SN=12345 SPO2=---% BPM=---\r\n", "12345", true},
};
INSTANTIATE_TEST_SUITE_P(Table, DataHubSwaps, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuietCase {
    const char* name;
    int baud;
    std::string stream;
    int spo2;
};
void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.name; }
class DataHubQuiet : public DataHubVitals, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(DataHubQuiet, AMonitorReportingAtItsPaceKeepsItsReadingsAndOneGoneQuietLosesThem) {
    const QuietCase& c = GetParam();
    FakeSerialDevice monitor(c.baud, c.stream, 250ms);
    ASSERT_TRUE(monitor.Ready());
    Serve({monitor.Path()});
    ASSERT_TRUE(WaitForSpo2(c.spo2)) << last_;
    // Reporting four times a second: every look for more than twice the shortest silence that
    // ends a device sees its reading.
    const auto keepUntil = std::chrono::steady_clock::now() + 5s;
    int looks = 0;
    while (std::chrono::steady_clock::now() < keepUntil) {
        ASSERT_EQ(Spo2(), c.spo2) << "look " << looks << ": " << last_;
        ++looks;
        std::this_thread::sleep_for(100ms);
    }
    // Quiet with the port open (the next monitor not yet plugged into the adapter): well before
    // the reader would give the port up (ten empty reads, over ten seconds), the reading goes.
    monitor.Say("", false);
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForSpo2(0, 8s)) << last_;
    EXPECT_LT(std::chrono::steady_clock::now() - quiet, 8s);
    EXPECT_TRUE(device_->Reading());
}

INSTANTIATE_TEST_SUITE_P(Table, DataHubQuiet,
                         ::testing::Values(QuietCase{"PC303", 921600, PC303Id("PC-303A") + PC303Spo2(97), 97},
                                           QuietCase{"Rad97", 115200,
                                                     "01/02/24 10:11:12 SN=12345 SPO2=087% BPM=072\r\n", 87}),
                         [](const auto& info) { return std::string(info.param.name); });

class DataHubGlitch : public DataHubVitals, public ::testing::WithParamInterface<bool> {};

TEST_P(DataHubGlitch, OnePacketASecondKeepsComingPastAFrameThatCannotBeWhole) {
    const bool glitch = GetParam();
    FakeSerialDevice monitor(921600, PC303Spo2(80));
    ASSERT_TRUE(monitor.Ready());
    Serve({monitor.Path()});
    ASSERT_TRUE(WaitForSpo2(80)) << last_;
    monitor.Say("", false);
    auto next = std::chrono::steady_clock::now();
    for (uint8_t spo2 = 81; spo2 <= 88; ++spo2) {
        std::string bytes = PC303Spo2(spo2);
        // A sync pair announcing 255 bytes: no packet of the monitor is that long.
        if (glitch && spo2 == 82) bytes += std::string("\xAA\x55\x53\xFF", 4);
        ASSERT_TRUE(monitor.Write(bytes));
        EXPECT_TRUE(WaitForSpo2(spo2, 3s)) << "SpO2 " << int(spo2) << ": " << last_;
        next += 1s;
        std::this_thread::sleep_until(next);
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, DataHubGlitch, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithAGlitch" : "Clean"); });

TEST_F(DataHubVitals, AnUnpluggedMonitorsReadingsStopAtOnceWhileTheScanTriesTheQuietPorts) {
    FakeSerialDevice monitor(921600, PC303Spo2(95));
    FakeSerialDevice quietA(921600, ""), quietB(921600, "");
    ASSERT_TRUE(monitor.Ready() && quietA.Ready() && quietB.Ready());
    Serve({monitor.Path(), quietA.Path(), quietB.Path()});
    ASSERT_TRUE(WaitForSpo2(95)) << last_;
    monitor.CloseMaster();
    const auto unplugged = std::chrono::steady_clock::now();
    // Each quiet port takes a second a rate to probe: over four seconds for these two.
    ASSERT_TRUE(WaitUntil([&] { return Vitals() == Json::Value(Json::arrayValue); }, 10s)) << last_;
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 1500ms) << last_;
}

TEST_F(DataHubVitals, ANamedPortThatGoesAwayIsReadAgainWhenItComesBackAndNotTriedWhileItIsAway) {
    // The path the install value names: a link to the pseudo-terminal, as a bridge makes one.
    char folder[] = "/tmp/zumi-hub-port.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string link = std::string(folder) + "/monitor";
    auto first = std::make_unique<FakeSerialDevice>(921600, PC303Spo2(95));
    ASSERT_TRUE(first->Ready());
    ASSERT_EQ(symlink(first->Path().c_str(), link.c_str()), 0);
    SerialTiming timing;
    timing.scanPauseMs = 100;
    zumi_test::LogCapture log;
    Serve({link}, timing);
    ASSERT_TRUE(WaitForSpo2(95)) << last_;
    first->CloseMaster();
    unlink(link.c_str());
    const std::string failed = "Datahub SerialPortDevice: Failed to open port " + link;
    // Tried at each rate of the pass that finds it gone, then left out of the list.
    const std::string none = "Datahub SerialPortDevice: No COM ports available.";
    ASSERT_TRUE(log.WaitFor(none)) << log.Text();
    const size_t tries = log.Count(failed);
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, 2u);
    // While it is away it is not tried (nor logged) again each pass.
    ASSERT_TRUE(WaitUntil([&] { return log.Count(none) >= 6; })) << log.Text();
    EXPECT_EQ(log.Count(failed), tries);
    first.reset();
    FakeSerialDevice second(921600, PC303Spo2(93));
    ASSERT_TRUE(second.Ready());
    ASSERT_EQ(symlink(second.Path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(WaitForSpo2(93)) << last_ << log.Text();
    unlink(link.c_str());
    rmdir(folder);
}

}  // namespace

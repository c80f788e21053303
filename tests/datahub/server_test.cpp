// The HTTPS endpoint, in a network namespace of the suite's own: what each request is answered,
// CORS only for an allowed origin, the time and connection limits, and loopback only.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "datahub/PeerOwner.h"
#include "datahub/SerialPortDevice.h"
#include "datahub/ServerContext.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using namespace std::chrono_literals;
using zumi_test::WaitUntil;

// Runs a ServerContext and talks to it over sockets. Serve starts it on a port the system picks,
// Exchange sends raw request bytes over a verified TLS connection and returns what came back, and
// Connect opens a bare TCP socket for clients that do not speak TLS. The cases judge the answer
// text, the log lines and the number of open connections. Certificate and key files are made once
// and shared by the suite, while each case has its own device, without a port source. The last
// case uses the process-wide Start and Shutdown on a fixed port.
constexpr const char* kOtherAddress = "10.253.0.1";

// Returns a connected socket that the caller must close, or -1 with errno telling why the
// connection failed.
int Connect(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // On Linux a successful close leaves errno as connect set it, and the case for the other
        // address reads it afterwards.
        close(fd);
        return -1;
    }
    return fd;
}

// True once the peer closed the connection (bounded).
bool ClosedByPeer(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    // With a limit of 0 this looks at the present state without waiting. A timeout counts as still
    // open.
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    // recv gives 0 after an orderly close and -1 after a reset, and both count as closed. A byte
    // that does arrive is consumed and means open.
    return recv(fd, &byte, 1, 0) <= 0;
}

class DataHubServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite's own network: lo, and a second address the server must not answer on.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a private network namespace needs root";
        // A connection the server closes is written to by its client: an error, not the end.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(std::system("ip link set lo up && ip link add zumi0 type veth peer name zumi1 && "
                              "ip addr add 10.253.0.1/24 dev zumi0 && ip link set zumi0 up && ip link set zumi1 up"),
                  0);
        // The certificate carries the names the clients use; Exchange and the curl case both check
        // it against localhost.
        pki_ = new zumitest::TestPki(zumitest::MakeTestPki({"DNS:localhost", "IP:127.0.0.1"}));
        caFile_ = new std::string(zumitest::WriteTempFile(pki_->caPem, "zumi-datahub-ca"));
        certFile_ = new std::string(zumitest::WriteTempFile(pki_->certificatePem, "zumi-datahub-cert"));
        keyFile_ = new std::string(zumitest::WriteTempFile(pki_->keyPem, "zumi-datahub-key"));
    }
    static void TearDownTestSuite() {
        // The pointers are still null if the setup stopped at a failed assertion, hence the check
        // before unlink; delete accepts null by itself.
        for (std::string* file : {caFile_, certFile_, keyFile_}) {
            if (file) unlink(file->c_str());
            delete file;
        }
        delete pki_;
    }

    // Port and startSerial are overridden whatever the caller passes. Port 0 lets the system
    // choose a free port, which the cases read back through Port().
    void Serve(DataHubServerOptions options = {}) {
        options.port = 0;
        options.startSerial = false;
        server_ = ServerContext::Create(*certFile_, *keyFile_, "/vitals", device_, options);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        if (server_) server_->Stop();
        // The origin source is shared by the whole process, so an origin allowed in one case would
        // still be allowed in the next.
        SetDataHubOriginSource(nullptr);
    }

    // One request as raw bytes over TLS 1.2 (or `version` only); what came back until the close.
    std::string Exchange(const std::string& request, int version = 0, std::string* error = nullptr) {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_load_verify_locations(context.get(), caFile_->c_str(), nullptr);
        // A certificate that the test's own authority did not sign makes the handshake fail, so
        // every answer returned here also shows that the server presented the expected one.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        // Setting minimum and maximum to the same version leaves the client nothing to fall back
        // on. With 0 the library's usual range is offered.
        if (version) {
            SSL_CTX_set_min_proto_version(context.get(), version);
            SSL_CTX_set_max_proto_version(context.get(), version);
        }
        const int fd = Connect("127.0.0.1", server_->Port());
        if (fd < 0) return {};
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        SSL_set_tlsext_host_name(ssl.get(), "localhost");
        // The line above only sends the name to the server; this one has the certificate checked
        // against it.
        SSL_set1_host(ssl.get(), "localhost");
        std::string answer;
        if (SSL_connect(ssl.get()) != 1) {
            if (error) *error = ERR_error_string(ERR_get_error(), nullptr);
        } else {
            SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
            char buffer[4096];
            // Reading goes on until the server ends the connection, so status line, headers and
            // body come back as one text. There is no time limit here, so the end depends on the
            // server closing.
            int n;
            while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, n);
            SSL_shutdown(ssl.get());
        }
        // SSL_set_fd leaves ownership of the socket with the caller, so freeing the SSL object
        // would not close it.
        close(fd);
        return answer;
    }

    static inline zumitest::TestPki* pki_ = nullptr;
    static inline std::string* caFile_ = nullptr;
    static inline std::string* certFile_ = nullptr;
    static inline std::string* keyFile_ = nullptr;
    // Declared before server_ and therefore destroyed after it, since the server works with this
    // device.
    SerialPortDevice device_{SerialTiming{}, nullptr};
    std::shared_ptr<ServerContext> server_;
};

// Used for both body and headers. libcurl aborts the transfer if fewer bytes are reported than it
// handed over, so the full size is returned.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST_F(DataHubServer, CurlReadsAnEmptyArrayBeforeAnyDevice) {
    Serve();
    CURL* curl = curl_easy_init();
    std::string body, headers;
    const std::string url = "https://localhost:" + std::to_string(server_->Port()) + "/vitals";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_->c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
    curl_slist* resolve = curl_slist_append(nullptr, ("localhost:" + std::to_string(server_->Port()) + ":127.0.0.1").c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy this list, so it is freed only after the transfer. The assertions come
    // after the cleanup, so a failing one leaks nothing.
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "[]");
    EXPECT_NE(headers.find("Content-Length: 2\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Type: application/json\r\n"), std::string::npos) << headers;
    // The request carried no Origin header, so no origin may be named in the answer.
    EXPECT_EQ(headers.find("Access-Control-Allow-Origin"), std::string::npos) << headers;
}

TEST_F(DataHubServer, TheDocumentHasItsMembersInByteOrderIndentedByTwo) {
    Serve();
    {
        // Held for all three changes, so no document can be built between them, and released by
        // the inner block before the request, whose answer needs the readings.
        std::lock_guard<std::mutex> g(device_.ReadingsLock());
        device_.SetDeviceKindLocked("PC303");
        ApplyPC303Packet(device_.PC303Locked(), datahub_test::PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0}), 0);
        // This packet type carries the product name; without it productID would have no text from
        // the device.
        ApplyPC303Packet(device_.PC303Locked(), datahub_test::PC303Packet(0xFF, 0x01, {'P', 'C'}), 0);
    }
    const std::string answer = Exchange("GET /vitals HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    // rfind with position 0 tests for a prefix. The layout is jsoncpp's indented style, with
    // blanks around the colon and a nested object starting on its own line.
    EXPECT_EQ(body.rfind("[\n  {\n    \"data\" : \n    {\n      \"vital_hr\" : \n", 0), 0u) << body;
    const size_t data = body.find("\"data\""), date = body.find("\"date\""), product = body.find("\"productID\""),
                 time = body.find("\"time\""), stamp = body.find("\"timestamp\"");
    // Plain character order of the names, so "date" comes after "data" and "timestamp" after
    // "time".
    EXPECT_TRUE(data < date && date < product && product < time && time < stamp) << body;
}

struct RequestCase {
    // Becomes the ending of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    const char* request;
    const char* status;
};
class DataHubRequests : public DataHubServer, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(DataHubRequests, AreAnsweredByTheirLine) {
    Serve();
    const std::string answer = Exchange(GetParam().request);
    // Compares the whole status line, without its line end, so the reason phrase counts as well as
    // the number.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), GetParam().status) << answer;
}

// The match is exact: another letter case in method or path, a query string or HTTP/1.0 turns the
// first row's 200 into 404, and so does POST on the served path. OPTIONS depends on neither path
// nor version, as /anything with HTTP/1.0 shows.
const RequestCase kRequests[] = {
    {"Get", "GET /vitals HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
    {"Post", "POST /vitals HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"Query", "GET /vitals?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"OtherCase", "GET /Vitals HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"Http10", "GET /vitals HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"LowerCaseMethod", "get /vitals HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"OtherPath", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    {"Options", "OPTIONS /anything HTTP/1.0\r\n\r\n", "HTTP/1.1 204 No Content"},
};
INSTANTIATE_TEST_SUITE_P(Table, DataHubRequests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataHubServer, CorsNamesOnlyAnAllowedOrigin) {
    SetDataHubOriginSource([] { return std::vector<std::string>{"https://clinic.example/visits/"}; });
    Serve();
    struct Case {
        const char* request;
        const char* allowHeader;  // empty: none
    };
    // The header's name is matched in either letter case, as the second row shows. A comparison by
    // prefix would let clinic.example.evil through, and taking the first of two Origin headers
    // would allow the last row; both must get no header.
    const Case cases[] = {
        {"GET /vitals HTTP/1.1\r\nOrigin: https://clinic.example\r\n\r\n", "Access-Control-Allow-Origin: https://clinic.example\r\n"},
        {"OPTIONS /vitals HTTP/1.1\r\norigin: https://clinic.example\r\n\r\n", "Access-Control-Allow-Origin: https://clinic.example\r\n"},
        {"GET /vitals HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", ""},
        {"GET /vitals HTTP/1.1\r\nOrigin: http://clinic.example\r\n\r\n", ""},
        {"GET /vitals HTTP/1.1\r\nOrigin: https://clinic.example.evil\r\n\r\n", ""},
        {"GET /vitals HTTP/1.1\r\nOrigin: null\r\n\r\n", ""},
        {"GET /vitals HTTP/1.1\r\n\r\n", ""},
        {"GET /vitals HTTP/1.1\r\nOrigin: https://clinic.example\r\nOrigin: https://evil.example\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = Exchange(c.request);
        ASSERT_FALSE(answer.empty()) << c.request;
        if (*c.allowHeader) {
            EXPECT_NE(answer.find(c.allowHeader), std::string::npos) << c.request << answer;
            EXPECT_NE(answer.find("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"), std::string::npos) << answer;
        } else {
            // Looks for the common prefix, so that none of the CORS headers may appear, not just
            // the one naming the origin.
            EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << c.request << answer;
        }
    }
}

TEST(DataHubOrigins, AreSchemeHostAndPort) {
    // 443 for https and 80 for http are dropped because browsers leave default ports out of an
    // Origin header; 8080 stays. The host is lowered in case. User information, another scheme, no
    // scheme, an empty host and a port above 65535 each give the empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"https://Clinic.Example:443/app/", "https://clinic.example"}, {"http://host:8080", "http://host:8080"},
        {"http://host:80/", "http://host"}, {"https://user@host/", ""}, {"ftp://host/", ""}, {"host", ""},
        {"https://:443/", ""}, {"https://host:99999/", ""}};
    for (const auto& [url, origin] : cases) EXPECT_EQ(DataHubOrigin(url), origin) << url;
}

TEST_F(DataHubServer, OnlyTls12IsSpoken) {
    Serve();
    std::string error;
    EXPECT_TRUE(Exchange("GET /vitals HTTP/1.1\r\n\r\n", TLS1_3_VERSION, &error).empty());
    // The text is filled in only when the handshake fails, so it tells a refused version apart
    // from an answer that happened to be empty.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Exchange("GET /vitals HTTP/1.1\r\n\r\n", TLS1_2_VERSION).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(DataHubServer, ASilentClientIsCutWhileOthersAreServed) {
    Serve();
    zumi_test::LogCapture log;
    // Taken before the connection is made, so the time measured cannot come out shorter than the
    // server's own wait.
    const auto start = std::chrono::steady_clock::now();
    const int silent = Connect("127.0.0.1", server_->Port());
    ASSERT_GE(silent, 0);
    // The silent connection is still open at this point, so this answer shows that it does not
    // hold up other clients.
    EXPECT_EQ(Exchange("GET /vitals HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_TRUE(ClosedByPeer(silent, 30s));
    // Never before its five seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_TRUE(log.WaitFor("DataHub HTTPS Server: Session error: handshake: timed out"));
    close(silent);
}

TEST_F(DataHubServer, AHeaderLongerThanTheLimitEndsTheConnection) {
    Serve();
    zumi_test::LogCapture log;
    // The connection ends without any HTTP answer, not even an error status; the reason is found
    // in the log only.
    const std::string answer = Exchange("GET /vitals HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(answer.empty()) << answer.substr(0, 100);
    EXPECT_TRUE(log.WaitFor("DataHub HTTPS Server: Session error: read_until: "));
}

TEST_F(DataHubServer, IdleConnectionsInEverySlotLeaveTheNextClientServedWithinTwoSeconds) {
    DataHubServerOptions options;
    options.headerTime = 120s;  // idle connections stay until something else closes them
    Serve(options);
    zumi_test::LogCapture log;
    std::vector<int> open;
    // Brings the total up to count and does not add that many: after 15, a call with 16 opens a
    // single connection, so the first one in the list remains the oldest.
    const auto openIdle = [&](size_t count) {
        // The connection served last may still hold its slot for a moment after its answer:
        // a new one opened then would take the place of an idle one too early.
        ASSERT_TRUE(WaitUntil([&] { return server_->OpenConnections() == static_cast<int>(open.size()); }))
            << server_->OpenConnections();
        while (open.size() < count) {
            open.push_back(Connect("127.0.0.1", server_->Port()));
            ASSERT_GE(open.back(), 0);
        }
        // A connect succeeds as soon as the kernel has queued the connection, before the server
        // has accepted it, so the server's own count is awaited.
        ASSERT_TRUE(WaitUntil([&] { return server_->OpenConnections() == static_cast<int>(count); }))
            << server_->OpenConnections();
    };
    const auto timedGet = [&] {
        // Served without waiting for an idle connection's header time (two minutes) to end: a
        // bound far below it, so a loaded machine's slowness reads as neither pass nor fail.
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = Exchange("GET /vitals HTTP/1.1\r\n\r\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        return answer.rfind("HTTP/1.1 200 OK", 0) == 0;
    };
    // A slot free: the client is served and every idle connection stays.
    openIdle(15);
    EXPECT_TRUE(timedGet());
    for (int fd : open) EXPECT_FALSE(ClosedByPeer(fd, 0ms));
    // Every slot idle: the one idle longest gives way, the others stay.
    openIdle(16);
    EXPECT_TRUE(timedGet());
    EXPECT_TRUE(ClosedByPeer(open.front(), 20s));
    // The limit of 0 is enough here: the request has been answered and the oldest closed, so any
    // other connection given up for it would show already.
    for (size_t i = 1; i < open.size(); ++i) EXPECT_FALSE(ClosedByPeer(open[i], 0ms)) << i;
    EXPECT_TRUE(log.WaitFor("DataHub HTTPS Server: Session error: closed while idle, for a newer connection"));
    for (int fd : open) close(fd);
}

TEST_F(DataHubServer, AProgramReopeningIdleConnectionsAsTheyCloseKeepsNoOtherClientFromTheVitals) {
    DataHubServerOptions options;
    options.headerTime = 120s;
    Serve(options);
    // Another program keeps 16 connections open that never say a word, opening a new one for
    // each the server closes, for at most a minute.
    const int port = server_->Port();
    // The child writes one byte when its sixteen connections have been opened and one more for
    // each it reopens.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A process and not a thread, because LoopbackPeerOwners tells connections apart by process: a
    // thread would share its owner with the client in Exchange.
    const pid_t hog = fork();
    ASSERT_GE(hog, 0);
    if (hog == 0) {
        close(ready[0]);
        pollfd fds[16];
        for (pollfd& p : fds) p = {Connect("127.0.0.1", port), POLLIN, 0};
        const char one = 1;
        // _exit ends the child without running the exit handlers and static destructors copied
        // from the test program.
        if (write(ready[1], &one, 1) != 1) _exit(1);
        // 3000 rounds of at most 20 ms of waiting give the minute, so the child ends by itself
        // even if the test never gets to kill it.
        for (int round = 0; round < 3000; ++round) {
            if (poll(fds, 16, 20) <= 0) continue;
            for (pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                close(p.fd);
                p.fd = Connect("127.0.0.1", port);
                p.revents = 0;
                if (write(ready[1], &one, 1) != 1) _exit(1);
            }
        }
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below ends if the child dies early;
    // otherwise it would wait forever.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 16; })) << server_->OpenConnections();
    int answered = 0;
    for (int look = 0; look < 10; ++look) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = Exchange("GET /vitals HTTP/1.1\r\n\r\n");
        // Counts only a full answer within two seconds, so a late one is as bad as none.
        if (answer.rfind("HTTP/1.1 200 OK", 0) == 0 && std::chrono::steady_clock::now() - start < 2s) ++answered;
    }
    // The hog was made to give way (it reopened), and none of the looks was.
    pollfd reopened{ready[0], POLLIN, 0};
    // The byte for the opening has been read already, so anything waiting in the pipe was written
    // for a reopened connection. Without this check ten good answers could also mean that the
    // slots were never contested.
    const bool hogReopened = poll(&reopened, 1, 0) == 1;
    kill(hog, SIGKILL);
    // Collects the killed child, so it does not stay behind as a zombie.
    waitpid(hog, nullptr, 0);
    close(ready[0]);
    EXPECT_EQ(answered, 10);
    EXPECT_TRUE(hogReopened);
}

TEST(DataHubPeerOwners, EachConnectionIsToldByTheProgramAtItsOtherEnd) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof a;
    // The port was left at 0 for bind, so the number the system chose has to be asked for.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    const int port = ntohs(a.sin_port);
    // One connection from this program, one from a child that holds it until told to end.
    const int own = Connect("127.0.0.1", port);
    ASSERT_GE(own, 0);
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's connection is the parent's alone: a copy held here would make the child
        // its owner too, whichever of the two the table's scan meets first (a child's lower
        // number, once the numbers wrapped).
        close(own);
        // The child's own copy of the write end has to go as well, or its read would never see the
        // end of the pipe and the child would not finish.
        close(hold[1]);
        const int fd = Connect("127.0.0.1", port);
        char byte;
        const ssize_t n = read(hold[0], &byte, 1);
        close(fd);
        _exit(fd >= 0 && n >= 0 ? 0 : 1);
    }
    close(hold[0]);
    std::vector<LoopbackConnection> links;
    std::vector<int> accepted;
    for (int i = 0; i < 2; ++i) {
        sockaddr_in peer{}, local{};
        socklen_t peerLength = sizeof peer, localLength = sizeof local;
        const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        ASSERT_GE(fd, 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
        accepted.push_back(fd);
        // Written from the accepting side: the peer's address and port first, then the local ones.
        // Addresses stay in network byte order, while ports are converted to host order.
        links.push_back({peer.sin_addr.s_addr, ntohs(peer.sin_port), local.sin_addr.s_addr, ntohs(local.sin_port)});
    }
    // Asked while the child still holds its connection; closing the pipe afterwards is what lets
    // it go.
    std::vector<std::string> owners = LoopbackPeerOwners(links);
    close(hold[1]);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(owners.size(), 2u);
    // Sorting both lists makes the result independent of the order in which the two connections
    // were accepted.
    std::sort(owners.begin(), owners.end());
    std::vector<std::string> expected = {"process " + std::to_string(getpid()), "process " + std::to_string(child)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(owners, expected);
    // A connection the table does not hold has no owner.
    EXPECT_EQ(LoopbackPeerOwners({{htonl(INADDR_LOOPBACK), 1, htonl(INADDR_LOOPBACK), 2}}),
              std::vector<std::string>{""});
    for (int fd : accepted) close(fd);
    close(own);
    close(listener);
}

TEST_F(DataHubServer, PlainTcpIsASessionError) {
    Serve();
    zumi_test::LogCapture log;
    const int fd = Connect("127.0.0.1", server_->Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /vitals HTTP/1.1\r\n\r\n";
    // The bytes of a plain request are no TLS record, so the handshake fails at once and the
    // server does not have to wait for its time limit.
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(ClosedByPeer(fd, 20s));
    close(fd);
    EXPECT_TRUE(log.WaitFor("DataHub HTTPS Server: Session error: handshake: "));
}

TEST_F(DataHubServer, AnotherAddressOfThisMachineIsRefused) {
    Serve();
    // The address belongs to this machine and is up, so a server listening on all interfaces would
    // accept here.
    EXPECT_EQ(Connect(kOtherAddress, server_->Port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    const int fd = Connect("127.0.0.1", server_->Port());
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(DataHubServer, AMissingKeyOrATakenPortLeavesNoServer) {
    zumi_test::LogCapture log;
    // A failure comes back as an empty pointer with the reason in the log, not as an exception.
    EXPECT_FALSE(ServerContext::Create(*certFile_, "/nonexistent/key.pem", "/vitals", device_));
    EXPECT_TRUE(log.Has("DataHub HTTPS Server: Failed to load SSL certificate or key: "));
    Serve();
    DataHubServerOptions same;
    // Takes the port the running server was given, so the second Create is certain to meet a
    // listener there.
    same.port = server_->Port();
    same.startSerial = false;
    // Address reuse lets a listener bind beside a closed one, never beside a listening one.
    EXPECT_FALSE(ServerContext::Create(*certFile_, *keyFile_, "/vitals", device_, same));
    EXPECT_TRUE(log.Has("DataHub HTTPS Server: Failed to create acceptor: "));
}

}  // namespace

namespace {

TEST_F(DataHubServer, ASecondStartKeepsTheOneServer) {
    zumi_test::LogCapture log;
    // Uses the fixed port 4433 and not one picked by the system; the suite's private network keeps
    // other programs on the machine from holding it.
    ServerContext::Start(*certFile_, *keyFile_, "/vitals");
    ServerContext::Start(*certFile_, *keyFile_, "/vitals");
    EXPECT_TRUE(log.WaitFor("DataHub HTTPS Server: Running on https://localhost:4433/vitals"));
    const int fd = Connect("127.0.0.1", 4433);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    // Called before the counting, so that a second server would have left its line by then:
    // another "Running on" if it had started, a "Failed" if it had met the taken port.
    ServerContext::Shutdown();
    EXPECT_EQ(log.Count("DataHub HTTPS Server: Running on"), 1u);
    EXPECT_EQ(log.Count("DataHub HTTPS Server: Failed"), 0u);
    // Nothing listens any more, so the port is free again once Shutdown has returned.
    EXPECT_EQ(Connect("127.0.0.1", 4433), -1);
}

}  // namespace

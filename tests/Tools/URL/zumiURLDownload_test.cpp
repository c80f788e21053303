#include "Tools/URL/zumiURLDownload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "support/TestFolders.h"
#include "UrlTestFixture.h"

namespace {

class URLDownload : public UrlTestFixture {
protected:
    void SetUp() override {
        UrlTestFixture::SetUp();
        SetDownloadCaFileForTesting(server.CaFile());
    }
    void TearDown() override {
        SetDownloadCaFileForTesting("");
        UrlTestFixture::TearDown();
    }
    std::string Target(const std::string& name = "zumi4012.update") const { return folder_.path() + "/" + name; }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    zumi_test::TempFolder folder_{"zumi-download"};
};

TEST_F(URLDownload, AnAnswerIsWrittenWholeAndA404WritesNothing) {
    const std::string body(2500, 'x');
    server.Route("GET", "/zumi4012.update", Reply(200, body));
    std::vector<uint64_t> reports;
    EXPECT_EQ(2500, zumiURLDownloadFile(server.Url("/zumi4012.update"), Target(), [&](uint64_t n) { reports.push_back(n); }));
    EXPECT_EQ(body, zumi_test::ReadFile(Target()));
    // Well within 500 ms: no progress report.
    EXPECT_TRUE(reports.empty());
    struct stat st {};
    ASSERT_EQ(0, stat(Target().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(server.Requests().at(0).HasHeader("Pragma"));

    EXPECT_EQ(0, zumiURLDownloadFile(server.Url("/missing.update"), Target("zumi1.update")));
    EXPECT_FALSE(Exists(Target("zumi1.update")));
}

TEST_F(URLDownload, FailuresGiveTheirCodes) {
    server.Route("GET", "/big", Reply(200, std::string(4096, 'b')));
    zumitest::TestResponse cut = Reply(200, std::string(1000, 'c'));
    cut.declaredLength = 100000;
    server.Route("GET", "/cut", cut);
    zumitest::TestResponse slow = Reply(200, "late");
    slow.delay = std::chrono::seconds(20);
    server.Route("GET", "/slow", slow);

    DownloadLimits small;
    small.maxBytes = 1024;
    EXPECT_EQ(kDownloadCutShort, zumiURLDownloadFile(server.Url("/big"), Target(), {}, small));
    EXPECT_EQ(kDownloadCutShort, zumiURLDownloadFile(server.Url("/cut"), Target()));
    DownloadLimits impatient;
    impatient.lowSpeedSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    // A server that stays silent is let go at the low-speed bound, as one giving no answer.
    EXPECT_EQ(kDownloadNoAnswer, zumiURLDownloadFile(server.Url("/slow"), Target(), {}, impatient));
    EXPECT_NE(Logs().find("Timeout was reached"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    EXPECT_EQ(kDownloadCannotCreate, zumiURLDownloadFile(server.Url("/big"), folder_.path() + "/no/such/folder/file"));
    const std::string refused = "https://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) + "/x";
    EXPECT_EQ(kDownloadNoAnswer, zumiURLDownloadFile(refused, Target("refused")));
    EXPECT_FALSE(Exists(Target("refused")));
    EXPECT_NE(Logs().find("zumiURLDownloadFile: Download method failed with error"), std::string::npos);
}

TEST_F(URLDownload, NeverWritesThroughALink) {
    server.Route("GET", "/f", Reply(200, "new"));
    const std::string victim = folder_.path() + "/victim";
    {
        std::ofstream out(victim);
        out << "keep";
    }
    ASSERT_EQ(0, symlink(victim.c_str(), Target().c_str()));
    EXPECT_EQ(kDownloadCannotCreate, zumiURLDownloadFile(server.Url("/f"), Target()));
    EXPECT_EQ("keep", zumi_test::ReadFile(victim));
}

TEST_F(URLDownload, AProxyDemandingCredentialsAsksThePromptOnceThenGivesUp) {
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    std::atomic<int> asked{0};
    SetProxyCredentialsProvider([&](const std::string&, const std::string&) {
        ++asked;
        return std::optional<ProxyCredentials>(ProxyCredentials{"user", "secret"});
    });
    server.Route("GET", "/f", Reply(200, "body"));
    EXPECT_EQ(kDownloadCredentials, zumiURLDownloadFile(server.Url("/f"), Target()));
    EXPECT_EQ(1, asked.load());
    EXPECT_FALSE(Exists(Target()));
}

}  // namespace

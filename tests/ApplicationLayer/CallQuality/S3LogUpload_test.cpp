// The log upload to the bucket the server names: what the bucket answers is read no further
// than a bound (an answer of megabytes is not taken into memory, nor into the log line that
// reports the failed upload), beside an upload the bucket accepts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/S3Uploader.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

TEST(S3LogUpload, TheBucketsAnswerIsReadNoFurtherThanABound) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    const struct {
        const char* what;
        bool endless;
        bool failed;
    } cases[] = {{"an accepted upload", false, false}, {"a refusal of 8 MiB", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zumitest::HttpsTestServer bucket;
        setenv("ZUMI_CA_BUNDLE", zumitest::HttpsTestServer::CaBundleFor(bucket).c_str(), 1);
        zumitest::TestResponse answer;
        answer.status = c.endless ? 403 : 204;
        if (c.endless)
            answer.stream = [](const std::function<bool(const std::string&)>& write,
                               const std::function<bool()>& stopping) {
                const std::string chunk = "<Error><Code>AccessDenied</Code></Error>" + std::string(16 * 1024, ' ');
                for (int i = 0; i < 512 && !stopping(); ++i)
                    if (!write(chunk)) return;
            };
        bucket.Route("POST", "/log", answer);
        ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
        const std::string before = settings.S3LogURL.get();
        settings.S3LogURL = bucket.Url("/log");
        zumi_test::LogCapture log;
        std::atomic<bool> returned{false};
        std::thread upload([&] {
            S3Uploader::Instance().POST_LOG("zumi-log-test", std::make_shared<std::string>("the log"));
            returned = true;
        });
        const bool done = zumi_test::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(60));
        bucket.Stop();
        upload.join();
        settings.S3LogURL = before;
        unsetenv("ZUMI_CA_BUNDLE");
        EXPECT_TRUE(done);
        const std::string text = log.Text();
        EXPECT_EQ(log.Count("S3Uploader::POST_LOG Failed to upload"), c.failed ? 1u : 0u) << text.substr(0, 4096);
        EXPECT_LT(text.size(), size_t{256} * 1024) << "the answer was read whole";
        EXPECT_GE(bucket.Requests().size(), 1u);
    }
}

}  // namespace

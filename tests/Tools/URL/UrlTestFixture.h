#pragma once
// Shared set-up of the fetcher suites: a test server on 127.0.0.1, no proxy from the
// environment, and the log lines captured for checks.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/URL/zumiProxy.h"
#include "support/HttpsTestServer.h"

class UrlTestFixture : public ::testing::Test {
protected:
    static void ClearProxyEnvironment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }

    void SetUp() override {
        ClearProxyEnvironment();
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logMutex_);
            logs_ += line;
        });
    }

    void TearDown() override {
        zumiLogSetHook(nullptr);
        SetProxyCredentialsProvider(nullptr);
        {
            std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
            EraseProxyCredentials(kProxyCredentialsKey);
        }
        ClearProxyEnvironment();
    }

    // The getter trusts the throwaway CA of `server`; verification itself stays on.
    void Trust(zmt::URL_GETer& getter, const zumitest::HttpsTestServer& by) {
        ASSERT_EQ(CURLE_OK, curl_easy_setopt(getter.handle, CURLOPT_CAINFO, by.CaFile().c_str()));
    }
    void Trust(zmt::URL_GETer& getter) { Trust(getter, server); }

    std::string Logs() {
        std::lock_guard<std::mutex> g(logMutex_);
        return logs_;
    }

    static zumitest::TestResponse Reply(int status, const std::string& body, zumitest::HeaderList headers = {}) {
        zumitest::TestResponse r;
        r.status = status;
        r.body = body;
        r.headers = std::move(headers);
        return r;
    }

    zumitest::HttpsTestServer server;

private:
    std::mutex logMutex_;
    std::string logs_;
};

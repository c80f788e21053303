#pragma once
// A running call-quality service and the analytics client pointed at the stand-in of the web
// service's message queues and log bucket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/ZodeZU.h"
#include "support/AnalyticsStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/OneCaBundle.h"
#include "support/WaitUntil.h"

class AnalyticsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // One server for the whole process; the bundle file every case of the program names holds
        // its CA while this case runs.
        setenv("ZUMI_CA_BUNDLE", zumitest::HttpsTestServer::CaBundleFor(server).c_str(), 1);
        // What an earlier case of this process sent is out before this one starts.
        ASSERT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, std::chrono::seconds(120)));
        stand.Clear();
        ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        s.zodeZUProjectID = zumitest::AnalyticsStandIn::kProjectId;
        s.zodeZUAuthToken = zumitest::AnalyticsStandIn::kToken;
        s.S3LogURL = stand.LogUrl();
        s.S3LogAccessKeyId = "AKIAZUMITESTKEY00001";
        s.S3LogPolicy = "eyJjb25kaXRpb25zIjpbXX0=";
        s.S3LogSignature = "c2lnbmF0dXJlLW9mLXRoZS10ZXN0";
        SetZodeZUDomain(stand.Domain());
        SetZodeZUDisabled(false);
        ZumiService<CallQuality>::StartService();
        ASSERT_TRUE(ZumiService<CallQuality>::Instance());
    }
    void TearDown() override {
        // Requests still running when the process ends would meet a TLS library already gone.
        EXPECT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, std::chrono::seconds(120)));
        if (auto q = ZumiService<CallQuality>::Instance()) q->StopService();
    }

    static zumitest::HttpsTestServer& Server() {
        static zumitest::HttpsTestServer server{
            zumitest::HttpsTestServer::Options{.certificateNames = zumitest::AnalyticsStandIn::CertificateNames()}};
        return server;
    }
    static zumitest::AnalyticsStandIn& Stand() {
        static zumitest::AnalyticsStandIn stand{Server()};
        return stand;
    }

    zumitest::HttpsTestServer& server = Server();
    zumitest::AnalyticsStandIn& stand = Stand();
    zumi_test::LogCapture log;
};

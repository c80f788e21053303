#pragma once
// Shared set-up of the parameter suites: a test server trusted through its throwaway CA,
// pauses recorded instead of slept (virtual time), fresh settings and service targets.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/URL_GETer.h"
#include "support/HttpsTestServer.h"

class ServerParametersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        const std::string ca = server.CaFile();
        ServerParameters::SetRequestPreparerForTesting(
            [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); });
        ServerParameters::SetPauseForTesting([this](std::chrono::milliseconds d) {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> g(mutex_);
                pauses_.push_back(d.count());
                hook = onPause;
            }
            if (hook) hook();
        });
        ServerParameters::ClearTargetsForTesting();
        ResetPreLoginParametersForTesting();
        ResetPostLoginParametersForTesting();
        SetCurrentXmppDomain(zumi::constants::kBuiltInXmppDomain);
        // The start values, not only the defaults: what a case before chose (a forced update's
        // test version, a setting's source level) stays out of this one.
        settings().ResetToStartValues();
        settings().webApiBaseUrl = server.Url("");
        settings().userName = "alice";
        settings().SetWebApiPassword("secret-pw");
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(mutex_);
            logs_ += line;
        });
    }

    void TearDown() override {
        zumiLogSetHook(nullptr);
        ServerParameters::SetPauseForTesting(nullptr);
        ServerParameters::SetRequestPreparerForTesting(nullptr);
        ServerParameters::ClearTargetsForTesting();
        ResetPostLoginParametersForTesting();
        ResetPreLoginParametersForTesting();
        SetCurrentXmppDomain(zumi::constants::kBuiltInXmppDomain);
        // The server's "focusUser" key names the conference focus for the process.
        SetFocusUser(zumi::constants::kInitialFocusUserName);
        settings().ResetToDefaults();
    }

    static ZumiRuntimeSettings& settings() { return ZumiRuntimeSettings::Instance(); }

    std::vector<long> Pauses() {
        std::lock_guard<std::mutex> g(mutex_);
        return pauses_;
    }
    std::string Logs() {
        std::lock_guard<std::mutex> g(mutex_);
        return logs_;
    }
    static zumitest::TestResponse Reply(int status, const std::string& body) {
        zumitest::TestResponse r;
        r.status = status;
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }

    zumitest::HttpsTestServer server;
    std::function<void()> onPause;  // set before the fetch starts

private:
    std::mutex mutex_;
    std::vector<long> pauses_;
    std::string logs_;
};

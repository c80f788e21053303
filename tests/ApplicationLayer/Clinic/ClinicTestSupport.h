#pragma once
// The clinic tests' common set-up: two stand-in platforms ("pa" and "pb") on one test HTTPS
// server trusted through $ZUMI_CA_BUNDLE, the signed-in account "doc" with an XMPP token, and
// the dashboard's sign-in reports and the analytics events recorded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"

namespace clinictest {

using namespace std::chrono_literals;

inline std::shared_ptr<Clinic::Platform> MakePlatform(const std::string& name, const std::string& endpoint,
                                                      const std::string& key) {
    auto p = std::make_shared<Clinic::Platform>();
    p->name = name;
    p->api_endpoint = endpoint;
    p->api_key = key;
    p->type = "clinic_dashboard";
    p->version = 1;
    return p;
}

inline int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::shared_ptr<Clinic::Token> MakeToken(const std::string& platform, const std::string& token,
                                                int64_t expiry, const std::string& refresh, int64_t refreshExpiry) {
    return std::make_shared<Clinic::Token>(Clinic::Token{platform, token, expiry, refresh, refreshExpiry});
}

inline Json::Value Visit(const std::string& id, const std::string& patient, const std::string& meetingId = {}) {
    Json::Value v;
    v["id"] = id;
    v["member_id"] = "m-" + id;
    v["account_code"] = "acct";
    v["member"]["zumiid"] = patient;
    v["member"]["first_name"] = "Pat";
    v["member"]["last_name"] = "Ient";
    v["member"]["full_name"] = "Pat Ient";
    if (!meetingId.empty()) v["meeting"]["meeting_id"] = meetingId;
    return v;
}

class ClinicFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZUMI_CA_BUNDLE", CaBundle(server).c_str(), 1);
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(n);
        SetPlatforms({MakePlatform("pa", pa.BaseUrl(), "key-a"), MakePlatform("pb", pb.BaseUrl(), "key-b")});
        {
            ZumiConfigUser& user = ZumiConfigUser::Instance();
            std::lock_guard<std::recursive_mutex> g(user.lock);
            user.clinicTokens.clear();
            user.clinicDashboardEnabled = true;
        }
        ClinicAPI::ClinicCollaborators hooks;
        hooks.accountName = [] { return std::string("doc"); };
        hooks.xmppTokenPair = [] { return std::make_pair(std::string("xt"), std::string("xs")); };
        hooks.dashboardDidLogin = [this](ClinicAPI::PlatformPtr p, ClinicAPI::ErrorPtr e) {
            std::lock_guard<std::mutex> g(lock);
            logins.push_back(p->name + (e ? ":" + e->code : ":ok"));
        };
        hooks.sendEvent = [this](const std::string& name, const Json::Value& data) {
            std::lock_guard<std::mutex> g(lock);
            events.push_back({name, data});
        };
        hooks.addPatient = [this](const std::string& account, const std::string&, const std::string&) {
            std::lock_guard<std::mutex> g(lock);
            patients.push_back(account);
        };
        ClinicAPI::ClinicCollaborators::Set(hooks);
    }
    void TearDown() override {
        if (auto service = ClinicAPIService::Instance()) service->StopService();
        ClinicAPI::ClinicCollaborators::Set({});
        ClinicConferenceHooks::Set({});
        SetPlatforms({});
        ClinicAPI::clearVisitMetaData();
    }
    static void SetPlatforms(std::vector<std::shared_ptr<Clinic::Platform>> platforms) {
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.clinicPlatforms = std::move(platforms);
    }
    // The program reads $ZUMI_CA_BUNDLE once, at its first request, as the variable is set once
    // before it starts; each case's server has a CA of its own. So every case of a test program
    // names one file, which holds the CA of the case's own server (replaced whole, by a rename).
    static std::string CaBundle(const zumitest::HttpsTestServer& current) {
        struct Bundle {
            std::string path = zumitest::WriteTempFile("", "zumi-clinic-cases-ca");
            ~Bundle() { std::remove(path.c_str()); }
        };
        static const Bundle bundle;
        const std::string next = bundle.path + ".next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << std::ifstream(current.CaFile(), std::ios::binary).rdbuf();
        EXPECT_EQ(std::rename(next.c_str(), bundle.path.c_str()), 0) << bundle.path;
        return bundle.path;
    }
    static void Store(const std::shared_ptr<Clinic::Token>& token) { ZumiConfigUser::Instance().SetClinicToken(token); }
    std::vector<std::string> Logins() {
        std::lock_guard<std::mutex> g(lock);
        return logins;
    }

    zumitest::HttpsTestServer server;
    zumitest::ClinicPlatformStandIn pa{server, "/pa/api/", "key-a"};
    zumitest::ClinicPlatformStandIn pb{server, "/pb/api", "key-b"};
    std::mutex lock;
    std::vector<std::string> logins;
    std::vector<std::pair<std::string, Json::Value>> events;
    std::vector<std::string> patients;
};

// A steady clock of the test's: delayed steps run when it is moved on.
class VirtualClock {
public:
    VirtualClock() {
        zplat::SetSteadyClockForTesting([this] { return now.load(); });
        zmt::dispatch::internal::scheduler_set_max_wait(5ms);
    }
    ~VirtualClock() {
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(1000ms);
    }
    void Advance(std::chrono::milliseconds by) { now = now.load() + by; }
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point(1000h)};
};

}  // namespace clinictest

#pragma once
// The saved sign-in as the login service reads and writes it: "config.json" for the
// desktop user's sign-in memory, "configA.json" for the restored session. Both files seal
// the tokens themselves.
#include "ApplicationLayer/Login/LoginSettingsStore.h"

class ZumiConfig;
class ZumiConfigApi;

class ZumiConfigLoginStore : public LoginSettingsStore {
public:
    ZumiConfigLoginStore(ZumiConfig& config, ZumiConfigApi& configApi) : config_(config), configApi_(configApi) {}
    std::string Get(Key key) override;
    void Set(Key key, const std::string& value) override;
    bool StaySignedIn() override;

    // Registers the store over the process's two settings files.
    static void RegisterProcessStore();

private:
    ZumiConfig& config_;
    ZumiConfigApi& configApi_;
};

#pragma once
// "configA.json" in the data folder: what the sign-in code and the web API need to restore a
// session. Written without delay after each change.
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfigBase.h"

class ZumiConfigApi : public ZumiConfigBase {
public:
    explicit ZumiConfigApi(std::string path);
    ~ZumiConfigApi() override;

    // The process's object, on the data folder's "configA.json".
    static ZumiConfigApi& Instance();

    // Each assigns under the lock and saves; the user name is lower-cased first.
    void SetRestoredUsername(const std::string& value);
    void SetRestoredAuthToken(const std::string& value);
    void SetRestoredAuthSeries(const std::string& value);
    void SetWebApiState(const std::string& value);

    bool FromJson(const char* data, int size) override;
    void ToJson(std::string& out) override;

    std::string restoredUsername;
    std::string restoredAuthToken;   // stored sealed
    std::string restoredAuthSeries;  // stored sealed
    std::string webapiStateBoost170;

private:
    void SetAndSave(std::string& field, const std::string& value);
};

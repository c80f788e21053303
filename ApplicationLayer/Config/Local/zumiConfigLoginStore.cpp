#include "ApplicationLayer/Config/Local/zumiConfigLoginStore.h"

#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {
}  // namespace

std::string ZumiConfigLoginStore::Get(Key key) {
    {
        std::lock_guard<std::recursive_mutex> g(config_.lock);
        switch (key) {
            case Key::RememberedUsername: return config_.rememberedUsername;
            case Key::AuthToken: return config_.authtoken;
            case Key::AuthSeries: return config_.authseries;
            case Key::LoginUuid: return config_.loginuuid;
            case Key::DeviceUuid: return config_.deviceuuid;
            default: break;
        }
    }
    std::lock_guard<std::recursive_mutex> g(configApi_.lock);
    switch (key) {
        case Key::RestoredUsername: return configApi_.restoredUsername;
        case Key::RestoredAuthToken: return configApi_.restoredAuthToken;
        case Key::RestoredAuthSeries: return configApi_.restoredAuthSeries;
        default: return {};
    }
}

void ZumiConfigLoginStore::Set(Key key, const std::string& value) {
    auto setConfig = [this](std::string& field, const std::string& v) {
        std::lock_guard<std::recursive_mutex> g(config_.lock);
        field = v;
        config_.Save();
    };
    switch (key) {
        case Key::RememberedUsername: return setConfig(config_.rememberedUsername, AsciiLower(value));
        case Key::AuthToken: return config_.SetAuthToken(value);
        case Key::AuthSeries: return config_.SetAuthSeries(value);
        case Key::LoginUuid: return config_.SetLoginUuid(value);
        case Key::DeviceUuid: return setConfig(config_.deviceuuid, value);
        case Key::RestoredUsername: return configApi_.SetRestoredUsername(value);
        case Key::RestoredAuthToken: return configApi_.SetRestoredAuthToken(value);
        case Key::RestoredAuthSeries: return configApi_.SetRestoredAuthSeries(value);
    }
}

bool ZumiConfigLoginStore::StaySignedIn() {
    std::lock_guard<std::recursive_mutex> g(config_.lock);
    return config_.staySignedin;
}

void ZumiConfigLoginStore::RegisterProcessStore() {
    Register(std::make_shared<ZumiConfigLoginStore>(ZumiConfig::Instance(), ZumiConfigApi::Instance()));
}

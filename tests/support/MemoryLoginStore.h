#pragma once
// The saved sign-in of the settings files, in memory, for tests of the code that reads and
// writes it through LoginSettingsStore.
#include <map>
#include <mutex>
#include <string>

#include "ApplicationLayer/Login/LoginSettingsStore.h"

namespace zumitest {

class MemoryLoginStore : public LoginSettingsStore {
public:
    std::string Get(Key key) override {
        std::lock_guard<std::mutex> g(m);
        return values[key];
    }
    void Set(Key key, const std::string& value) override {
        std::lock_guard<std::mutex> g(m);
        values[key] = value;
    }
    bool StaySignedIn() override { return stay; }

    std::mutex m;
    std::map<Key, std::string> values;
    bool stay = true;
};

}  // namespace zumitest

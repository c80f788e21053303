#pragma once
// One contact of a downloaded roster as the XMPP address book hands it to the model's reload.
#include <string>
#include <vector>

struct RosterContactEntry {
    std::string accountName;
    std::string server;
    std::string firstName;
    std::string lastName;
    std::string nickname;  // not kept by the reload
    std::string userType;
    bool subscribedTo = false;
    std::vector<std::string> groups;
};

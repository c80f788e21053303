#pragma once
// The login record handed from the login service to the XMPP session.
#include <string>

struct LoginData {
    std::string userName;
    std::string password;
    std::string xmppToken;
    std::string xmppSerial;
    // Taken by the XMPP session as they are.
    std::string extra1;
    std::string extra2;
};

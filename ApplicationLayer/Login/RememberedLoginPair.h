#pragma once
// The token pair a remembering sign-in received, held in memory until the XMPP session has
// signed in with it; only then is it written to the settings file (sealed there).
#include <string>

struct RememberedLoginPair {
    std::string token;
    std::string series;

    static RememberedLoginPair Get();
    // Both halves, or neither (empty texts: the sign-in does not remember the user).
    static void Set(const std::string& token, const std::string& series);
};

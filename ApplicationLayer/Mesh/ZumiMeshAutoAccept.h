#pragma once
// Whether an incoming call answers itself after the delay. Only the user's contacts qualify;
// the web API's acceptance (webapi::auto_accept_call) takes the callers it names whatever the
// user's own switch says; otherwise the user's switch, then "everyone" or the user's own list.
// Behind the PIN lock no call answers itself.
#include <functional>
#include <string>
#include <vector>

struct ZumiAutoAcceptInputs {
    bool userSwitchOn = false;     // automatic acceptance switched on in the user's settings
    bool acceptAll = false;        // ... for every caller
    bool isContact = false;        // the caller is one of the user's contacts
    std::function<bool()> webAccepts;  // the web API's automatic acceptance takes the caller
    std::function<bool()> listed;  // the user's own list holds the caller
};

bool ZumiIsAutoAcceptCaller(const std::string& accountName, const ZumiAutoAcceptInputs& in);

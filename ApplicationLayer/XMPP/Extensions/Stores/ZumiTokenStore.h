#pragma once
// The application's keeping of the sign-in token pair: the configuration (saved sealed), the
// runtime settings, and the crash handler's restart record, which reaches a restarted client
// through the 0600 restart file and never a command line. In a folder of its own: the stanza
// fuzz target builds the extensions without the application's settings.
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"

namespace XMPP {

class ZumiTokenStore : public TokenStore {
public:
    TokenPair Stored() override;
    void Store(const TokenPair& pair) override;
    void KeepForCrashRestart(const TokenPair& pair) override;
};

}  // namespace XMPP

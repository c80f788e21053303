#pragma once
// A list of call targets as local programs and a second launch hand them over: entries
// separated by "&", each an account name on the XMPP domain or "tel:" and a phone number.
#include <string>
#include <vector>

struct ZumiCallTarget {
    bool phone = false;
    std::string name;  // the account name, or the number after "tel:"
};

// The entries of `targets` that are called: shorter than 128 characters and not empty, in order.
std::vector<ZumiCallTarget> SplitCallTargets(const std::string& targets);

// Calls every entry: accounts through the mesh, phone numbers through DialOutFromCommand.
void CallTargets(const std::string& targets);

// Dials the number out of the current meeting's conference, now when the user moderates an
// ordinary meeting there; otherwise once the user is made moderator (a meeting is started when
// there is none), but only within 3 seconds of the request.
void DialOutFromCommand(const std::string& number);

#pragma once
// Links to pages of the service's web portal that open already signed in as the client's user:
// the portal host, the login identifier, the time, a SHA-512 signature keyed with the site
// token, and the page with its query.
#include <cstdint>
#include <map>
#include <string>

#include "Tools/Text/TextEscape.h"  // UrlEncode, the links' encoding

// The link for `page` with its parameters (listed in name order); empty, with a log line, while
// there is no site token, no signed-in user or no https portal host.
std::string BuildAuthenticatedUrl(const std::string& page, std::map<std::string, std::string> query);
// A page of the portal that needs no sign-in ("/update", say): the portal's https address and
// `path`; empty when the portal host does not use https.
std::string PortalPageUrl(const std::string& path);
// The invitation page, "invitationSource" naming the place of the user interface that asked.
std::string BuildInviteUrl(const std::string& source);

// The link from explicit parts: `base` is "https://" + host.
std::string BuildAuthenticatedUrlFrom(const std::string& base, const std::string& loginId, int64_t time,
                                      const std::string& siteToken, const std::string& page,
                                      const std::map<std::string, std::string>& query);

// A signed link is a credential: it never goes on a command line, where every local user can read
// it. It is written into a private page (0600, in the private runtime folder) that sends the
// browser on to it, and that page is opened. True when the browser was asked to open it.
bool OpenSignedLink(const std::string& url);

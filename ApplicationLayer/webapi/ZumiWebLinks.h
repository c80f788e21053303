#pragma once
// Links of the web pages ("zumi:" or "zumi://", a path, "?" and "&"-separated name=value
// pairs), and the arguments a restart of the client carries over from this run's own.
#include <map>
#include <string>
#include <vector>

namespace webapi {

struct UriRecord {
    std::map<std::string, std::string> parameters;
    std::string path;
    bool parseError = false;
};

// The link without its scheme (either form, any letter case), its percent-decoded path (one
// trailing "/" dropped) and parameters (a later name replaces an earlier one). A piece after
// "?" without "=", an empty one included, is a parse error.
UriRecord parse_uri(const std::string& text, const std::string& scheme);

// A link as the log shows it: its scheme and its length, never its key or its query.
std::string LinkForLog(const std::string& link);

// This run's arguments without the ones a restart must not repeat: "-quiet_start",
// "-install", "-update", "-web_login", "-restart_after_crash" with its three arguments and,
// unless `keepLink`, "-uri" with its link. Switches are matched as whole arguments (letter
// case ignored), so a link that merely contains a switch's text is kept whole.
std::vector<std::string> BuildRestartCommandLine(const std::vector<std::string>& args, bool keepLink);

}  // namespace webapi

// Puts BuildRestartCommandLine in the restart's hook.
void RegisterWebLinks();

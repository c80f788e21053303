#pragma once
// What the program a user builds leaves empty, as its own log says: the "<name>: not in this
// build" lines and the names on the start-up self-check's "empty slots" line. Shared by the
// signed-in walk (tests/process) and the meeting walk (tests/ConferenceRig).
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zumi_slots_test {

// The slots whose filling is still under way, each with who fills it and what it is for. Each
// entry leaves this list as its filling lands; a new name fails both walks.
inline const std::map<std::string, std::string> kStillOpen = {
};

// The names of the log's lines that say something is "not in this build", in whatever words
// ("<name>: not in this build", "<name> not in this build; notice dropped", "... (analytics not in
// this build)", "the clinic services are not in this build"), and of the self-check's empty slots.
// A line of the "<name>: not in this build" form is named by <name>; any other by its whole
// message, so that a new wording cannot hide a slot.
inline std::set<std::string> EmptyNames(const std::string& log) {
    std::set<std::string> names;
    static const std::regex missing(R"(not in this build)", std::regex::icase);
    static const std::regex named(R"(^(.+): not in this build$)");
    static const std::regex selfCheck(R"(ZumiStartup: self-check: empty slots: (.+)$)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the log ends its lines with CR LF
        std::smatch m;
        if (std::regex_search(line, m, selfCheck)) {
            std::istringstream list(m[1].str());
            for (std::string name; std::getline(list, name, ',');) names.insert(name.substr(name.find_first_not_of(' ')));
        } else if (std::regex_search(line, missing) && line.find("kept until it registers") == std::string::npos) {
            // (A parameter that came before its receiver is kept and handed over when it registers:
            // no slot is empty for it.)
            // The message follows the line's "} " (time, thread and level come first).
            const size_t brace = line.find("} ");
            const std::string message = brace == std::string::npos ? line : line.substr(brace + 2);
            names.insert(std::regex_match(message, m, named) ? m[1].str() : message);
        }
    }
    return names;
}

}  // namespace zumi_slots_test

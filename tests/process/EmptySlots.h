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

// The names of the log's "<name>: not in this build" lines and of its self-check's empty slots.
inline std::set<std::string> EmptyNames(const std::string& log) {
    std::set<std::string> names;
    static const std::regex missing(R"(\} (.+): not in this build$)");
    static const std::regex selfCheck(R"(ZumiStartup: self-check: empty slots: (.+)$)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the log ends its lines with CR LF
        std::smatch m;
        if (std::regex_search(line, m, missing)) {
            names.insert(m[1].str());
        } else if (std::regex_search(line, m, selfCheck)) {
            std::istringstream list(m[1].str());
            for (std::string name; std::getline(list, name, ',');) names.insert(name.substr(name.find_first_not_of(' ')));
        }
    }
    return names;
}

}  // namespace zumi_slots_test

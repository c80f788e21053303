/*
 * Supplies the parts of the constants that need code: shared separators, role texts, list
 * splitting and the choice of a contact's shown presence. The tables and compiled expressions are
 * function-local statics, built on first use and then just read.
 */
#include "ApplicationLayer/Config/zumiConstants.h"

#include <algorithm>
#include <map>

namespace zumi::constants {

const std::regex& SemicolonSeparator() {
    static const std::regex separator("[;]+", std::regex::ECMAScript);
    return separator;
}

const std::regex& CommaSeparator() {
    static const std::regex separator("[,]+", std::regex::ECMAScript);
    return separator;
}

const std::string& MeetingRoleText(int role) {
    static const std::string none = "none";
    if (role == 0) return none;
    // Role 1 is "visitor" at index 0 and role 4 is "invalid" at index 3.
    if (role >= 1 && role <= 4) return kParticipantRoleNames[role - 1];
    return kParticipantRoleNames[3];
}

std::vector<std::string> SplitAt(const std::string& text, const std::regex& separator) {
    std::vector<std::string> fields;
    // The -1 selects the text between matches. With "[;]+", "a;;b" gives "a" and "b", ";a" gives
    // an empty field and "a", and "a;" gives just "a". An empty text gives one empty field.
    std::sregex_token_iterator it(text.begin(), text.end(), separator, -1);
    for (std::sregex_token_iterator end; it != end; ++it) fields.push_back(it->str());
    return fields;
}

namespace {
// Read-only after construction, so readers on any thread need no lock.
const std::map<int, int>& PresencePriorities() {
    static const std::map<int, int> priorities{{0, 5}, {1, 20}, {2, 10}, {3, 8},
                                               {4, 25}, {5, 0}, {6, 6}, {7, 26}};
    return priorities;
}
}  // namespace

int PresencePriority(int statusCode) {
    const auto& priorities = PresencePriorities();
    auto it = priorities.find(statusCode);
    return it == priorities.end() ? 0 : it->second;
}

// The search starts from status 0, priority 5, which is also the answer for an empty list. For {3,
// 1, 2}, status 1 (20) replaces it, and 2 (10) and 3 (8) do not beat that, so 1 is returned.
int PickShownPresence(std::vector<int> statusCodes) {
    std::sort(statusCodes.begin(), statusCodes.end());
    const auto& priorities = PresencePriorities();
    int pick = 0;
    for (int status : statusCodes) {
        const int pickPriority = PresencePriority(pick);
        if (priorities.count(status) == 0) {
            if (pickPriority == 0) pick = status;
        } else if (PresencePriority(status) > pickPriority) {
            pick = status;
        }
    }
    return pick;
}

}  // namespace zumi::constants

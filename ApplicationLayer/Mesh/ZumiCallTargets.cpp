#include "ApplicationLayer/Mesh/ZumiCallTargets.h"

#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"

std::vector<ZumiCallTarget> SplitCallTargets(const std::string& targets) {
    std::vector<ZumiCallTarget> out;
    size_t start = 0;
    while (start <= targets.size()) {
        const size_t end = std::min(targets.find('&', start), targets.size());
        const std::string entry = targets.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry.size() >= 128) continue;
        if (entry.rfind("tel:", 0) == 0)
            out.push_back({true, entry.substr(4)});
        else
            out.push_back({false, entry});
    }
    return out;
}

void CallTargets(const std::string& targets) {
    for (const ZumiCallTarget& target : SplitCallTargets(targets)) {
        if (target.phone) {
            static std::once_flag logged;
            std::call_once(logged, [] { zumiLog("CallTargets: phone dial-out is not in this build", 1); });
            continue;
        }
        if (const auto mesh = ZumiMesh::Instance()) mesh->CallUser(UID(target.name, GetDefaultUserDomain()));
    }
}

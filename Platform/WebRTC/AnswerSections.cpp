#include "Platform/WebRTC/AnswerSections.h"

#include <sstream>

namespace zrtc {

std::vector<std::string> GstPcRefusedSections(const std::string& answerSdp) {
    struct Section {
        bool portZero = false, bundleOnly = false;
        std::string fingerprint, mid;
    };
    std::vector<Section> sections;
    std::istringstream lines(answerSdp);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            std::istringstream words(line.substr(2));
            std::string kind, port;
            words >> kind >> port;
            sections.push_back({port == "0", false, {}, {}});
        } else if (sections.empty()) {
            continue;
        } else if (line.rfind("a=fingerprint:", 0) == 0 && sections.back().fingerprint.empty()) {
            sections.back().fingerprint = line.substr(14);
        } else if (line == "a=bundle-only") {
            sections.back().bundleOnly = true;
        } else if (line.rfind("a=mid:", 0) == 0 && sections.back().mid.empty()) {
            sections.back().mid = line.substr(6);
        }
    }
    std::string own;
    for (const Section& s : sections)
        if (!s.portZero && !s.fingerprint.empty()) {
            own = s.fingerprint;
            break;
        }
    std::vector<std::string> refused;
    for (const Section& s : sections)
        if (s.portZero && (!s.bundleOnly || s.fingerprint != own)) refused.push_back(s.mid.empty() ? "?" : s.mid);
    return refused;
}

}  // namespace zrtc

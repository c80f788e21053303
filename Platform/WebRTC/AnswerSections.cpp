#include "Platform/WebRTC/AnswerSections.h"

#include <sstream>

namespace zrtc {

namespace {

struct AnswerSection {
    bool refused = false;
    int fingerprintLine = -1;
    std::string mid;
};

}  // namespace

std::string GstPcOwnFingerprintOnRefusedSections(const std::string& answerSdp, std::vector<std::string>* refusedMids) {
    std::vector<std::string> lines;
    {
        size_t from = 0;
        while (from < answerSdp.size()) {
            size_t to = answerSdp.find('\n', from);
            to = to == std::string::npos ? answerSdp.size() : to + 1;
            lines.push_back(answerSdp.substr(from, to - from));
            from = to;
        }
    }
    const auto bare = [](const std::string& line) {
        size_t end = line.size();
        while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
        return line.substr(0, end);
    };
    std::vector<AnswerSection> sections;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = bare(lines[i]);
        if (line.rfind("m=", 0) == 0) {
            AnswerSection section;
            std::istringstream words(line.substr(2));
            std::string kind, port;
            words >> kind >> port;
            section.refused = port == "0";
            sections.push_back(section);
        } else if (!sections.empty() && line.rfind("a=fingerprint:", 0) == 0 && sections.back().fingerprintLine < 0) {
            sections.back().fingerprintLine = int(i);
        } else if (!sections.empty() && line.rfind("a=mid:", 0) == 0 && sections.back().mid.empty()) {
            sections.back().mid = line.substr(6);
        }
    }
    std::string own;
    for (const AnswerSection& s : sections)
        if (!s.refused && s.fingerprintLine >= 0) {
            own = bare(lines[size_t(s.fingerprintLine)]);
            break;
        }
    if (refusedMids)
        for (const AnswerSection& s : sections)
            if (s.refused) refusedMids->push_back(s.mid.empty() ? "?" : s.mid);
    if (own.empty()) return answerSdp;
    bool changed = false;
    for (const AnswerSection& s : sections) {
        if (!s.refused || s.fingerprintLine < 0 || bare(lines[size_t(s.fingerprintLine)]) == own) continue;
        std::string& line = lines[size_t(s.fingerprintLine)];
        line = own + line.substr(bare(line).size());
        changed = true;
    }
    if (!changed) return answerSdp;
    std::string out;
    out.reserve(answerSdp.size());
    for (const std::string& line : lines) out += line;
    return out;
}

}  // namespace zrtc

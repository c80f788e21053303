#include "Tools/URL/zumiVersion.h"

#include <array>
#include <cstdlib>
#include <string>

#include "Tools/Text/ZumiFormat.h"

namespace {

// Tools/CMakeLists.txt defines ZUMI_VERSION_TEXT from the project version.
constexpr const char* kProgramVersion = ZUMI_VERSION_TEXT;

struct Version {
    std::array<int, 4> numbers{};
    std::string dotted;
};

Version Parse(const std::string& raw) {
    std::string text;
    for (char c : raw) {
        if (c == ' ') continue;
        text += (c == ',') ? '.' : c;
    }
    Version v;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        if (start > text.size()) break;
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        v.numbers[i] = std::atoi(part.c_str());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    v.dotted = std::to_string(v.numbers[0]) + "." + std::to_string(v.numbers[1]) + "." +
               std::to_string(v.numbers[2]) + "." + std::to_string(v.numbers[3]);
    return v;
}

const Version& Program() {
    static const Version v = Parse(kProgramVersion);
    return v;
}

std::string DisplayText(const Version& v) {
    const auto& n = v.numbers;
    if (n[2] != 0) return (ZumiFormat("%1%.%2%.%3% (%4%)") % n[0] % n[1] % n[2] % n[3]).str();
    return (ZumiFormat("%1%.%2% (%3%)") % n[0] % n[1] % n[3]).str();
}

}  // namespace

const char* GetAppVersion() { return Program().dotted.c_str(); }

const char* GetAppVersionText() {
    static const std::string text = DisplayText(Program());
    return text.c_str();
}

int GetAppBuildNumber() { return Program().numbers[3]; }

std::string NormalizeVersion(const std::string& text) { return Parse(text).dotted; }

std::string VersionDisplayText(const std::string& text) { return DisplayText(Parse(text)); }

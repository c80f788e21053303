#include "Tools/URL/zumiVersion.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Tools/CMakeLists.txt defines ZUMI_VERSION_TEXT from the project version.
#define ZUMI_STAMPED_VERSION ZUMI_VERSION_TEXT

// The stamp that GetZumiFileVersion finds in a program file, as Windows keeps the product
// version in the file's version resource. `used` keeps it in the linked program.
#define ZUMI_VERSION_STAMP_PREFIX "ZumiProductVersion="
[[gnu::used]] constexpr char kVersionStamp[] = ZUMI_VERSION_STAMP_PREFIX ZUMI_STAMPED_VERSION;
constexpr size_t kStampPrefixLength = sizeof(ZUMI_VERSION_STAMP_PREFIX) - 1;
constexpr const char* kProgramVersion = kVersionStamp + kStampPrefixLength;
constexpr size_t kMaxVersionText = 255;

struct Version {
    std::array<int, 4> numbers{};
    std::string dotted;
};

// Blanks dropped and "," read as ".", as version resources write "4, 12, 3, 5012".
std::string Clean(const std::string& raw) {
    std::string text;
    for (char c : raw) {
        if (c == ' ') continue;
        text += (c == ',') ? '.' : c;
    }
    return text.substr(0, kMaxVersionText);
}

std::array<int, 4> Numbers(const std::string& text) {
    std::array<int, 4> n{};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        size_t dot = text.find('.', start);
        n[i] = std::atoi(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start).c_str());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return n;
}

Version Parse(const std::string& raw) {
    Version v;
    v.numbers = Numbers(Clean(raw));
    const auto& n = v.numbers;
    v.dotted = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
               std::to_string(n[3]);
    return v;
}

std::string DisplayText(const Version& v) {
    const auto& n = v.numbers;
    if (n[2] != 0) return (ZumiFormat("%1%.%2%.%3% (%4%)") % n[0] % n[1] % n[2] % n[3]).str();
    return (ZumiFormat("%1%.%2% (%3%)") % n[0] % n[1] % n[3]).str();
}

bool IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == ' '; }

// The stamped version in the bytes `read` gives: the text after the prefix, up to its
// terminator. The prefix also stands alone in the reading code's constants; that one
// carries no digits.
bool FindStampIn(const std::function<long(char*, size_t)>& read, std::string& version) {
    const std::string prefix = ZUMI_VERSION_STAMP_PREFIX;
    std::string window;
    std::array<char, 1 << 16> chunk{};
    long got = 0;
    bool atEnd = false;
    while (!atEnd) {
        got = read(chunk.data(), chunk.size());
        if (got <= 0) {
            atEnd = true;
            if (window.empty()) break;
        } else {
            window.append(chunk.data(), static_cast<size_t>(got));
        }
        size_t at = 0;
        while ((at = window.find(prefix, at)) != std::string::npos) {
            size_t end = at + prefix.size();
            while (end < window.size() && IsVersionChar(window[end]) && end - at - prefix.size() <= kMaxVersionText)
                ++end;
            if (end == window.size() && !atEnd) break;  // the stamp goes on in the next chunk
            if (end < window.size() && window[end] == '\0' && end > at + prefix.size() &&
                std::isdigit(static_cast<unsigned char>(window[at + prefix.size()]))) {
                version = window.substr(at + prefix.size(), end - at - prefix.size());
                return true;
            }
            at = end;
        }
        // Keep a tail long enough to hold a stamp cut by the chunk boundary.
        const size_t keep = prefix.size() + kMaxVersionText + 1;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
    return false;
}

bool FindStamp(const std::string& path, std::string& version) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    return FindStampIn(
        [&in](char* buffer, size_t size) {
            in.read(buffer, static_cast<std::streamsize>(size));
            return static_cast<long>(in.gcount());
        },
        version);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FindZumiVersionStamp(const std::function<long(char*, size_t)>& read, int* revision) {
    std::string stamped;
    if (!FindStampIn(read, stamped)) return false;
    if (revision) *revision = Numbers(Clean(stamped))[3];
    return true;
}

bool GetZumiFileVersion(const std::string& path, char* text, size_t textSize, int* major, int* minor, int* build,
                        int* revision) {
    zumiLog((ZumiFormat("calling GetZumiFileVersion (\"%s\")") % path).str(), 2);
    for (int* n : {major, minor, build, revision})
        if (n) *n = 0;
    std::string work = "0.0.0.0";
    bool result = false;
    std::string stamped;
    if (FindStamp(path, stamped)) {
        // The file name stands in for the resource's original file name.
        if (strncasecmp(BaseName(path).c_str(), "zumi", 4) != 0) return false;
        zumiLog("   passed checks on file", 2);
        work = Clean(stamped);
        result = true;
        zumiLog((ZumiFormat("   obtained string \"%s\" and returning true") % work).str(), 2);
    }
    if (text && textSize > 0) {
        const size_t n = std::min(work.size(), textSize - 1);
        std::memcpy(text, work.data(), n);
        text[n] = '\0';
    }
    const std::array<int, 4> numbers = Numbers(work);
    int* outputs[4] = {major, minor, build, revision};
    for (int i = 0; i < 4; ++i)
        if (outputs[i]) *outputs[i] = numbers[i];
    return result;
}

// The running program carries the stamp itself; its file is not read back.
const char* GetAppVersion() {
    static const std::string dotted = Parse(kProgramVersion).dotted;
    return dotted.c_str();
}

const char* GetAppVersionText() {
    static const std::string text = DisplayText(Parse(kProgramVersion));
    return text.c_str();
}

int GetAppBuildNumber() { return Parse(kProgramVersion).numbers[3]; }

std::string NormalizeVersion(const std::string& text) { return Parse(text).dotted; }

std::string VersionDisplayText(const std::string& text) { return DisplayText(Parse(text)); }

#include "ApplicationLayer/webapi/ZumiWebLinks.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

namespace webapi {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

std::string Decode(const std::string& text) {
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (!decoded) return {};
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}

}  // namespace

UriRecord parse_uri(const std::string& text, const std::string& scheme) {
    UriRecord record;
    std::string rest = text;
    if (StartsWithNoCase(rest, scheme + "://"))
        rest.erase(0, scheme.size() + 3);
    else if (StartsWithNoCase(rest, scheme + ":"))
        rest.erase(0, scheme.size() + 1);
    const size_t question = rest.find('?');
    std::string path = rest.substr(0, question);
    if (!path.empty() && path.back() == '/') path.pop_back();
    record.path = Decode(path);
    if (question == std::string::npos) return record;
    const std::string query = rest.substr(question + 1);
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string piece = query.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            record.parseError = true;
            return record;
        }
        record.parameters[Decode(piece.substr(0, equals))] = Decode(piece.substr(equals + 1));
        if (end == query.size()) break;
        start = end + 1;
    }
    return record;
}

std::string LinkForLog(const std::string& link) {
    const size_t colon = link.find(':');
    const bool scheme = colon != std::string::npos && colon > 0 && colon <= 16 &&
                        std::all_of(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    return (scheme ? "a " + Lower(link.substr(0, colon)) + ": link" : std::string("a link")) + " of " +
           std::to_string(link.size()) + " characters";
}

std::vector<std::string> BuildRestartCommandLine(const std::vector<std::string>& args, bool keepLink) {
    struct Removed {
        const char* name;
        size_t arguments;
    };
    std::vector<Removed> removed = {{"-quiet_start", 0}, {"-install", 0},          {"-update", 0},
                                    {"-web_login", 0},   {"-restart_after_crash", 3}};
    if (!keepLink) removed.push_back({"-uri", 1});
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string name = Lower(args[i]);
        if (keepLink && name == "-uri") {
            // The link that is kept is an argument, never read as a switch of its own.
            out.push_back(args[i]);
            if (i + 1 < args.size()) out.push_back(args[++i]);
            continue;
        }
        bool dropped = false;
        for (const Removed& r : removed)
            if (name == r.name) {
                i += r.arguments;  // its arguments go with it
                dropped = true;
                break;
            }
        if (!dropped) out.push_back(args[i]);
    }
    return out;
}

}  // namespace webapi

void RegisterWebLinks() {
    ZumiHooks().restartArguments = [](const std::vector<std::string>& args, bool keepLink) {
        return webapi::BuildRestartCommandLine(args, keepLink);
    };
}

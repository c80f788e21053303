#include "datahub/DataHubHttp.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string HttpLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HttpBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string HttpTrim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && HttpBlank(text[begin])) ++begin;
    while (end > begin && HttpBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> HttpWords(const std::string& text, bool commas) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (HttpBlank(c) || (commas && (c == ',' || c == ';'))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string Cors(const DataHubRequest& request, bool allowed, bool full) {
    if (!allowed) return {};
    std::string headers = "Access-Control-Allow-Origin: " + request.origin + "\r\nVary: Origin\r\n";
    if (full) headers += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n";
    return headers;
}

}  // namespace

std::string DataHubOrigin(const std::string& url) {
    const size_t mark = url.find("://");
    if (mark == std::string::npos) return {};
    const std::string scheme = HttpLower(url.substr(0, mark));
    if (scheme != "http" && scheme != "https") return {};
    const size_t begin = mark + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    std::string authority = HttpLower(url.substr(begin, end - begin));
    if (authority.empty() || authority.find('@') != std::string::npos) return {};
    for (char c : authority)
        if (HttpBlank(c) || c == '\\') return {};
    std::string host = authority, port;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        for (char c : port)
            if (c < '0' || c > '9') return {};
        port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
        if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) return {};
    }
    if (host.empty()) return {};
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

DataHubRequest ParseDataHubRequest(const std::string& header) {
    DataHubRequest request;
    const size_t lineEnd = header.find('\n');
    const std::vector<std::string> words = HttpWords(header.substr(0, lineEnd), false);
    if (words.size() > 0) request.method = words[0];
    if (words.size() > 1) request.target = words[1];
    if (words.size() > 2) request.version = words[2];
    int origins = 0;
    for (size_t at = lineEnd; at != std::string::npos && at < header.size();) {
        const size_t begin = at + 1;
        at = header.find('\n', begin);
        const std::string line = header.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || HttpLower(line.substr(0, colon)) != "origin") continue;
        request.origin = HttpTrim(line.substr(colon + 1));
        ++origins;
    }
    // Two Origin fields name no one origin.
    if (origins > 1) request.origin.clear();
    return request;
}

std::string DataHubAnswer(const DataHubRequest& request, const std::string& path, bool originAllowed,
                          const std::function<std::string()>& document) {
    if (request.method == "GET" && request.target == path && request.version.rfind("HTTP/1.1", 0) == 0) {
        const std::string body = document();
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + Cors(request, originAllowed, true) +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (request.method == "OPTIONS")
        return "HTTP/1.1 204 No Content\r\n" + Cors(request, originAllowed, true) + "Content-Length: 0\r\n\r\n";
    return "HTTP/1.1 404 Not Found\r\n" + Cors(request, originAllowed, false) + "Content-Length: 0\r\n\r\n";
}


std::vector<std::string> DataHubListEntries(const std::string& text) { return HttpWords(text, true); }

#include "Tools/Localization/CLocalizedStringManager.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/LanguageResources.h"
#include "Tools/Localization/UserLocale.h"

namespace {

const char kResourcePrefix[] = "IDR_RCDATA_LANG_";
const char kEnglish[] = "en-US";

std::mutex& PreferredLock() {
    static std::mutex lock;
    return lock;
}
std::string& Preferred() {
    static std::string language;
    return language;
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// `code` with "_" read as "-", split at the first "-"; nullopt when there is none.
std::optional<std::pair<std::string, std::string>> SplitTag(std::string code) {
    for (char& c : code)
        if (c == '_') c = '-';
    const std::size_t dash = code.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return std::make_pair(code.substr(0, dash), code.substr(dash + 1));
}

// What a formatter fills into a text: its positional "%1%" and "%1" places (in any order) and
// its printf-style directives (in order); "%%" is a plain percent sign.
std::pair<std::vector<std::string>, std::string> Placeholders(std::string_view text) {
    std::vector<std::string> positional;
    std::string sequential;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            i = j;
            continue;
        }
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            const bool closed = j < text.size() && text[j] == '%';
            positional.push_back(std::string(text.substr(i + 1, j - i - 1)) + (closed ? "%" : ""));
            i = closed ? j : j - 1;
            continue;
        }
        while (j < text.size() && std::string_view("-+ #0'").find(text[j]) != std::string_view::npos) ++j;
        while (j < text.size() && (isDigit(text[j]) || text[j] == '.')) ++j;
        while (j < text.size() && std::string_view("hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
        sequential += j < text.size() ? text[j] : '?';
        i = j < text.size() ? j : text.size();
    }
    std::sort(positional.begin(), positional.end());
    return {positional, sequential};
}

bool IsRow(const Json::Value& v) {
    return v.isArray() && v.size() == 3 && v[0].isString() && v[1].isString() && v[2].isString();
}

}  // namespace

std::string GetPreferredLanguage() {
    std::lock_guard<std::mutex> g(PreferredLock());
    return Preferred();
}

void SetPreferredLanguage(const std::string& language) {
    std::lock_guard<std::mutex> g(PreferredLock());
    Preferred() = language;
}

LanguageSources DefaultLanguageSources() {
    LanguageSources s;
    s.findResource = [](const std::string& name) { return FindLanguageResource(name); };
    s.userLocaleName = UserLocaleName;
    s.userIso639Name = UserIso639Name;
    return s;
}

CLocalizedStringManager::CLocalizedStringManager() : CLocalizedStringManager(DefaultLanguageSources()) {}

CLocalizedStringManager::CLocalizedStringManager(LanguageSources s) : sources(std::move(s)) { ChooseLanguage(); }

std::string CLocalizedStringManager::GetString(std::string_view text, std::string_view /*comment*/) {
    std::lock_guard<std::mutex> g(tableLock);
    const auto it = table.find(text);
    if (it == table.end() || it->second.second.empty()) return std::string(text);
    return it->second.second;
}

void CLocalizedStringManager::ChooseLanguage() {
    const std::string preferred = GetPreferredLanguage();
    if (LoadLanguage(preferred) || LoadBaseLanguage(preferred)) return;

    bool loaded = false;
    const std::string name = sources.userLocaleName ? sources.userLocaleName() : std::string();
    if (!name.empty()) {
        loaded = LoadLanguage(name) || LoadBaseLanguage(name);
    } else {
        const std::string iso = sources.userIso639Name ? sources.userIso639Name() : std::string();
        if (!iso.empty()) loaded = LoadLanguage(iso);
    }
    if (!loaded) SetPreferredLanguage(kEnglish);
}

bool CLocalizedStringManager::LoadLanguage(const std::string& code) {
    if (code == "en") {
        SetPreferredLanguage(kEnglish);
        return true;
    }
    const std::optional<std::string_view> resource =
        sources.findResource ? sources.findResource(kResourcePrefix + code) : std::nullopt;
    if (resource && !resource->empty()) {
        if (!LoadTable(resource->data(), resource->size())) return false;
        SetPreferredLanguage(code);
        return true;
    }
    // "fr-FR" and "de_DE" name the language's own country: try the plain language.
    const auto parts = SplitTag(code);
    if (!parts) return false;
    const std::string language = AsciiLower(parts->first);
    if (language != AsciiLower(parts->second)) return false;
    return LoadLanguage(language);
}

bool CLocalizedStringManager::LoadBaseLanguage(const std::string& code) {
    const auto parts = SplitTag(code);
    if (!parts) return false;
    return LoadLanguage(parts->first);
}

bool CLocalizedStringManager::LoadTable(const char* data, std::size_t length) {
    {
        std::lock_guard<std::mutex> g(tableLock);
        table.clear();
    }
    if (!data) return false;
    const zplat::JsonParseResult parsed = zplat::ParseJson(std::string_view(data, length));
    if (!parsed) {
        zumiLog("CLocalizedStringManager: a language table cannot be read: " + parsed.error, 0);
        return false;
    }
    const Json::Value& root = *parsed.value;
    size_t skipped = 0;
    std::string firstSkipped;
    size_t mismatched = 0;
    std::string firstMismatched;
    {
        std::lock_guard<std::mutex> g(tableLock);
        table.clear();
        for (auto it = root.begin(); it != root.end(); ++it) {
            const Json::Value& row = *it;
            // emplace keeps the first row of a repeated source text.
            if (IsRow(row)) {
                const std::string source = row[0].asString();
                std::string translation = row[2].asString();
                // A translation that drops, adds or renumbers a place would show a wrong or missing
                // value (a name, a count): the row is kept without it, so the English text shows.
                if (!translation.empty() && Placeholders(source) != Placeholders(translation)) {
                    if (mismatched++ == 0)
                        firstMismatched = root.isArray() ? std::to_string(it.index()) : "\"" + it.name() + "\"";
                    translation.clear();
                }
                table.emplace(source, std::make_pair(row[1].asString(), std::move(translation)));
            } else if (skipped++ == 0) {
                firstSkipped = root.isArray() ? std::to_string(it.index()) : "\"" + it.name() + "\"";
            }
        }
    }
    if (skipped)
        zumiLog("CLocalizedStringManager: " + std::to_string(skipped) + " rows of a language table skipped, " +
                    "not three texts; the first is row " + firstSkipped,
                1);
    if (mismatched)
        zumiLog("CLocalizedStringManager: " + std::to_string(mismatched) + " translations of a language table " +
                    "shown in English, their places for values differ from the source text; the first is row " +
                    firstMismatched,
                1);
    return true;
}

std::string tr(std::string_view text, std::string_view comment) {
    // The reference keeps the service alive for the look-up even if it stops meanwhile.
    const std::shared_ptr<CLocalizedStringManager> service = CLocalizedStringManager::Instance();
    if (!service) return std::string(text);
    return service->GetString(text, comment);
}

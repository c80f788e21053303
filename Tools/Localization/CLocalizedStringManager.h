#pragma once
// User-visible texts are written in English and pass through tr(), which returns them in the
// user's language. English needs no table: a text without a translation shows as written.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Tools/Service/ZumiService.h"

// The language the user asked for ("-lang", the settings' "language"), set before the
// string service starts; the service rewrites it with the language it settled on, "en-US"
// for English. Empty at program start.
std::string GetPreferredLanguage();
void SetPreferredLanguage(const std::string& language);

// Where the string service finds its tables and the user's language; tests supply their own.
struct LanguageSources {
    // The bytes of a resource by name ("IDR_RCDATA_LANG_DE"), or nullopt.
    std::function<std::optional<std::string_view>(const std::string& name)> findResource;
    // The user's locale name ("de-DE"), or empty.
    std::function<std::string()> userLocaleName;
    // The ISO 639 name of the user's language ("de"), or empty.
    std::function<std::string()> userIso639Name;
};

// The embedded tables and the user's POSIX locale.
LanguageSources DefaultLanguageSources();

class CLocalizedStringManager : public ZumiService<CLocalizedStringManager> {
public:
    // Both choose the language before StartService publishes the instance.
    CLocalizedStringManager();
    explicit CLocalizedStringManager(LanguageSources sources);

    // The translation of `text`, or `text` itself when the table has none (or an empty one).
    // The comment only guides translators. Any thread.
    std::string GetString(std::string_view text, std::string_view comment);

    // Preferred language, then its base language, then the user's locale; English otherwise.
    void ChooseLanguage();
    bool LoadLanguage(const std::string& code);
    bool LoadBaseLanguage(const std::string& code);
    // Replaces the table with the rows of one JSON table; false (table empty) when the
    // bytes do not parse.
    bool LoadTable(const char* data, std::size_t length);

    void OnStop() override {}

private:
    // Source text -> (translator comment, translation); compared byte for byte.
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> table;
    std::mutex tableLock;
    LanguageSources sources;
};

// The text in the user's language: the running string service's translation, or `text`
// itself while the service does not run.
std::string tr(std::string_view text, std::string_view comment);

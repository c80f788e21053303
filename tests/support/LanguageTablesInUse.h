#pragma once
// The client's language service running on tables a test brings, in the language it names,
// for as long as the object lives; the service stops and the earlier language comes back at
// the end, so the next case starts from the built-in texts.
#include <span>
#include <string>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"

namespace zumi_test {

class LanguageTablesInUse {
public:
    // `tables` must outlive the object (the service reads them while it runs).
    LanguageTablesInUse(std::span<const EmbeddedLanguageResource> tables, const std::string& language)
        : before_(GetPreferredLanguage()) {
        SetPreferredLanguage(language);
        LanguageSources sources;
        sources.findResource = [tables](const std::string& name) { return FindLanguageResource(tables, name); };
        sources.userLocaleName = [] { return std::string(); };
        sources.userIso639Name = [] { return std::string(); };
        CLocalizedStringManager::StartService(sources);
    }
    ~LanguageTablesInUse() {
        if (auto strings = CLocalizedStringManager::Instance()) strings->StopService();
        SetPreferredLanguage(before_);
    }
    LanguageTablesInUse(const LanguageTablesInUse&) = delete;
    LanguageTablesInUse& operator=(const LanguageTablesInUse&) = delete;

private:
    std::string before_;
};

}  // namespace zumi_test

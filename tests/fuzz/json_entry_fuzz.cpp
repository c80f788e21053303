// Outside JSON through the readers that take it: the pre- and post-login parameter
// handlers, the registry hive, the three settings files, the organisation look-up and
// sign-in answers and the language tables. The first byte picks the reader, the rest is
// the text, parsed as the fetchers and loaders parse it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/postLoginKeys.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/zumiRegion.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Platform/Json.h"
#include "Platform/Registry.h"
#include "Platform/SecretBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"
#include "Tools/Windows/zumiRegEdit.h"

// The shipped tables are not what is fuzzed here.
std::span<const EmbeddedLanguageResource> EmbeddedLanguageResources() { return {}; }

namespace {

// Every file the readers may touch stays in one scratch folder, and nothing reaches the
// network or the screen.
struct Scratch {
    std::string dir;
    Scratch() {
        // In memory where there is such a folder: the hive is written with fsync.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/zumi-json-fuzz-XXXXXX" : "/tmp/zumi-json-fuzz-XXXXXX";
        dir = mkdtemp(tmpl.data());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            setenv(name, dir.c_str(), 1);
        zumiLogSetSinkMask(0);
        zumiLogSetVerbosity(-1);  // lines are still formatted by their callers, not scrubbed and kept
        ZumiSetAssertMode(0);  // log only: a failed check is reported, not shown
        zplat::Registry::SetHivePathsForTesting(dir + "/machine.json", Hive());
        zplat::SetSecretKeyFileForTesting(dir + "/secretbox.key");
        // A known region: a "regionUrl" key then starts no look-up.
        UpdateRegion("fuzz", "", 0);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string Hive() const { return dir + "/registry.json"; }
};

Scratch& Folder() {
    static Scratch scratch;
    return scratch;
}

void PreLogin(std::string_view text) {
    ResetPreLoginParametersForTesting();
    SetRunningVersionForTesting(0);  // no forced update: it would show a message box
    zplat::JsonParseResult parsed = zplat::ParseJson(text);
    StorePreLoginParameters(parsed ? *parsed.value : Json::Value());
    handlePreLoginParameters();
}

void RegistryHive(std::string_view text) {
    if (FILE* f = std::fopen(Folder().Hive().c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    char value[1024];
    ReadClientRegistryString("XMPPServer", value, sizeof value);
    std::string silent;
    ReadClientRegistryStringSilently("UserServicesHost", silent);
    zplat::RegValue written;
    written.type = zplat::RegType::String;
    written.text = "https://survey.example";
    zplat::Registry::Write(zplat::Hive::CurrentUser, "Software\\zumi\\Client", "UninstallSurveyURL", written);
}

template <class Config>
void SettingsFile(Config& config, std::string_view text) {
    config.FromJson(text.data(), static_cast<int>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Folder();
    static ZumiRuntimeSettings runtime;
    static ZumiConfig config(Folder().dir + "/config.json", runtime);
    static ZumiConfigUser user(runtime, [] { return Folder().dir; }, [] { return Folder().dir; });
    static ZumiConfigApi api(Folder().dir + "/configA.json");
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 9) {
        case 0: PreLogin(text); break;
        case 1:
            if (auto parsed = zplat::ParseJson(text)) HandlePostLoginParameters(*parsed.value);
            break;
        case 2: RegistryHive(text); break;
        case 3: SettingsFile(config, text); break;
        case 4: SettingsFile(user, text); break;
        case 5: SettingsFile(api, text); break;
        case 6:
            if (auto parsed = zplat::ParseJson(text)) LoginService::ReadOrgInfo(*parsed.value);
            break;
        case 7:
            if (auto parsed = zplat::ParseJson(text)) ZumiWebSignIn::ReadSignInReply(*parsed.value);
            break;
        case 8: {
            CLocalizedStringManager manager(LanguageSources{});
            manager.LoadTable(text.data(), text.size());
            break;
        }
    }
    return 0;
}

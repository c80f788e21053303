/*
 * Lists the virtual background pictures and fetches those the signed-in platforms publish. A
 * request returns the current list at once and, unless a fetch is running, starts a worker that
 * asks the platforms, merges their replies into a table keyed by URL, reports the list and then
 * starts the missing downloads. A download that ends reports the list again, unless a sign-out
 * came in between. The shared Core holds this state: one lock guards the flag that admits a single
 * fetch, the other the table and the sign-out counter.
 */
#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"

#include <json/json.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <system_error>

#include "ApplicationLayer/Clinic/ClinicPlatforms.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiAssetDownloader.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/dispatch/dispatch.h"

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

struct ZumiVirtualBackgroundService::Core : std::enable_shared_from_this<Core> {
    std::string builtInFolder, downloadFolder;
    std::recursive_mutex fetchLock;
    bool fetchRunning = false;
    std::recursive_mutex tableLock;
    std::map<std::string, BackgroundRecord> table;
    // Counts sign-outs (under the table lock): a reply or a download that began before the last
    // one belongs to the account that left, and is not taken into the table.
    uint64_t signOuts = 0;
    std::shared_ptr<AssetDownloader> downloader = AssetDownloader::Create();

    Files ListFiles();
    void FetchBackgroundList(const UpdateFunction& onUpdate);
    void CheckAndDownload(const UpdateFunction& onUpdate);
};

ZumiVirtualBackgroundService::ZumiVirtualBackgroundService()
    : ZumiVirtualBackgroundService(GetProgramFolder() + "/resources/virtual_background",
                                   std::string(GetTempFolder()) + "/virtual_background") {}

ZumiVirtualBackgroundService::ZumiVirtualBackgroundService(std::string builtInFolder, std::string downloadFolder)
    : core_(std::make_shared<Core>()) {
    core_->builtInFolder = std::move(builtInFolder);
    core_->downloadFolder = std::move(downloadFolder);
    // Gives the downloader the same reading test that the filter factory in ConfigureFilters
    // relies on.
    core_->downloader->SetFileCheck(&ZumiVirtualBackgroundService::IsUsablePicture);
}

ZumiVirtualBackgroundService::~ZumiVirtualBackgroundService() = default;

const std::string& ZumiVirtualBackgroundService::BuiltInFolder() const { return core_->builtInFolder; }
const std::string& ZumiVirtualBackgroundService::DownloadFolder() const { return core_->downloadFolder; }

bool ZumiVirtualBackgroundService::IsUsablePicture(const std::string& path) {
    cv::Mat picture;
    return ZumiVirtualBackgroundFilter::ReadPicture(path, picture);
}

// Maps a URL to the same name on every run, so a picture downloaded earlier is found again.
// Callers skip a URL whose name comes back empty.
std::string ZumiVirtualBackgroundService::FileNameFromUrl(const std::string& url) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) {
        zumiLog("[Virtual Background] Unable to parse filename from url", 0);
        return {};
    }
    const std::string tail = url.substr(slash + 1);
    std::string name;
    static const std::string prefix = "background-";
    // The prefix is compared without regard to case, so "Background-Office.png" counts as prefixed
    // and keeps its spelling.
    bool prefixed = tail.size() >= prefix.size();
    for (size_t i = 0; prefixed && i < prefix.size(); ++i)
        prefixed = std::tolower(static_cast<unsigned char>(tail[i])) == prefix[i];
    if (prefixed) {
        name = tail;
    } else {
        // A 32-bit FNV-1a hash of the whole URL goes in front of other names. URLs ending in
        // "/a/office.jpg" and "/b/office.jpg" share the tail "office.jpg" and would otherwise
        // share one file. A URL that ends in a slash has an empty tail and is named by the digits
        // alone.
        uint32_t hash = 2166136261u;
        for (unsigned char c : url) {
            hash ^= c;
            hash *= 16777619u;
        }
        name = std::to_string(hash) + tail;
    }
    // The name comes from outside: nothing that could leave the folder or confuse a file system.
    bool safe = name.size() <= 255 && name.find("..") == std::string::npos && name.find('\\') == std::string::npos;
    // The bytes are taken as unsigned, so those from 0x80 up, as in UTF-8 names, pass, while
    // control characters and DEL do not.
    for (unsigned char c : name) safe = safe && c >= 0x20 && c != 0x7f;
    if (!safe) {
        zumiLog("[Virtual Background] Unusable file name from url", 0);
        return {};
    }
    return name;
}

// Collects the records in a map, so the result is sorted by URL and holds each URL once.
std::vector<ZumiVirtualBackgroundService::BackgroundRecord> ZumiVirtualBackgroundService::ParseBackgroundList(
    const Json::Value& reply) {
    std::map<std::string, BackgroundRecord> records;
    if (!reply.isObject() || !reply.isMember("data") || !reply["data"].isArray()) return {};
    for (const Json::Value& item : reply["data"]) {
        if (!item.isObject() || !item.isMember("url") || !item.isMember("clinics")) continue;
        const Json::Value& clinics = item["clinics"];
        // A "clinics" that is not an array discards the whole reply, whereas an item without a
        // usable URL or with an unusable clinic is merely left out.
        if (!clinics.isArray()) return {};
        // JsonCpp counts null as convertible to a string, hence the separate test. Numbers do
        // convert: a clinic given as 42 is stored as "42".
        if (!item["url"].isConvertibleTo(Json::stringValue) || item["url"].isNull()) continue;
        BackgroundRecord record;
        record.url = item["url"].asString();
        bool usable = true;
        for (const Json::Value& clinic : clinics) {
            if (!clinic.isConvertibleTo(Json::stringValue) || clinic.isNull()) {
                usable = false;
                break;
            }
            record.clinics.insert(clinic.asString());
        }
        // emplace keeps the first record of a URL; a later duplicate in the same reply adds
        // nothing, not even its clinics.
        if (usable) records.emplace(record.url, std::move(record));
    }
    std::vector<BackgroundRecord> out;
    for (auto& [url, record] : records) out.push_back(std::move(record));
    return out;
}

// A caller that comes while a fetch is running gets only the returned list: its onUpdate is not
// kept for the results of that fetch.
ZumiVirtualBackgroundService::Files ZumiVirtualBackgroundService::GetVirtualBackgroundFiles(UpdateFunction onUpdate) {
    {
        std::lock_guard<std::recursive_mutex> g(core_->fetchLock);
        if (!core_->fetchRunning) {
            // Set here under the lock rather than in the worker, so a second call made before the
            // task has begun does not submit another.
            core_->fetchRunning = true;
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiVirtualBackgroundService::p_FetchBackgroundList")
                .submit([core = core_, onUpdate] {
                    try {
                        core->FetchBackgroundList(onUpdate);
                    } catch (const std::exception& e) {
                        zumiLog(std::string("ZumiVirtualBackgroundService::p_FetchBackgroundList failed: ") + e.what(),
                                0);
                    }
                });
        }
    }
    return core_->ListFiles();
}

bool ZumiVirtualBackgroundService::FetchRunning() {
    std::lock_guard<std::recursive_mutex> g(core_->fetchLock);
    return core_->fetchRunning;
}

// Only the table is emptied. Downloaded files stay on disk, so a URL listed again after the next
// sign-in needs no new download.
void ZumiVirtualBackgroundService::ClearBackgrounds() {
    std::lock_guard<std::recursive_mutex> g(core_->tableLock);
    core_->table.clear();
    ++core_->signOuts;
}

// Built-in files come first, in directory order, then the table's pictures by URL. A built-in
// folder that cannot be opened is logged and the table's part still follows.
ZumiVirtualBackgroundService::Files ZumiVirtualBackgroundService::Core::ListFiles() {
    Files files;
    std::error_code ec;
    std::filesystem::directory_iterator it(builtInFolder, ec), end;
    if (ec) {
        zumiLog("Error loading virtual background files : " + ec.message(), 0);
    } else {
        for (; it != end; it.increment(ec)) {
            if (ec) {
                zumiLog("Error loading virtual background files : " + ec.message(), 0);
                break;
            }
            files.push_back({builtInFolder + "/" + it->path().filename().string(), true, false, false});
        }
    }
    std::lock_guard<std::recursive_mutex> g(tableLock);
    for (const auto& [url, record] : table) {
        const std::string name = FileNameFromUrl(url);
        // A published picture that also ships with the program is already in the list from the
        // loop above.
        if (name.empty() || FileExists(builtInFolder + "/" + name)) continue;
        const std::string path = downloadFolder + "/" + name;
        // Existence is read from disk, not from the record, so a file left by an earlier run shows
        // as present although this run never downloaded it.
        files.push_back({path, FileExists(path), record.downloading, record.downloadFailed});
    }
    return files;
}

// Runs on the worker. With no platform signed in it ends without calling onUpdate; otherwise
// onUpdate gets the list once here, even if no request succeeded.
void ZumiVirtualBackgroundService::Core::FetchBackgroundList(const UpdateFunction& onUpdate) {
    // Cleared on every way out, an exception included: a stuck flag would stop all later fetches.
    struct ClearFlag {
        Core* core;
        bool armed = true;
        void operator()() {
            if (!armed) return;
            armed = false;
            std::lock_guard<std::recursive_mutex> g(core->fetchLock);
            core->fetchRunning = false;
        }
        ~ClearFlag() { (*this)(); }
    } clearFlag{this};

    const std::vector<Clinic::SignedInPlatform> platforms = Clinic::SignedInPlatforms();
    if (platforms.empty()) return;
    uint64_t session;
    {
        std::lock_guard<std::recursive_mutex> g(tableLock);
        // Taken before the first request, so that a sign-out during any of them shows as a changed
        // counter.
        session = signOuts;
    }
    zmt::URL_json_GETer getter;
    getter.label = "ZumiVirtualBackgroundService::p_FetchBackgroundList";
    for (const Clinic::SignedInPlatform& entry : platforms) {
        if (!entry.token || entry.token->token.empty()) continue;
        getter.SetHeader("X-ApiToken: " + entry.token->token);
        if (!getter.Run(entry.platform.api_endpoint + "me/background_images.json")) continue;
        const std::vector<BackgroundRecord> records = ParseBackgroundList(getter.json_value);
        // Locked only after the request and the parsing, so ListFiles does not wait for the
        // network.
        std::lock_guard<std::recursive_mutex> g(tableLock);
        // Records merged before the sign-out were already removed by ClearBackgrounds. Leaving the
        // loop rather than the function still reports the list as it now stands.
        if (signOuts != session) break;
        for (const BackgroundRecord& record : records) {
            auto it = table.find(record.url);
            if (it == table.end()) {
                BackgroundRecord copy = record;
                copy.downloading = copy.downloadFailed = false;
                table.emplace(record.url, std::move(copy));
            } else {
                // A picture known already keeps its download state and gains clinics: {"3"} from
                // one platform and {"7"} from the next give {"3", "7"}.
                it->second.clinics.insert(record.clinics.begin(), record.clinics.end());
            }
        }
    }
    // Cleared before the callback, so that GetVirtualBackgroundFiles called from it can start a
    // new fetch. The destructor then finds the flag disarmed and does not clear one that belongs
    // to that newer fetch.
    clearFlag();
    if (onUpdate) onUpdate(ListFiles());
    bool any;
    {
        std::lock_guard<std::recursive_mutex> g(tableLock);
        any = !table.empty();
    }
    if (any) CheckAndDownload(onUpdate);
}

// Holds the table lock throughout, so the table and the counter stay as they are while the
// downloads are set up.
void ZumiVirtualBackgroundService::Core::CheckAndDownload(const UpdateFunction& onUpdate) {
    std::lock_guard<std::recursive_mutex> g(tableLock);
    std::weak_ptr<Core> weak = weak_from_this();
    for (auto& [url, record] : table) {
        const std::string name = FileNameFromUrl(url);
        // downloadFailed is not looked at here, so a picture that failed is tried again by the
        // next fetch.
        if (name.empty() || record.downloading) continue;
        if (FileExists(downloadFolder + "/" + name) || FileExists(builtInFolder + "/" + name)) continue;
        // The monitor refers to Core weakly, because Core owns the downloader it is handed to. It
        // carries its own copy of the URL and the counter's present value: begun at 2, it drops
        // its result if a sign-out has since made that 3.
        auto monitor = std::make_shared<AssetDownloader::assetDownloadProgressMonitor_t>(
            [weak, onUpdate, url = url, session = signOuts](bool ok) {
                auto core = weak.lock();
                if (!core) return;
                {
                    std::lock_guard<std::recursive_mutex> h(core->tableLock);
                    if (core->signOuts != session) return;
                    BackgroundRecord& entry = core->table[url];
                    entry.url = url;
                    entry.downloading = false;
                    entry.downloadFailed = !ok;
                }
                // The block above has released its lock, and ListFiles takes it again for itself.
                if (onUpdate) onUpdate(core->ListFiles());
            });
        // Set before the call, so a monitor that ran during it would not have its result
        // overwritten.
        record.downloading = true;
        downloader->DownloadAsset({{monitor}, url, name, downloadFolder});
    }
}

void ZumiVirtualBackgroundService::ConfigureFilters() {
    ZumiVirtualBackgroundFilter::Settings settings;
    // A function rather than a value: the setting is read at each call, so later changes count.
    // The threshold and the model folder are fixed when this runs, the threshold at 0 if the
    // command line gives none.
    settings.disabled = [] { return ZumiRuntimeSettings::Instance().disableVirtualBackground.load(); };
    settings.threshold = ZumiCommandLine().virtualBackgroundThreshold.value_or(0.0f);
    settings.modelFolder = GetProgramFolder() + "/resources/dnn_models";
    ZumiVirtualBackgroundFilter::SetDefaults(std::move(settings));
    ZumiVideoPreview::SetFilterFactory([](float blur, const std::string& image) -> std::shared_ptr<ZumiVideoFilter> {
        auto filter = std::make_shared<ZumiVirtualBackgroundFilter>();
        filter->SetBlur(blur);
        cv::Mat picture;
        // With an empty path or an unreadable picture the filter is still returned, with just its
        // blur set.
        if (!image.empty() && ZumiVirtualBackgroundFilter::ReadPicture(image, picture)) filter->SetBackground(picture);
        return filter;
    });
}

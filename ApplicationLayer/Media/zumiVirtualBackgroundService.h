#pragma once
// The background pictures the virtual-background chooser offers: the ones shipped beside the
// program, plus those each clinic platform the user is signed in to publishes through its web
// API, downloaded once into the temporary folder. Every change of the list reaches the
// caller's update function (on a worker thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Tools/Service/ZumiService.h"

namespace Json {
class Value;
}

class ZumiVirtualBackgroundService : public ZumiService<ZumiVirtualBackgroundService> {
public:
    struct VirtualBackgroundFile_t {
        std::string path;
        bool exists = false;
        bool downloading = false;
        bool downloadFailed = false;
        bool operator==(const VirtualBackgroundFile_t&) const = default;
    };
    using Files = std::vector<VirtualBackgroundFile_t>;
    using UpdateFunction = std::function<void(const Files&)>;

    struct BackgroundRecord {
        std::string url;
        std::set<std::string> clinics;
        bool downloading = false;
        bool downloadFailed = false;
    };

    // The program's folders: <program>/resources/virtual_background and <temp>/virtual_background.
    ZumiVirtualBackgroundService();
    ZumiVirtualBackgroundService(std::string builtInFolder, std::string downloadFolder);
    struct Folders {
        std::string builtIn, download;
    };
    explicit ZumiVirtualBackgroundService(Folders folders)
        : ZumiVirtualBackgroundService(std::move(folders.builtIn), std::move(folders.download)) {}
    ~ZumiVirtualBackgroundService() override;

    // The list as it stands; unless a fetch is running, starts one whose results reach
    // onUpdate later (possibly several times).
    Files GetVirtualBackgroundFiles(UpdateFunction onUpdate);
    // Sign-out: the platforms' backgrounds are forgotten.
    void ClearBackgrounds();
    bool FetchRunning();

    // The local file name of a background's URL; empty when none can be made safely.
    static std::string FileNameFromUrl(const std::string& url);
    // The backgrounds of one platform's reply, by URL.
    static std::vector<BackgroundRecord> ParseBackgroundList(const Json::Value& reply);
    // Whether a file is a picture the filter can use (read by Qt's image reader, at most
    // 8192 x 8192): downloads and built-in files alike.
    static bool IsUsablePicture(const std::string& path);

    // What start-up wires: the defaults of new background filters (the settings' switches
    // and the program's model folder) and the filters of local previews.
    static void ConfigureFilters();

    const std::string& BuiltInFolder() const;
    const std::string& DownloadFolder() const;

private:
    // Everything a fetch task or a download's monitor touches: they hold it, not the service,
    // so a service stopped meanwhile is not reached from a worker.
    struct Core;
    std::shared_ptr<Core> core_;
};

// Snapshots of the videos on screen: the own cameras' frames come from the local feed
// service, a remote user's from his media user; both hand the next frame of a request back
// here to be written as PNG.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicSnapshotUpload.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "MediaService/zumiVideoSample.h"
#include "Platform/Clock.h"
#include "Platform/PngFile.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace {
constexpr size_t kMaxFileNameBytes = 255;

// The length of the longest prefix of `text` within `limit` bytes that ends on a character
// boundary of UTF-8 (a continuation byte never starts the cut-off part).
size_t Utf8PrefixWithin(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}
}  // namespace

std::string ZumiMediaManager::RemoveInvalidFileNameChars(std::string name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                continue;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string ZumiMediaManager::SnapshotPath(const std::string& folder, const std::string& name, uint8_t feedId,
                                           const std::string& time) {
    const std::string tail = "_" + std::to_string(feedId) + "_" + time + ".png";
    std::string cleaned = RemoveInvalidFileNameChars(name);
    const size_t room = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
    cleaned.resize(Utf8PrefixWithin(cleaned, room));
    return (std::filesystem::path(folder) / (cleaned + tail)).string();
}

void ZumiMediaManager::TakeVideoSnapshot(const UID& user, uint8_t feedId) {
    zplat::TimeFields now;
    char time[64] = "0000-00-00-00-00-00";
    if (zplat::LocalTimeNow(now))
        std::snprintf(time, sizeof time, "%04u-%02u-%02u-%02u-%02u-%02u", unsigned(now.year), unsigned(now.month),
                      unsigned(now.day), unsigned(now.hour), unsigned(now.minute), unsigned(now.second));
    const std::string folder = GetSnapshotsFolder();
    // The name is always the own one, also on a picture of someone else's video.
    const std::string path = SnapshotPath(folder, GetParticipantDisplayName(UID::myself()), feedId, time);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) zumiLog("Error creating directory: " + error.message(), 0);
    if (user.is_myself()) {
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RequestSnapshot(feedId, path);
        return;
    }
    auto users = ZumiMediaConnectionManager::Instance();
    if (auto media = users ? users->FindUser(user) : nullptr) media->TakeSnapshot(feedId, path);
}

void ZumiMediaManager::SaveVideoSnapshot(const ZumiVideoSample& frame, const std::string& path) {
    const ZumiVideoFormat* format = frame.VideoFormat();
    bool saved = false;
    if (format && format->Width > 0 && format->Height > 0) {
        const int w = format->Width, h = format->Height;
        std::vector<uint8_t> converted;
        const uint8_t* rows = nullptr;
        int stride = 0;
        if (format->ColorSpace == RGB24) {
            // The rows are read straight from the frame: its one plane must hold every row
            // at its stride (0 is the natural one), else the writer reads past its end.
            if (frame.Planes.size() == 1 && frame.HasPlanesOfItsFormat("SaveVideoSnapshot")) {
                rows = frame.Planes[0].Data;
                stride = frame.Planes[0].Stride != 0 ? frame.Planes[0].Stride : w * 3;
            }
        } else if (format->ColorSpace <= YV12 && frame.HasPlanesOfItsFormat("SaveVideoSnapshot")) {
            converted.assign(static_cast<size_t>(w) * h * 3, 0);
            frame.ConvertToBGR(converted.data(), w * 3);
            rows = converted.data();
            stride = w * 3;
        }
        // A frame stored bottom-up is saved upright: its rows are read from the last.
        if (rows && frame.BottomUp) {
            rows += static_cast<std::ptrdiff_t>(h - 1) * stride;
            stride = -stride;
        }
        saved = rows && zplat::WritePngFile(path, rows, w, h, stride);
    }
    if (!saved) {
        zumiLog((ZumiFormat("[Video Snapshot] Error: Could not save the image to: %1%") % path).str(), 2);
        return;
    }
    zumiLog((ZumiFormat("[Video Snapshot] Image saved successfully to: %1%") % path).str(), 2);
    ClinicSnapshotUpload::Target upload;
    if (const auto target = ClinicSnapshotUpload::Get().target) upload = target();
    const bool offerUpload = !upload.name.empty();
    zumiUI::ShowFileNotification(
        path, tr("Automatically saved to snapshot folder", ""), tr("Snapshot saved", ""), offerUpload,
        offerUpload ? (ZumiFormat(tr("Upload for %1%", "")) % upload.name).str() : std::string(), upload.metadata);
}

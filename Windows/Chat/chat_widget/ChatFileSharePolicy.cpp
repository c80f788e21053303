/*
 * Decides which local files may be attached to a chat and turns dropped or pasted data into
 * previews. Setting entries and file paths are brought to one lower-case form with forward slashes
 * before they are compared. Dropped files pass the forbidden rules, then a plain-file check, and
 * only then are read; pasted picture data is first written to disk so that its preview has a path.
 * The settings are read again on each call, so a changed rule counts from the next call on.
 */
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <cerrno>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiFiles.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"

namespace {

namespace sharefs = std::filesystem;

// Works on the text alone, without asking the disk: "C:\a\..\b\" becomes "C:/b". A lone "/" keeps
// its slash, since an empty folder entry would match nothing.
std::string ShareNormalised(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    std::string normal = sharefs::path(text).lexically_normal().generic_string();
    // "a/b/" and "a/b" name the same folder.
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Goes through QString so that letters beyond ASCII are lowered as well.
std::string ShareLower(const std::string& text) {
    return QString::fromUtf8(text).toLower().toStdString();
}

// ".EXE" and "exe" both give "exe", so a setting may carry the dot or leave it out.
std::string ShareExtensionKey(std::string ext) {
    ext = ShareLower(ext);
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace

std::vector<std::string> SplitSettingList(const std::string& setting) {
    std::vector<std::string> entries;
    size_t from = 0;
    // The test includes the end itself, so an empty part after a final ";" is still read and then
    // dropped as blank. After the last part the start moves one past the end, which stops the
    // loop. "a; ;b" gives "a" and "b".
    while (from <= setting.size()) {
        size_t to = setting.find(';', from);
        if (to == std::string::npos) to = setting.size();
        std::string part = setting.substr(from, to - from);
        const auto first = part.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = part.find_last_not_of(" \t\r\n");
            entries.push_back(ShareNormalised(part.substr(first, last - first + 1)));
        }
        from = to + 1;
    }
    return entries;
}

bool IsForbiddenFile(const std::string& path) {
    auto& settings = ZumiRuntimeSettings::Instance();
    const std::string pathsSetting = settings.fileTransferForbiddenPaths.get();
    const std::string extsSetting = settings.fileTransferForbiddenExts.get();
    if (pathsSetting.empty() && extsSetting.empty()) return false;

    // The file is judged under both of its names: the one the user gave (absolute) and where it
    // really lies (links resolved). A folder entry is judged likewise, so that a forbidden folder
    // reached through a linked name, or named by one, is still forbidden.
    std::error_code ec;
    std::vector<std::string> candidates;
    // Resolving links needs the file to exist. When it fails, the path as given, made absolute
    // below, is the only candidate, so a missing file is still judged by its name.
    const sharefs::path canonicalPath = sharefs::canonical(path, ec);
    if (!ec) candidates.push_back(ShareLower(ShareNormalised(canonicalPath.generic_string())));
    ec.clear();
    sharefs::path givenPath = sharefs::absolute(path, ec).lexically_normal();
    if (ec) givenPath = sharefs::path(path).lexically_normal();
    const std::string given = ShareLower(ShareNormalised(givenPath.generic_string()));
    if (std::find(candidates.begin(), candidates.end(), given) == candidates.end()) candidates.push_back(given);

    // A prefix counts only when it ends at a folder boundary: "/home/a" holds "/home/a" and
    // "/home/a/x" but not "/home/ab". The root is its own case, because its slash is already part
    // of the prefix.
    auto inFolder = [](const std::string& candidate, const std::string& folder) {
        if (folder.empty() || candidate.compare(0, folder.size(), folder) != 0) return false;
        return candidate.size() == folder.size() || candidate[folder.size()] == '/' || folder == "/";
    };
    bool forbidden = false;
    for (const std::string& entry : SplitSettingList(pathsSetting)) {
        const std::string folder = ShareLower(ShareNormalised(entry));
        std::string realFolder;
        std::error_code folderError;
        // An entry that cannot be resolved leaves the real folder empty, and then only its written
        // form is compared.
        const sharefs::path resolved = sharefs::canonical(ShareNormalised(entry), folderError);
        if (!folderError) realFolder = ShareLower(ShareNormalised(resolved.generic_string()));
        bool hit = false;
        for (const std::string& candidate : candidates)
            hit = hit || inFolder(candidate, folder) || (!realFolder.empty() && inFolder(candidate, realFolder));
        // The loop goes on after a hit, so that each matching rule reaches the log.
        if (hit) {
            zumiLog((ZumiFormat("Warning: File path contains forbidden folder: %1%") % folder).str(), 0);
            forbidden = true;
        }
    }
    std::vector<std::string> extensions;
    for (const std::string& candidate : candidates) {
        // Both names give their extension: a link "notes.txt" that leads to "tool.exe" is checked
        // as "txt" and as "exe". Only the last part counts, so "a.tar.gz" is "gz".
        const std::string ext = ShareExtensionKey(sharefs::path(candidate).extension().string());
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) extensions.push_back(ext);
    }
    for (const std::string& entry : SplitSettingList(extsSetting)) {
        if (std::find(extensions.begin(), extensions.end(), ShareExtensionKey(entry)) != extensions.end()) {
            zumiLog((ZumiFormat("Warning: File has forbidden extension: %1%") % entry).str(), 0);
            forbidden = true;
        }
    }
    return forbidden;
}

void ShowForbiddenFilesMessage() {
    auto& settings = ZumiRuntimeSettings::Instance();
    const std::string pathsSetting = settings.fileTransferForbiddenPaths.get();
    const std::string extsSetting = settings.fileTransferForbiddenExts.get();
    if (pathsSetting.empty() && extsSetting.empty()) return;
    std::string text = tr("The following paths and file types are prohibited from being sent:", "") + "\n";
    for (const std::string& entry : SplitSettingList(pathsSetting)) text += "- Path: " + entry + "\n";
    for (const std::string& entry : SplitSettingList(extsSetting)) text += "- File type: *." + entry + "\n";
    ShowMessageBox(nullptr, text, tr("Forbidden file path or extension.", ""),
                   zplat::kBoxIconWarning | zplat::kBoxSystemModal);
}

std::string PastedPicturesFolder() {
    std::string why;
    const std::string temp = zplat::Folders::PrivateTemp(&why);
    if (temp.empty()) return {};
    const std::string folder = temp + "/chat-paste";
    std::error_code ec;
    // A folder left from an earlier call is no error here, so the function can be called for each
    // paste.
    sharefs::create_directories(folder, ec);
    if (ec) return {};
    sharefs::permissions(folder, sharefs::perms::owner_all, ec);
    return folder;
}

void ClearPastedPictures() {
    const std::string folder = PastedPicturesFolder();
    if (folder.empty()) return;
    std::error_code ec;
    // If the folder cannot be listed the loop runs zero times. Each removal has its own error
    // code, so one file that will not go does not keep the others.
    for (const auto& entry : sharefs::directory_iterator(folder, ec)) {
        std::error_code removeError;
        sharefs::remove(entry.path(), removeError);
    }
}

namespace {

// Writes the picture to a new file of the paste folder; empty when that fails.
std::string SavePastedPicture(const QImage& image) {
    const std::string folder = PastedPicturesFolder();
    if (folder.empty()) return {};
    // JPEG has no transparency, so a picture with an alpha channel is kept as PNG.
    const bool png = image.hasAlphaChannel();
    // Encoding in memory first means a picture that cannot be encoded leaves no file behind.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, png ? "png" : "jpeg", 100)) return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = folder + "/paste-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(QDateTime::currentMSecsSinceEpoch()) + "-" +
                                 std::to_string(attempt) + (png ? ".png" : ".jpg");
        // O_EXCL makes the call fail on a name that exists, a link included, instead of writing
        // over it. Then the next attempt number gives another name, up to sixteen; any other error
        // ends the save at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        qsizetype written = 0;
        // One write may take only part of the bytes, so the rest is offered again from where it
        // stopped.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
            if (n <= 0) break;
            written += n;
        }
        ::close(fd);
        // A partly written picture is removed, so a returned path always names a complete file.
        if (written != bytes.size()) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

}  // namespace

void AddPreviewsFromMimeData(ChatSendInterface* sendSide, const QMimeData* data) {
    if (!data || !sendSide) return;
    if (ZumiRuntimeSettings::Instance().disableChatFileShare) {
        // With sharing off nothing is attached, but the box is kept for data without text: an
        // ordinary text paste passes silently.
        if (!data->hasText() && !data->hasHtml()) {
            ShowMessageBox(nullptr, tr("File sending has been disabled", ""), tr("Feature unavailable", ""), 0);
            zumiLog("disableChatFileShare Feature unavailable: File sending has been disabled", 2);
        }
        return;
    }
    // Addresses win over picture data: once there are any, the function ends in this branch, even
    // if none of them became a preview.
    if (data->hasUrls()) {
        int added = 0;
        bool refused = false;
        for (const QUrl& url : data->urls()) {
            // Only added previews count towards the limit. Of 30 good files the first 25 are
            // taken, while refused or skipped ones use up no place.
            if (added >= kMaxAttachmentsPerAction) break;
            const QString local = url.toLocalFile();
            if (local.isEmpty()) continue;
            const std::string path = local.toStdString();
            if (IsForbiddenFile(path)) {
                // Remembered rather than shown here, so several forbidden files in one drop raise
                // a single box after the loop.
                refused = true;
                continue;
            }
            // Only plain files are read: opening a named pipe or a device would wait on it
            // with the window frozen.
            std::error_code kindError;
            if (!sharefs::is_regular_file(path, kindError)) continue;
            // Whatever loads as a picture gets a picture preview. The rest go as files if they
            // have a size above zero, so empty files are passed over.
            const QPixmap picture = LoadOrientedPixmap(path);
            if (!picture.isNull()) {
                sendSide->AddImagePreview(picture, path);
                ++added;
            } else if (GetFileSizeUtf8(path.c_str()) > 0) {
                sendSide->AddFilePreview(path);
                ++added;
            }
        }
        if (refused) ShowForbiddenFilesMessage();
        if (added > 0) sendSide->scrollToBottom();
        return;
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        // A null picture, from data that does not convert to QImage, takes the same way out as a
        // failed save: one log line and no preview.
        const std::string path = image.isNull() ? std::string() : SavePastedPicture(image);
        if (path.empty()) {
            zumiLog("failed to save preview image", 0);
            return;
        }
        sendSide->AddImagePreview(QPixmap::fromImage(image), path);
        sendSide->scrollToBottom();
    }
}

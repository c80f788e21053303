#pragma once
// Where chat pictures are cached and where downloaded chat files go. Every name that comes
// from a peer (a file name, a URL) is made safe here before it touches a path.
#include <cstdint>
#include <string>

// The name a content URL or path stands for: its last component, or for ".../<id>/thumbnail"
// "<id>_thumbnail". A URL ending in a separator gives an empty name.
std::string GetChatContentFileName(const std::string& urlOrPath);

// $XDG_CACHE_HOME/zumi/<account>/images for the signed-in account; empty when nobody is
// signed in. Not created here.
std::string GetChatImagesFolder();
std::string GetChatImagesFolderFor(const std::string& account);
// Creates the cache folder (0700) when missing; false when it cannot, or when it is not
// private (a link, another owner, open to others).
bool MakeChatImagesFolder(const std::string& folder);

// The cache folder and the SHA-256 of the URL in hex, without extension; empty without a
// signed-in account.
std::string GetChatContentCachePath(const std::string& url);
// The cached file of the URL, whatever picture extension it has; the extension-less cache
// path when there is none.
std::string FindChatContentCacheFile(const std::string& url);
// Writes bytes as the URL's cache file with this extension (no dot) through a temporary file
// and a rename, then prunes the folder to its byte cap. False when nothing was written.
bool WriteChatContentCacheFile(const std::string& folder, const std::string& url, const std::string& extension,
                               const char* data, size_t length, uint64_t maxBytes);
// Removes the oldest files (by modification time) until the folder holds at most maxBytes.
void PruneChatImageCache(const std::string& folder, uint64_t maxBytes);
// The byte cap of the picture cache: install value "ChatImageCacheMaxBytes", else 256 MiB.
uint64_t ChatImageCacheMaxBytes();
// The largest chat file sent or received: install value "ChatFileMaxBytes", else 30 MiB
// minus one byte (files of 30 MiB or more are refused).
int64_t ChatFileSizeLimit();
// Removes the account's picture cache (part of the account's caches removed at sign-out).
void DeleteChatImageCache(const std::string& account);

// The folder the user chose last for a download, kept for the process.
void SetRememberedDownloadFolder(const std::string& folder);
// The remembered folder when it still exists, else the user's Downloads folder, else
// the data folder's "Downloads".
std::string GetDownloadsFolder();

// A peer's file name made into one safe name: its last component only, without control and
// bidirectional-override characters, without leading dots, with the "/", "\\", ":", "%" and
// ".." rules of zplat::Folders::SafeName, and short enough that the name with ".download"
// appended fits a file name (255 bytes), keeping the extension. "download" when nothing is left.
std::string SafeDownloadName(const std::string& outsideName);

// A path in the downloads folder where neither the file nor its ".download" exists:
// "report.pdf", then "report (1).pdf", "report (2).pdf"... Creates nothing.
std::string MakeUniqueDownloadPath(const std::string& fileName);
// The same in another folder.
std::string MakeUniqueDownloadPathIn(const std::string& folder, const std::string& fileName);

// A download's place, held from before the transfer until it is published: the partial
// file "<path>.download" is created exclusively, so two downloads never share a name.
struct DownloadReservation {
    std::string path;         // where the finished file goes
    std::string partialPath;  // path + ".download"
    int fd = -1;              // open for writing on partialPath
    bool freeName = true;     // the name may move on to "name (n)" when path is taken meanwhile
};
// Reserves a free name for a peer's file name in folder (created when missing).
bool ReserveDownloadName(const std::string& folder, const std::string& outsideName, DownloadReservation* out);
// Reserves exactly this path (a target the user chose); false when it or its partial file exists.
bool ReserveDownloadPath(const std::string& path, DownloadReservation* out);
// Closes the partial file and moves it onto its path without replacing anything; a taken path
// moves on to the next free name when the reservation allows. False (partial file removed)
// when it cannot be published. The published path is left in out->path.
bool PublishDownload(DownloadReservation* reservation);
// Closes and removes the partial file.
void AbandonDownload(DownloadReservation* reservation);

#pragma once
// What an organisation lets its users send in chats: file sharing on or off, forbidden
// folders and forbidden extensions, read from the runtime settings at every call. Paths are
// compared in "/" form; a "\" in a setting reads as "/".
#include <string>
#include <vector>

class ChatSendInterface;
class QMimeData;

// Entries of a ";"-separated setting: trimmed, blank ones dropped, lexically normalised.
std::vector<std::string> SplitSettingList(const std::string& setting);

// True when the path lies in a forbidden folder (links resolved) or has a forbidden
// extension. Logs each hit.
bool IsForbiddenFile(const std::string& path);

// Shows every rule in one warning box; nothing when there are no rules.
void ShowForbiddenFilesMessage();

// One drop, paste or dialog adds at most this many attachments.
constexpr int kMaxAttachmentsPerAction = 25;

// Turns dropped or pasted data into previews of the send side under the rules above.
void AddPreviewsFromMimeData(ChatSendInterface* sendSide, const QMimeData* data);

// Pasted pictures are written here (exclusively created files); empty when the private
// temporary folder is not available.
std::string PastedPicturesFolder();
// Removes the pasted pictures. The first saved paste registers this for every sign-out.
void ClearPastedPictures();

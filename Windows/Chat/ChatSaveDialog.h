#pragma once
// The Save-As dialog of chat pictures and files: Qt's own (not the desktop's) file dialog,
// so it can carry the "Remember this folder…" check box and behaves the same everywhere.
#include <QString>
#include <functional>

class QWidget;

struct ChatSaveRequest {
    QString suggestedPath;      // folder and free name proposed
    QString defaultSuffix;      // without the dot; empty for none
    bool offerRememberFolder = false;
};

struct ChatSaveAnswer {
    QString path;               // empty: cancelled
    bool rememberFolder = false;
};

// Modal; centred over owner's window.
ChatSaveAnswer ChooseChatSavePath(QWidget* owner, const ChatSaveRequest& request);

// Tests: answer instead of the dialog; an empty function restores it.
void SetChatSaveChooserForTesting(std::function<ChatSaveAnswer(QWidget*, const ChatSaveRequest&)> chooser);

// Stores folder as the per-user default save folder ("fileViaChatDownloadDirectory") and
// uses it for the downloads that follow.
void RememberChatDownloadFolder(const std::string& folder);

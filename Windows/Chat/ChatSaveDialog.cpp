/*
 * Asks the user where to save a chat picture or file and returns the chosen path, blocking in a
 * modal dialog unless a replacement chooser is installed. The remember tick is only reported in
 * the answer; choosing a path stores nothing, so saving the folder takes a separate call to
 * RememberChatDownloadFolder.
 */
#include "Windows/Chat/ChatSaveDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPointer>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Windows/Chat/ChatContentPaths.h"

namespace {
std::mutex gSaveChooserLock;
std::function<ChatSaveAnswer(QWidget*, const ChatSaveRequest&)> gSaveChooser;

ChatSaveAnswer SaveDialogRun(QWidget* owner, const ChatSaveRequest& request) {
    QWidget* window = owner ? owner->window() : nullptr;
    // On the heap: the window may be closed and deleted while the dialog's own event loop runs,
    // and it takes its children with it.
    QPointer<QFileDialog> dialog = new QFileDialog(window, QFileDialog::tr("Save File"));
    dialog->setObjectName(QStringLiteral("ChatSaveDialog"));
    // Must precede the layout() call below: only Qt's own dialog has widgets and a grid to extend.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // For example, /home/a/pic.png opens /home/a with pic.png filled in.
    const QFileInfo suggested(request.suggestedPath);
    dialog->setDirectory(suggested.absolutePath());
    dialog->selectFile(suggested.fileName());
    if (!request.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(request.defaultSuffix);
    QCheckBox* remember = nullptr;
    if (request.offerRememberFolder) {
        remember = new QCheckBox(QFileDialog::tr("Remember this folder as default save location."), dialog);
        remember->setObjectName(QStringLiteral("rememberFolder"));
        // Rows count from 0, so rowCount() is the first free one: with rows 0 to 3 the box lands
        // in row 4, across all columns.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
            grid->addWidget(remember, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (window) {
        dialog->adjustSize();
        dialog->move(window->geometry().center() - dialog->rect().center());
    }
    ChatSaveAnswer answer;
    const int result = dialog->exec();
    // Null when the window took the dialog with it; the answer still has its empty path, which
    // means cancelled.
    if (!dialog) return answer;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        answer.path = dialog->selectedFiles().first();
        // Read before the delete below, since the box is the dialog's child.
        answer.rememberFolder = remember && remember->isChecked();
    }
    delete dialog.data();
    return answer;
}
}  // namespace

ChatSaveAnswer ChooseChatSavePath(QWidget* owner, const ChatSaveRequest& request) {
    std::function<ChatSaveAnswer(QWidget*, const ChatSaveRequest&)> chooser;
    {
        // Held only for the copy, so the lock is free while the chooser or dialog runs.
        std::lock_guard<std::mutex> g(gSaveChooserLock);
        chooser = gSaveChooser;
    }
    return chooser ? chooser(owner, request) : SaveDialogRun(owner, request);
}

void SetChatSaveChooserForTesting(std::function<ChatSaveAnswer(QWidget*, const ChatSaveRequest&)> chooser) {
    std::lock_guard<std::mutex> g(gSaveChooserLock);
    gSaveChooser = std::move(chooser);
}

void RememberChatDownloadFolder(const std::string& folder) {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    {
        // Covers both the change and the Save; released before the running downloads' folder is
        // updated.
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.fileViaChatDownloadDirectory = folder;
        user.Save();
    }
    SetRememberedDownloadFolder(folder);
}

/*
 * Lets the input bar and the preview strip run without a real conversation: what they ask for
 * lands in plain vectors, in call order, which a test then compares. Preview calls also go on to a
 * real ChatInputPreview, shown when something is added and hidden when it reports an empty list or
 * its items are sent. Texts, pictures and files share one list of sent entries, so their order
 * among each other can be checked. A second class diverts message boxes into a list while it
 * lives, so it has to be created before the code that may open one.
 */
#pragma once
// The compose tests' common ground: a conversation stand-in that records what the strip and
// the bar ask of it, with a real preview strip, and scoped runtime settings.
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/MessageBox.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"
#include "Windows/QtGUI/QtTestApplication.h"

// A sent text with its markup. The n-th of these belongs to the n-th "text:" entry of sent.
struct RecordedText {
    std::string text;
    XMPP::ChatMessageMarkup markup;
};

class RecordingConversation : public QWidget, public ChatSendInterface {
public:
    RecordingConversation() {
        auto* layout = new QVBoxLayout(this);
        preview = new ChatInputPreview(this);
        layout->addWidget(preview);
        preview->hide();
        // Emptying the strip item by item hides it here; SendPreviewItems hides it itself.
        QObject::connect(preview, &ChatInputPreview::OnListEmpied, preview, &QWidget::hide);
    }
    bool HasPreviewItems() override { return !preview->Entries().empty(); }
    void SendPreviewItems() override {
        // The casts pick the kind of entry, and one that is neither picture nor file is not
        // recorded. The prefixes are those of SendImage and SendFile, so both routes look alike in
        // sent.
        for (const auto& [item, entry] : preview->Entries()) {
            if (auto* image = dynamic_cast<ChatInputPreviewImage*>(entry)) sent.push_back("image:" + image->Path());
            if (auto* file = dynamic_cast<ChatInputPreviewFile*>(entry)) sent.push_back("file:" + file->Path());
        }
        preview->SetMode(0);
        preview->hide();
    }
    void AddImagePreview(const QPixmap& picture, const std::string& path) override {
        images.push_back(path);
        preview->AddImageItem(picture, path);
        preview->show();
    }
    void AddFilePreview(const std::string& path) override {
        files.push_back(path);
        preview->AddFileItem(path);
        preview->show();
    }
    void ShowReplyPreview(int kind, const std::string& sender, const std::string& content,
                          const std::string& url) override {
        // One string per reply, fields joined by bars: kind 0 from Alice with "hi" and no address
        // gives "0|Alice|hi|".
        replies.push_back(std::to_string(kind) + "|" + sender + "|" + content + "|" + url);
        preview->ShowReplyMessage(kind, sender, content, url);
        preview->show();
    }
    void SendImage(const QPixmap&, const std::string& path, std::string) override { sent.push_back("image:" + path); }
    void SendFile(const std::string& path, std::string) override { sent.push_back("file:" + path); }
    void CancelFileUpload(int) override {}
    void ResendMessage(const QModelIndex&) override {}
    void scrollToBottom() override { ++scrolls; }
    bool CanSendPriorityMessage() override { return priority; }
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) override {
        sent.push_back("text:" + text);
        texts.push_back({text, markup});
    }

    ChatInputPreview* preview = nullptr;
    bool priority = false;
    int scrolls = 0;
    std::vector<std::string> images, files, replies, sent;
    std::vector<RecordedText> texts;
};

// Records every message box instead of showing it; puts the file-sharing settings back.
class ComposeSettingsScope {
public:
    ComposeSettingsScope() {
        // The presenter keeps a pointer to this object, which is why the destructor takes it out
        // first. It answers 1 at once, so no test waits for a click.
        zplat::SetMessageBoxPresenter([this](unsigned flags, const std::string& text, const std::string& caption) {
            boxes.push_back({flags, text, caption});
            return 1;
        });
    }
    ~ComposeSettingsScope() {
        zplat::SetMessageBoxPresenter(nullptr);
        auto& s = ZumiRuntimeSettings::Instance();
        // The four settings go to false or empty whatever they held at construction, so a test may
        // change them freely.
        s.disableChatFileShare = false;
        s.disableChatSend = false;
        s.fileTransferForbiddenPaths = std::string();
        s.fileTransferForbiddenExts = std::string();
    }
    struct Box {
        unsigned flags;
        std::string text, caption;
    };
    std::vector<Box> boxes;
};

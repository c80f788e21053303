/*
 * Builds the input strip of a conversation and carries what the user enters there to the current
 * ChatSendInterface. Return in the input box first sends waiting attachments, then cuts the text
 * into messages and hands them over one by one, the first with the reply held in m_reply. The
 * picture and file actions pass chosen paths to the same interface as previews, so they leave with
 * the next Return. SetChatSendInterface has to come first, because without an interface the send
 * and attach paths return at once.
 */
#include "Windows/Chat/ChatInputBoxBar.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/EmojiPicker.h"
#include "Windows/Chat/EmojiTable.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

// Holds one chooser for all bars, created on the first call. It returns a reference so that
// SetFileChooser can replace the stored function. A cancelled dialog gives an empty list, so the
// callers' loops add nothing.
ChatInputBoxBar::FileChooser& BarFileChooser() {
    static ChatInputBoxBar::FileChooser chooser = [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    };
    return chooser;
}

// Both ends are excluded, since a cut at the edge of a span leaves it whole: for a span 5 to 9,
// positions 6, 7 and 8 are inside, 5 and 9 are not.
bool BarInsideSpan(int pos, int begin, int end) { return begin < pos && pos < end; }

// A cut at pos separates units pos - 1 and pos, so an emoji held in units 999 and 1000 is split by
// a cut at 1000. The range checks come first because both units are read.
bool BarSplitsPair(const QString& text, int pos) {
    return pos > 0 && pos < text.size() && text[pos - 1].isHighSurrogate() && text[pos].isLowSurrogate();
}

// The theme selector matches the dynamic property that p_ApplyTheme sets, so the property name and
// value must agree with it.
const char* const kBarButtonStyle =
    "QPushButton { border: none; padding: 0px; background: transparent; }"
    "QPushButton:hover { background: #D8D8D8; }"
    "QPushButton[theme=\"darkBlue\"]:hover { background: #202020; }";

}  // namespace

// Takes parts off the front until the rest fits. Span positions are kept relative to the remaining
// text, so they are shifted after each cut. 2500 plain letters give parts of 1000, 1000 and 500;
// empty input gives no part, even with a reply.
std::vector<OutgoingTextPart> SplitOutgoingText(const QString& input, const std::vector<ChatMention>& mentionsIn,
                                                const std::vector<ChatLinkSpan>& linksIn,
                                                const std::optional<XMPP::ChatReplyPart>& reply) {
    std::vector<OutgoingTextPart> parts;
    QString text = input;
    std::vector<ChatMention> mentions = mentionsIn;
    std::vector<ChatLinkSpan> links = linksIn;
    bool first = true;
    // Reads and clears the outer flag by reference, which is how the reply lands on the first part
    // emitted and on no later one. Span positions must already be relative to partText.
    auto emitPart = [&](const QString& partText, const std::vector<ChatMention>& partMentions,
                        const std::vector<ChatLinkSpan>& partLinks) {
        OutgoingTextPart part;
        part.text = partText;
        for (const auto& m : partMentions) part.markup.mentions.push_back({m.account, m.start, m.end});
        for (const auto& l : partLinks) part.markup.dataReferences.push_back({l.begin, l.end, l.link});
        if (first && reply) part.markup.replies.push_back(*reply);
        first = false;
        parts.push_back(std::move(part));
    };
    while (text.size() > kMaxMessageLength) {
        const int limit = kMaxMessageLength;
        int cut = 0;
        // Searches backwards from the limit for the longest allowed part. With a mention at 995 to
        // 1005, positions 1000 down to 996 are inside it and the cut falls at 995, so the mention
        // opens the next part as 0 to 10.
        for (int pos = limit; pos > 0; --pos) {
            bool inside = BarSplitsPair(text, pos);
            for (const auto& m : mentions) inside = inside || BarInsideSpan(pos, m.start, m.end);
            for (const auto& l : links) inside = inside || BarInsideSpan(pos, l.begin, l.end);
            if (!inside) {
                cut = pos;
                break;
            }
        }
        // Zero means that no position was free, as with a link from 0 to 1500. The cut is then
        // forced at 1000, or at 999 if 1000 would split a surrogate pair. It is at least 1 in
        // every case, so the loop makes progress and ends.
        if (cut == 0) cut = BarSplitsPair(text, limit) ? limit - 1 : limit;
        std::vector<ChatMention> partMentions, restMentions;
        for (auto m : mentions) {
            if (m.end <= cut) {
                partMentions.push_back(m);
            } else if (m.start >= cut) {
                m.start -= cut;
                m.end -= cut;
                restMentions.push_back(m);
            }  // a mention the forced cut crosses goes out as text
        }
        std::vector<ChatLinkSpan> partLinks, restLinks;
        // Links follow the same rule as mentions: one that crosses a forced cut enters neither
        // list, and its characters stay in the text.
        for (auto l : links) {
            if (l.end <= cut) {
                partLinks.push_back(l);
            } else if (l.begin >= cut) {
                l.begin -= cut;
                l.end -= cut;
                restLinks.push_back(l);
            }
        }
        emitPart(text.left(cut), partMentions, partLinks);
        text.remove(0, cut);
        mentions = std::move(restMentions);
        links = std::move(restLinks);
    }
    if (!text.isEmpty()) emitPart(text, mentions, links);
    return parts;
}

// Replaces the chooser for every bar, existing ones included. The function must be callable, since
// an empty std::function throws when it is called.
void ChatInputBoxBar::SetFileChooser(FileChooser chooser) { BarFileChooser() = std::move(chooser); }

ChatInputBoxBar::ChatInputBoxBar(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatInputBoxBar");
    resize(395, 42);
    setStyleSheet("QTextEdit:focus\n{\n\tborder:1px solid #8DC631;\n}");
    // The actions belong to the bar, not to a menu, so they outlive the menus that
    // CreateOptionsMenu fills with them.
    actionSendFiles = new QAction(this);
    actionSendFiles->setObjectName("actionSendFiles");
    actionSendImages = new QAction(this);
    actionSendImages->setObjectName("actionSendImages");
    actionSendPriorityMessage = new QAction(this);
    actionSendPriorityMessage->setObjectName("actionSendPriorityMessage");
    actionSendPriorityMessage->setCheckable(true);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(this);
    widget->setObjectName("widget");
    widget->setStyleSheet(
        "QWidget\n{\nbackground-color: #EBEDEE;\n}\n\nQWidget[theme=\"darkBlue\"]\n{\nbackground-color: #404040;\n}");
    outer->addWidget(widget);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(7, 7, 7, 7);
    // Uses widget as the parent, so widget must exist before the first call.
    auto makeButton = [this](const char* name, const char* icon, int iconSide) {
        auto* button = new QPushButton(widget);
        button->setObjectName(name);
        button->setMinimumSize(28, 28);
        button->setIcon(QIcon(icon));
        button->setIconSize(QSize(iconSide, iconSide));
        button->setStyleSheet(kBarButtonStyle);
        return button;
    };
    btnOptions = makeButton("btnOptions", ":/images/images/add.png", 24);
    btnEmoji = makeButton("btnEmoji", ":/images/images/emojiAdd.svg", 24);
    btnBackToNormalMessaging = makeButton("btnBackToNormalMessaging", ":/images/images/alarm off.png", 18);
    row->addWidget(btnOptions);
    row->addWidget(btnEmoji);
    row->addWidget(btnBackToNormalMessaging);
    row->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    inputbox = new ChatInputBox(widget);
    inputbox->setObjectName("inputbox");
    // Equal minimum and maximum pin the box to 25 pixels at the start.
    inputbox->setMinimumHeight(25);
    inputbox->setMaximumHeight(25);
    inputbox->setFrameShape(QFrame::NoFrame);
    inputbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inputbox->setAcceptRichText(false);
    inputbox->setStyleSheet(
        "#inputbox { border-radius: 10px; background: white; padding-left: 4px; padding-top: 3px; font-size: 10pt; }"
        "#inputbox:focus { border: 1px solid #DDE8F4; }");
    row->addWidget(inputbox);

    btnBackToNormalMessaging->hide();
    const double ratio = devicePixelRatioF();
    actionSendImages->setIcon(QIcon(LoadSvgPixmap(":/images/images/send_image.svg", QSize(24, 24), ratio)));
    actionSendFiles->setIcon(QIcon(LoadSvgPixmap(":/images/images/send_file.svg", QSize(24, 24), ratio)));
    actionSendPriorityMessage->setIcon(QIcon(LoadSvgPixmap(":/images/images/send_pri_msg.svg", QSize(24, 24), ratio)));

    // These string-based connections are resolved at run time: renaming a slot without changing
    // its text here still compiles, but the connection fails.
    connect(btnOptions, SIGNAL(clicked()), this, SLOT(p_OnInputOptionsBtn()));
    connect(actionSendImages, SIGNAL(triggered()), this, SLOT(p_OnSendImages()));
    connect(actionSendFiles, SIGNAL(triggered()), this, SLOT(p_OnSendFiles()));
    connect(actionSendPriorityMessage, SIGNAL(triggered()), this, SLOT(p_OnBtnPriorityMessage()));
    connect(btnBackToNormalMessaging, SIGNAL(clicked()), this, SLOT(p_OnBtnBackToNormalMessaging()));
    connect(btnEmoji, SIGNAL(clicked()), this, SLOT(p_OnBtnEmoji()));
    connect(inputbox, SIGNAL(returnPressed()), this, SLOT(p_InputBoxReturnPressed()));
    p_RetranslateActions();
    // Runs last because it touches the buttons and the input box, which must all exist by now.
    p_ApplyTheme();
}

// Keeps a plain pointer without taking ownership. The options button shows under the same
// conditions that put entries in the menu: with file sharing disabled and no priority messages it
// is hidden, as it is for a null interface.
void ChatInputBoxBar::SetChatSendInterface(ChatSendInterface* sendInterface) {
    m_sendInterface = sendInterface;
    const bool show = sendInterface &&
                      (sendInterface->CanSendPriorityMessage() || !ZumiRuntimeSettings::Instance().disableChatFileShare);
    btnOptions->setVisible(show);
}

void ChatInputBoxBar::SetReplyMessage(const QModelIndex& index) {
    // The old reply goes first, so an invalid index, a foreign model or a failed fill leaves no
    // reply instead of a stale one.
    m_reply.reset();
    XMPP::ChatReplyPart reply;
    if (qobject_cast<const ChatMessageListModel*>(index.model()) && ChatMessageListModel::FillReplyReference(reply, index))
        m_reply = reply;
    // Without an interface the reply is still kept for sending; just its preview is skipped.
    if (!m_reply || !m_sendInterface) return;
    if (m_reply->messageType == "text") {
        m_sendInterface->ShowReplyPreview(1, m_reply->senderName, m_reply->preview, {});
    } else if (m_reply->messageType == "image") {
        std::string url = m_reply->thumbnail;
        const std::string suffix = "/thumbnail";
        // Cuts a trailing "/thumbnail" so that the preview gets the address of the picture itself:
        // "a/b/thumbnail" becomes "a/b". The length check keeps the subtraction from wrapping
        // below zero.
        if (url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0)
            url.resize(url.size() - suffix.size());
        m_sendInterface->ShowReplyPreview(2, m_reply->senderName, m_reply->preview, url);
    } else if (m_reply->messageType == "file") {
        m_sendInterface->ShowReplyPreview(3, m_reply->senderName, m_reply->preview, {});
    }
}

QMenu* ChatInputBoxBar::CreateOptionsMenu() {
    // The bar as parent deletes the menu at the latest with itself, even if the caller has not
    // done so.
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    if (!ZumiRuntimeSettings::Instance().disableChatFileShare) {
        menu->addAction(actionSendImages);
        menu->addAction(actionSendFiles);
    }
    if (m_sendInterface && m_sendInterface->CanSendPriorityMessage()) menu->addAction(actionSendPriorityMessage);
    return menu;
}

void ChatInputBoxBar::p_OnInputOptionsBtn() {
    QMenu* menu = CreateOptionsMenu();
    // popup returns at once, so the menu must outlive this method and remove itself. deleteLater
    // waits for the event loop, because the menu is still in use while it emits aboutToHide.
    connect(menu, SIGNAL(aboutToHide()), menu, SLOT(deleteLater()));
    // Opens upwards: a menu 60 pixels high starts 60 pixels above the top of the button.
    menu->popup(btnOptions->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
}

void ChatInputBoxBar::p_OnSendImages() {
    if (!m_sendInterface) return;
    // The zero timer lets the menu's event handling finish before the modal dialog opens. Passing
    // this as context drops the call if the bar is destroyed first.
    QTimer::singleShot(0, this, [this] { p_ChooseImageFiles(); });
}

void ChatInputBoxBar::p_OnSendFiles() {
    if (!m_sendInterface) return;
    QTimer::singleShot(0, this, [this] { p_ChooseFiles(); });
}

void ChatInputBoxBar::p_ChooseImageFiles() {
    // Tested again because the interface may have changed between the click and the timer call.
    if (!m_sendInterface) return;
    const QStringList paths =
        BarFileChooser()(window(), QString::fromStdString(::tr("Select Image File(s) to send", "")),
                         "Image Files (*.jpg *.jpeg *.bmp *.png *.tiff);;All Files (*)");
    int added = 0;
    for (const QString& path : paths) {
        if (added >= kMaxAttachmentsPerAction) break;
        const QPixmap picture = LoadOrientedPixmap(path.toStdString());
        // A file that does not load as a picture is skipped without using up one of the allowed
        // attachments.
        if (picture.isNull()) continue;
        m_sendInterface->AddImagePreview(picture, path.toStdString());
        ++added;
    }
}

void ChatInputBoxBar::p_ChooseFiles() {
    if (!m_sendInterface) return;
    const QStringList paths =
        BarFileChooser()(window(), QString::fromStdString(::tr("Select File(s) to send", "")), "All Files (*)");
    int added = 0;
    for (const QString& path : paths) {
        // Unlike with pictures, each path counts here, since nothing is loaded or rejected.
        if (added++ >= kMaxAttachmentsPerAction) break;
        m_sendInterface->AddFilePreview(path.toStdString());
    }
}

// Swaps the options button for the one that leads back. The mode is set before UpdateInputState so
// that the refresh runs with the new value; it stays on after a send until the other button is
// pressed.
void ChatInputBoxBar::p_OnBtnPriorityMessage() {
    btnBackToNormalMessaging->show();
    btnOptions->hide();
    inputbox->m_messageMode = 1;
    inputbox->UpdateInputState();
    inputbox->setFocus();
}

void ChatInputBoxBar::p_OnBtnBackToNormalMessaging() {
    btnBackToNormalMessaging->hide();
    btnOptions->show();
    inputbox->m_messageMode = 0;
    inputbox->UpdateInputState();
    inputbox->setFocus();
}

void ChatInputBoxBar::p_InputBoxReturnPressed() {
    if (!m_sendInterface) return;
    // Copied before the attachments go out, so the text still carries the reply if that send leads
    // to m_reply being reset.
    const std::optional<XMPP::ChatReplyPart> reply = m_reply;
    if (m_sendInterface->HasPreviewItems()) m_sendInterface->SendPreviewItems();
    // The text comes from m_sendText, not from the document, so it must be filled before
    // returnPressed is emitted. If it is empty, the attachments alone have been sent and nothing
    // else happens.
    const QString text = inputbox->m_sendText;
    if (text.isEmpty()) return;
    const std::string utf8 = text.toStdString();
    // Box and document are both silenced while the text is cleared, so their listeners do not
    // react to it. m_mentions is read just below and has to survive the clearing.
    inputbox->blockSignals(true);
    inputbox->document()->blockSignals(true);
    inputbox->clear();
    inputbox->document()->blockSignals(false);
    inputbox->blockSignals(false);
    const std::vector<ChatMention> mentions = inputbox->m_mentions;
    const std::vector<ChatLinkSpan> links = findLinks(utf8);
    for (const OutgoingTextPart& part : SplitOutgoingText(text, mentions, links, reply))
        m_sendInterface->SendText(part.text.toStdString(), part.markup);
    // The records point into the text that was just sent and would be wrong for the next one.
    inputbox->m_mentions.clear();

    // A conversation of the chats pane moves to the top of the recent chats, selected.
    if (const auto* widget = dynamic_cast<const ChatWidget*>(m_sendInterface)) {
        const ChatItemId_t chat = widget->GetChatId();
        ChatsHub& hub = ChatsHub::Instance();
        if (!hub.Ready("recent chat of a sent message")) return;
        // The list is shown and the entry created before it is updated and selected. The window
        // manager does the update if there is one; otherwise the hub's signal does.
        emit hub.ShowRecentChatList();
        emit hub.CreateRecentChat(chat);
        if (const auto manager = ChatWindowManager::Instance())
            manager->UpdateRecentChat(chat);
        else
            emit hub.UpdateRecentChat(chat);
        emit hub.SetRecentChatSelected(chat);
    }
}

// Gives null once the picker is closed: WA_DeleteOnClose destroys it and the QPointer clears
// itself.
QWidget* ChatInputBoxBar::OpenEmojiPicker() const { return m_picker.data(); }

void ChatInputBoxBar::p_OnBtnEmoji() {
    LoadEmojiTable(":/json/emoji.json");
    auto* picker = new EmojiPicker(this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker = picker;
    // Inserts at the cursor and replaces selected text, if there is some. The focus returns to the
    // box so that typing can go on.
    connect(picker, &EmojiPicker::emojiSelected, this, [this](const QString& emoji) {
        inputbox->textCursor().insertText(emoji);
        inputbox->setFocus();
    });
    // The size is fixed before the move because the position depends on the height: with the
    // strip's top at 900, the picker starts at 600. A box 250 wide still gives a picker 400 wide.
    // The screen correction comes after the move, as it adjusts that position.
    picker->setFixedWidth(std::max(400, inputbox->width()));
    picker->setFixedHeight(300);
    picker->move(widget->mapToGlobal(QPoint(0, 0)) - QPoint(0, picker->height()));
    EnsureWidgetOnScreen(picker);
    picker->show();
}

void ChatInputBoxBar::p_RetranslateActions() {
    actionSendImages->setText(QString::fromStdString(::tr("Send Images", "")));
    actionSendFiles->setText(QString::fromStdString(::tr("Send Files", "")));
    actionSendFiles->setToolTip(actionSendFiles->text());
    actionSendPriorityMessage->setText(QString::fromStdString(::tr("Send Priority Message", "")));
}

void ChatInputBoxBar::p_ApplyTheme() {
    const QString theme = QString::fromStdString(UIThemeName());
    for (QWidget* w : {static_cast<QWidget*>(inputbox), widget, static_cast<QWidget*>(btnOptions),
                       static_cast<QWidget*>(btnEmoji), static_cast<QWidget*>(btnBackToNormalMessaging)}) {
        w->setProperty("theme", theme);
        // Changing a dynamic property does not re-evaluate style sheet selectors by itself;
        // unpolish and polish make the theme rules apply.
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

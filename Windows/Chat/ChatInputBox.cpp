#include "Windows/Chat/ChatInputBox.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTextBlock>
#include <QUrl>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatSpellChecker.h"

namespace {
QString InputBoxTr(const char* text, const char* comment) { return QString::fromStdString(::tr(text, comment)); }
}  // namespace

ChatInputBox::ChatInputBox(QWidget* parent, const std::string& spellLanguage) : QTextEdit(parent) {
    if (objectName().isEmpty()) setObjectName("ChatInputBox");
    resize(383, 192);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setStyleSheet(
        "QTextEdit\n{\n\tborder:1px solid #878787 ;\n\tbackground-color:#FFF;\n\tpadding-left:4px;\n\tfont-size: "
        "10pt;\n}\n\nQTextEdit:focus\n{\n\tborder:1px solid #8DC631;\n}");
    setAcceptRichText(false);
    setWindowTitle("Form");
    setPlaceholderText(InputBoxTr("Type your messages here", ""));
    setFocusPolicy(Qt::ClickFocus);

    m_spellChecker = std::make_unique<ChatSpellChecker>(spellLanguage.empty() ? ChatSpellLanguage() : spellLanguage);
    m_highlighter = new ZumiSyntaxHighlighter(this, document(), m_spellChecker.get());

    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatInputBox::updateInputHeight);
    connect(this, &QWidget::customContextMenuRequested, this, &ChatInputBox::ShowContextMenu);
    UpdateInputState();

    setTabChangesFocus(true);
    setAccessibleName(InputBoxTr("chat input box", "[Screen reader] chat input box"));
    if (layoutDirection() == Qt::RightToLeft) setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
}

ChatInputBox::~ChatInputBox() = default;

void ChatInputBox::SetConnected(bool connected) {
    m_connected = connected;
    m_showConnectedState = connected;
    if (!connected)
        m_disconnectedPlaceholder =
            ::tr("Connecting ... please wait", "placeholder chat input text - connecting pls wait");
    UpdateInputState();
}

void ChatInputBox::UpdateInputState() {
    style()->unpolish(this);
    style()->polish(this);
    update();
    if (ZumiRuntimeSettings::Instance().disableChatSend) {
        setEnabled(false);
        setPlaceholderText(
            InputBoxTr("Chat features are disabled.", "placeholder chat input text - chat features disabled"));
    } else if (!m_showConnectedState) {
        setPlaceholderText(QString::fromStdString(m_disconnectedPlaceholder));
        setEnabled(false);
    } else if (m_connected) {
        if (m_messageMode == 0)
            setPlaceholderText(InputBoxTr("Type your messages here", ""));
        else if (m_messageMode == 1)
            setPlaceholderText(
                InputBoxTr("Type a priority message", "placeholder chat input text - priority message"));
        setEnabled(true);
    }
}

void ChatInputBox::SetMentionMemberModel(MUCChatMemberListModel* model) {
    if (!model) return;
    zumiLog("Chat input box: mentions are not available yet; the member model is ignored", 2);
}

void ChatInputBox::p_OnMentionParticipantSelected(std::string, std::string) {}
void ChatInputBox::p_OnMentionAllSelected() {}

void ChatInputBox::updateInputHeight(QSizeF newSize) {
    const int height = std::min(static_cast<int>(newSize.height()), kMaxDocumentHeight) + 6;
    setMinimumHeight(height);
    setMaximumHeight(height);
    emit heightUpdated();
}

void ChatInputBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        m_sendText = toPlainText().trimmed();
        emit returnPressed();
        return;
    }
    QTextEdit::keyPressEvent(event);
    emit keyPressed();
}

void ChatInputBox::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    emit OnFocusIn();
}

void ChatInputBox::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    emit OnFocusOut();
}

void ChatInputBox::inputMethodEvent(QInputMethodEvent* event) {
    const bool composing = !event->preeditString().isEmpty();
    if (composing && !m_composing) {
        blockSignals(true);
        document()->blockSignals(true);
    }
    const bool ending = m_composing && !composing;
    m_composing = composing;
    QTextEdit::inputMethodEvent(event);
    if (ending) {
        document()->blockSignals(false);
        blockSignals(false);
    }
}

void ChatInputBox::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText()) {
        bool localFile = false;
        if (source->hasUrls())
            for (const QUrl& url : source->urls())
                if (url.isLocalFile()) localFile = true;
        // A file from the file manager also carries its path as text: the file goes to the
        // preview strip, not its path into the message.
        if (!localFile) QTextEdit::insertFromMimeData(source);
    }
    emit OnInsertFromMimeData(source);
}

QMenu* ChatInputBox::CreateContextMenu(const QPoint& pt) {
    auto* menu = new QMenu(this);
    menu->addAction(InputBoxTr("Undo", "chat context menu undo"), QKeySequence("Ctrl+Z"), this, &QTextEdit::undo);
    menu->addAction(InputBoxTr("Redo", "chat context menu redo"), QKeySequence("Ctrl+Y"), this, &QTextEdit::redo);
    menu->addSeparator();
    QTextCursor wordCursor = cursorForPosition(pt);
    wordCursor.select(QTextCursor::WordUnderCursor);
    const QStringList suggestions =
        wordCursor.hasSelection() ? m_spellChecker->Suggest(wordCursor.selectedText()) : QStringList();
    for (const QString& suggestion : suggestions) {
        menu->addAction(suggestion, this, [wordCursor, suggestion]() mutable {
            wordCursor.beginEditBlock();
            wordCursor.removeSelectedText();
            wordCursor.insertText(suggestion);
            wordCursor.endEditBlock();
        });
    }
    if (!suggestions.isEmpty()) menu->addSeparator();
    menu->addAction(InputBoxTr("Cut", "chat context menu cut"), QKeySequence("Ctrl+X"), this, &QTextEdit::cut);
    menu->addAction(InputBoxTr("Copy", "chat context menu copy"), QKeySequence("Ctrl+C"), this, &QTextEdit::copy);
    menu->addAction(InputBoxTr("Paste", "chat context menu paste"), QKeySequence("Ctrl+V"), this, &QTextEdit::paste);
    menu->addAction(InputBoxTr("Delete", ""), this, [this] { textCursor().removeSelectedText(); });
    menu->addSeparator();
    menu->addAction(InputBoxTr("Select All", "chat context menu select all"), QKeySequence("Ctrl+A"), this,
                    &QTextEdit::selectAll);
    return menu;
}

void ChatInputBox::ShowContextMenu(QPoint pt) {
    QMenu* menu = CreateContextMenu(pt);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(mapToGlobal(pt));
}

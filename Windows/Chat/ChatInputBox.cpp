#include "Windows/Chat/ChatInputBox.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <gloox/jid.h>
#include <QTextBlock>
#include <QUrl>

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatSpellChecker.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/MentionListAdditionalOptionsModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/MentionList.h"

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
    // Boxes are told of changes only: one made while the session is up (the chat of a call
    // window, say) would otherwise never show the priority placeholder.
    if (const auto sessionConnected = OwnStatusHooks::Get().sessionConnected) m_connected = sessionConnected();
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
    m_memberModel = model;
    if (!model) return;
    if (!m_mentionList) {
        m_mentionList = new MentionListView(this);
        m_mentionList->setSelectionMode(QAbstractItemView::SingleSelection);
        m_mentionList->hide();
        connect(this, &QTextEdit::cursorPositionChanged, this, &ChatInputBox::p_OnTextCursorPositionChanged);
        connect(document(), &QTextDocument::contentsChange, this, &ChatInputBox::p_OnDocumentContentsChanged);
        connect(m_mentionList, &MentionListView::onParticipantSelected, this,
                &ChatInputBox::p_OnMentionParticipantSelected);
        connect(m_mentionList, &MentionListView::onMentionAllSelected, this, &ChatInputBox::p_OnMentionAllSelected);
        connect(
            m_mentionList, &MentionListView::onHide, this, [this] { m_mentioning = false; }, Qt::DirectConnection);
    }
    if (!m_mentionOptions) m_mentionOptions = new MentionListAdditionalOptionsModel(this);
    if (m_mentionOptions->sourceModel() != model) m_mentionOptions->setSourceModel(model);
    if (!m_mentionFilter) {
        m_mentionFilter = new MentionListSortFilterModel(this);
        m_mentionFilter->setDynamicSortFilter(true);
        m_mentionFilter->setSourceModel(m_mentionOptions);
        m_mentionFilter->sort(0, Qt::AscendingOrder);
    }
    m_mentionList->setModel(m_mentionFilter);
    // The popup closes when its window is clicked elsewhere, moved or resized.
    if (QWidget* top = window(); top != m_filteredWindow) {
        if (m_filteredWindow) m_filteredWindow->removeEventFilter(this);
        m_filteredWindow = top;
        if (top != this) top->installEventFilter(this);
    }
    m_lastText = toPlainText();
}

MentionListView* ChatInputBox::MentionPopup() const { return m_mentionList; }

void ChatInputBox::p_OnMentionParticipantSelected(std::string account, std::string displayName) {
    std::vector<std::string> accounts;
    if (!account.empty()) accounts.push_back(std::move(account));
    p_InsertMention(QString::fromStdString(displayName), accounts);
}

void ChatInputBox::p_OnMentionAllSelected() {
    std::vector<std::string> accounts;
    if (m_memberModel)
        for (int row = 0; row < m_memberModel->rowCount(); ++row) {
            const QVariant v = m_memberModel->index(row, 0).data(MUCMemberRole);
            const auto member = v.value<std::shared_ptr<MUCUserUIData>>();
            if (!member || IsMyUID(member->user) || !member->user.jid()) continue;
            accounts.push_back(member->user.jid()->bare());
        }
    p_InsertMention(InputBoxTr("All", "Mention all participants option text"), accounts);
}

void ChatInputBox::p_InsertMention(const QString& label, const std::vector<std::string>& accounts) {
    if (m_mentionList) m_mentionList->hide();
    m_mentioning = false;
    const QString text = toPlainText();
    const int start = m_mentionStart;
    // Only a query that is still in the text is replaced.
    if (start < 0 || start >= text.size() || text.at(start) != QLatin1Char('@')) return;
    const int end = std::clamp(m_mentionEnd, start + 1, static_cast<int>(text.size()));
    // A name is the directory's or the peer's text: a line break or control character in it
    // would break the message it is written into. Each becomes a space, so the record's
    // length is the name's.
    QString name = label;
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    const QString inserted = QStringLiteral("@") + name + QStringLiteral(" ");

    const bool boxBlocked = blockSignals(true);
    const bool docBlocked = document()->blockSignals(true);
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(inserted, QTextCharFormat());
    cursor.setPosition(start + static_cast<int>(inserted.size()));
    setTextCursor(cursor);
    document()->blockSignals(docBlocked);
    blockSignals(boxBlocked);

    const int shift = static_cast<int>(inserted.size()) - (end - start);
    for (ChatMention& m : m_mentions)
        if (m.start >= start) {
            m.start += shift;
            m.end += shift;
        }
    const int mentionEnd = start + 1 + static_cast<int>(label.size());
    for (const std::string& account : accounts) m_mentions.push_back({account, start, mentionEnd});
    std::stable_sort(m_mentions.begin(), m_mentions.end(),
                     [](const ChatMention& a, const ChatMention& b) { return a.start < b.start; });
    m_lastText = toPlainText();
    m_renderedSpans.clear();
    m_renderedSpans.emplace_back(-1, -1);  // the new text is drawn whatever the records
    RenderMentions();
}

void ChatInputBox::RenderMentions() {
    std::vector<std::pair<int, int>> spans;
    for (const ChatMention& m : m_mentions) spans.emplace_back(m.start, m.end);
    // The bar empties the records and the text unseen after sending: compare with what is drawn.
    if (spans == m_renderedSpans) return;
    m_renderedSpans = spans;
    m_highlighter->SetMentionSpans(std::move(spans));
    // Drawing formats reports a change of the text's formats; that is no edit.
    const bool docBlocked = document()->blockSignals(true);
    m_highlighter->rehighlight();
    document()->blockSignals(docBlocked);
    viewport()->update();
}

void ChatInputBox::p_OnDocumentContentsChanged(int pos, int charsRemoved, int charsAdded) {
    if (!m_mentionFilter) return;
    const QString text = toPlainText();
    const QString before = m_lastText;
    m_lastText = text;
    const int length = static_cast<int>(text.size());
    if (pos < 0 || pos > length) return;
    // The document counts its closing paragraph mark in some changes: trim what lies past the text.
    if (const int over = pos + charsAdded - length; over > 0) {
        charsAdded -= over;
        charsRemoved = std::max(0, charsRemoved - over);
    }
    // A replacement that leaves the text as it was (a format change) is no edit.
    if (charsAdded > 0 && charsRemoved > 0 && before.size() - charsRemoved + charsAdded == length) {
        while (charsAdded > 0 && charsRemoved > 0 && before.at(pos) == text.at(pos)) {
            ++pos;
            --charsAdded;
            --charsRemoved;
        }
        while (charsAdded > 0 && charsRemoved > 0 &&
               before.at(pos + charsRemoved - 1) == text.at(pos + charsAdded - 1)) {
            --charsAdded;
            --charsRemoved;
        }
    }
    if (charsAdded == 0 && charsRemoved == 0) return;

    const bool trigger = !m_committing && charsAdded == 1 && charsRemoved == 0 && pos < length && text.at(pos) == QLatin1Char('@');
    if (trigger) {
        m_mentioning = true;
        m_mentionStart = pos;
        m_mentionEnd = pos + 1;
    } else if (m_mentioning) {
        // Anything but typing or deleting one character at the query ends it.
        if (m_mentionStart >= pos || m_mentionStart >= m_mentionEnd || pos > m_mentionEnd || charsAdded > 1 ||
            charsRemoved > 1 || (charsAdded > 0 && charsRemoved > 0))
            m_mentioning = false;
        else
            m_mentionEnd += charsAdded - charsRemoved;
    }

    // A record never covers other text than its mention: an edit inside or across a mention
    // drops the record (Backspace and Delete take a mention whole, see keyPressEvent).
    const int removedEnd = pos + charsRemoved;
    std::erase_if(m_mentions, [&](const ChatMention& m) {
        const bool removedInto = charsRemoved > 0 && m.start < removedEnd && m.end > pos;
        const bool addedInside = charsAdded > 0 && m.start < pos && pos < m.end;
        return removedInto || addedInside;
    });
    const int delta = charsAdded - charsRemoved;
    for (ChatMention& m : m_mentions)
        if (m.start >= pos) {
            m.start += delta;
            m.end += delta;
        }
    RenderMentions();

    const QString query = m_mentioning ? text.mid(m_mentionStart + 1, m_mentionEnd - m_mentionStart - 1) : QString();
    m_mentionFilter->SetFilterText(query.toStdString());
    m_mentionFilter->invalidate();
    if (!m_mentionList) return;
    if (m_mentioning) {
        p_PlaceMentionPopup();
        m_mentionList->show();
        if (m_mentionFilter->rowCount() > 0) m_mentionList->setCurrentIndex(m_mentionFilter->index(0, 0));
        // Placed again once the window system has the popup.
        QTimer::singleShot(0, this, [this] {
            if (m_mentionList && m_mentionList->isVisible()) p_PlaceMentionPopup();
        });
    } else if (m_mentionList->isVisible()) {
        m_mentionList->hide();
    }
}

void ChatInputBox::p_PlaceMentionPopup() {
    QWidget* anchor = parentWidget() ? parentWidget() : this;
    const int rows = m_mentionFilter ? m_mentionFilter->rowCount() : 0;
    const int rowHeight = rows > 0 ? std::max(m_mentionList->sizeHintForRow(0), 1) : 0;
    const int height = std::min(rows * rowHeight + (rows > 0 ? 2 : 0), m_mentionList->maximumHeight());
    m_mentionList->resize(anchor->width(), height);
    const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
    m_mentionList->move(topLeft.x(), topLeft.y() - height);
}

void ChatInputBox::p_OnTextCursorPositionChanged() {
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    int s = std::min(anchor, position), e = std::max(anchor, position);
    const int s0 = s, e0 = e;
    for (const ChatMention& m : m_mentions) {
        if (m.start < s && s < m.end) s = m.start;
        if (m.start < e && e < m.end) e = m.end;
    }
    if (s != s0 || e != e0) {
        // A caret inside a mention selects all of it, keeping the selection's direction.
        const bool forward = position >= anchor;
        cursor.setPosition(forward ? s : e);
        cursor.setPosition(forward ? e : s, QTextCursor::KeepAnchor);
        const bool blocked = blockSignals(true);
        setTextCursor(cursor);
        blockSignals(blocked);
    }
    if (m_mentioning && textCursor().position() <= m_mentionStart && m_mentionList) m_mentionList->hide();
}

bool ChatInputBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filteredWindow && m_mentionList && m_mentionList->isVisible()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (!m_mentionList->geometry().contains(at)) m_mentionList->hide();
        } else if (type == QEvent::Move || type == QEvent::Resize) {
            m_mentionList->hide();
        }
    }
    return QTextEdit::eventFilter(watched, event);
}

void ChatInputBox::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (m_mentionList && m_mentionList->isVisible()) m_mentionList->hide();
}

void ChatInputBox::hideEvent(QHideEvent* event) {
    QTextEdit::hideEvent(event);
    if (m_mentionList) m_mentionList->hide();
}

void ChatInputBox::updateInputHeight(QSizeF newSize) {
    const int height = std::min(static_cast<int>(newSize.height()), kMaxDocumentHeight) + 6;
    setMinimumHeight(height);
    setMaximumHeight(height);
    emit heightUpdated();
}

void ChatInputBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        if (m_mentioning && m_mentionFilter && m_mentionFilter->rowCount() > 0) {
            const QModelIndex current = m_mentionList ? m_mentionList->currentIndex() : QModelIndex();
            if (!current.isValid()) return;
            const auto member = current.data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
            if (member) {
                p_OnMentionParticipantSelected(member->user.jid() ? member->user.jid()->bare() : std::string(),
                                               member->GetDisplayName());
            } else {
                const QVariant option = current.data(MentionOptionRole);
                if (option.isValid() && option.toInt() == MentionAll) p_OnMentionAllSelected();
            }
            return;
        }
        const QString plain = toPlainText();
        m_sendText = plain.trimmed();
        if (!m_sendText.isEmpty() && m_sendText.size() < plain.size()) {
            // Records follow the text: count the leading blanks the trim removed.
            const int lead = static_cast<int>(plain.indexOf(m_sendText));
            for (ChatMention& m : m_mentions) {
                m.start -= lead;
                m.end -= lead;
            }
        }
        // A query without matches is sent as text: its popup goes with it.
        if (m_mentionList) m_mentionList->hide();
        emit returnPressed();
        return;
    }
    if (m_mentionList && m_mentionFilter && m_mentionList->isVisible() && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        // The list, not the caret, moves while the popup is open.
        const int row = m_mentionList->currentIndex().isValid() ? m_mentionList->currentIndex().row() : -1;
        const int next = key == Qt::Key_Down ? row + 1 : row - 1;
        if (next >= 0 && next < m_mentionFilter->rowCount())
            m_mentionList->setCurrentIndex(m_mentionFilter->index(next, 0));
        emit keyPressed();
        return;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && event->modifiers() == Qt::NoModifier &&
        !textCursor().hasSelection()) {
        // A mention goes whole: the character to delete selects its mention first.
        const int at = textCursor().position() - (key == Qt::Key_Backspace ? 1 : 0);
        for (const ChatMention& m : m_mentions)
            if (m.start <= at && at < m.end) {
                QTextCursor cursor = textCursor();
                cursor.setPosition(m.start);
                cursor.setPosition(m.end, QTextCursor::KeepAnchor);
                const bool blocked = blockSignals(true);
                setTextCursor(cursor);
                blockSignals(blocked);
                break;
            }
    }
    QTextEdit::keyPressEvent(event);
    if (key == Qt::Key_Escape && m_mentionList) m_mentionList->hide();
    emit keyPressed();
}

void ChatInputBox::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    emit OnFocusIn();
}

void ChatInputBox::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    if (m_mentionList)
        QTimer::singleShot(0, this, [this] {
            if (m_mentionList && !m_mentionList->hasFocus() && !hasFocus()) m_mentionList->hide();
        });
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
        if (m_mentionFilter) {
            // The composed text reached the document unseen: the records still follow it.
            const QString text = toPlainText();
            const QString& before = m_lastText;
            int prefix = 0;
            const int shorter = static_cast<int>(std::min(before.size(), text.size()));
            while (prefix < shorter && before.at(prefix) == text.at(prefix)) ++prefix;
            int suffix = 0;
            while (suffix < shorter - prefix &&
                   before.at(before.size() - 1 - suffix) == text.at(text.size() - 1 - suffix))
                ++suffix;
            const int removed = static_cast<int>(before.size()) - prefix - suffix;
            const int added = static_cast<int>(text.size()) - prefix - suffix;
            if (removed > 0 || added > 0) {
                m_committing = true;
                p_OnDocumentContentsChanged(prefix, removed, added);
                m_committing = false;
            }
        }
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

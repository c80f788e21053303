#pragma once
// The text editor at the bottom of a conversation: plain text only, grows with its text,
// sends on Enter (Shift+Enter breaks the line), underlines misspellings and passes pastes on
// to the conversation's send side.
#include <QAbstractItemModel>
#include <QPointer>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

class ChatSpellChecker;
class QMenu;
class QMimeData;
class ZumiSyntaxHighlighter;
class MUCChatMemberListModel;
class MentionListView;
class MentionListSortFilterModel;
class MentionListAdditionalOptionsModel;

// One mention in the text being composed; positions in UTF-16 code units, end exclusive,
// covering "@" and the display name.
struct ChatMention {
    std::string account;
    int start = 0;
    int end = 0;
};

class ChatInputBox : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxDocumentHeight = 80;

    // spellLanguage: dictionary tag; empty takes the UI language.
    explicit ChatInputBox(QWidget* parent = nullptr, const std::string& spellLanguage = std::string());
    ~ChatInputBox() override;

    void SetConnected(bool connected);
    void UpdateInputState();
    // Turns mentions on: "@" opens the room's member popup. Without a model the box keeps none.
    void SetMentionMemberModel(MUCChatMemberListModel* model);
    MentionListView* MentionPopup() const;
    bool IsMentioning() const { return m_mentioning; }

    const ChatSpellChecker* SpellChecker() const { return m_spellChecker.get(); }
    // The context menu for a click at pt (the caller shows and deletes it).
    QMenu* CreateContextMenu(const QPoint& pt);

    int m_messageMode = 0;  // 0 normal, 1 priority
    std::vector<ChatMention> m_mentions;
    QString m_sendText;

signals:
    void returnPressed();
    void heightUpdated();
    void OnInsertFromMimeData(const QMimeData* source);
    void keyPressed();
    void OnFocusIn();
    void OnFocusOut();

public slots:
    void p_OnMentionParticipantSelected(std::string account, std::string displayName);
    void p_OnMentionAllSelected();

private slots:
    void updateInputHeight(QSizeF newSize);
    void ShowContextMenu(QPoint pt);
    void p_OnTextCursorPositionChanged();
    void p_OnDocumentContentsChanged(int pos, int charsRemoved, int charsAdded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    bool m_connected = false;
    bool m_showConnectedState = true;
    std::string m_disconnectedPlaceholder;
    std::unique_ptr<ChatSpellChecker> m_spellChecker;
    ZumiSyntaxHighlighter* m_highlighter = nullptr;
    QPointer<MentionListView> m_mentionList;
    QPointer<MentionListSortFilterModel> m_mentionFilter;
    QPointer<MentionListAdditionalOptionsModel> m_mentionOptions;
    bool m_mentioning = false;
    int m_mentionStart = 0;
    int m_mentionEnd = 0;
    QPointer<QAbstractItemModel> m_memberModel;
    QPointer<QWidget> m_filteredWindow;
    std::vector<std::pair<int, int>> m_renderedSpans;
    QString m_lastText;  // the plain text as the mention rules last saw it
    bool m_composing = false;
    bool m_committing = false;  // input-method text: moves records, never opens the popup

    void p_InsertMention(const QString& label, const std::vector<std::string>& accounts);
    void RenderMentions();
    void p_PlaceMentionPopup();
};

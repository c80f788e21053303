#pragma once
// The "@" popup of group conversations: the room's members (and the option that mentions
// everybody) narrowed by the typed text, plus the rewriting of received mentions into "@"
// display names.
#include <QListView>
#include <QPersistentModelIndex>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

class QLabel;
struct MUCUserUIData;

class MentionItemWidget : public QWidget {
    Q_OBJECT
public:
    MentionItemWidget(const UIDBare& user, QWidget* parent = nullptr);
    MentionItemWidget(int optionId, QWidget* parent = nullptr);

    void SetDisplayName(const std::string& name);
    void SetStatus(int status);

    QLabel* StatusIcon() const { return statusIcon; }
    QLabel* DisplayName() const { return displayNameLabel; }

private:
    void p_BuildForm();

    UIDBare user;
    std::string displayName;
    QLabel* statusIcon = nullptr;
    QLabel* displayNameLabel = nullptr;
};

class MentionListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MentionListItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

public slots:
    void p_OnClearNonVisibleEditors();

private:
    QAbstractItemView* view = nullptr;
    QTimer* clearTimer = nullptr;
    mutable QSet<QPersistentModelIndex> openEditors;
};

class MentionListSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The text typed after "@"; the caller invalidates the filter.
    void SetFilterText(const std::string& text) { filterText = QString::fromStdString(text); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString filterText;
};

class MentionListView : public QListView {
    Q_OBJECT
public:
    explicit MentionListView(QWidget* parent = nullptr);

signals:
    void onParticipantSelected(std::string account, std::string displayName);
    void onMentionAllSelected();
    void onHide();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool pressed = false;
};

// A received group message with its mentions as shown: each mention's range holds "@" and the
// member's display name ("@All" for a range shared by several entries).
struct MentionDisplayText {
    int type = 4;
    std::string text;                             // UTF-8
    std::vector<XMPP::ReceivedMention> mentions;  // ranges in UTF-16 code units of text
};
using MentionMemberLookup = std::function<std::shared_ptr<MUCUserUIData>(const UIDBare&)>;
// Ranges from outside are checked (inside the text, start before end, on code point
// boundaries, not overlapping another range); a bad one is dropped with a log line and its
// text is left as it came.
MentionDisplayText ResolveMentionsForDisplay(const MentionMemberLookup& members, const std::string& text,
                                             const std::vector<XMPP::ReceivedMention>& mentions);

#pragma once
// One tree over several flat lists: a header row per non-empty list, the list's rows under it.
// The chats pane stacks its recent chats, contacts and groups proxies this way for its search,
// and shows the tree in a view that selects the row under the mouse and turns a click into the
// choice of a contact, a group or a recent chat. Qt thread only.
#include <QAbstractItemModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"

class QLabel;
class ChatListItemWidget;
class RecentChatItemWidget;

// Roles of a header row: its title (QString) and the tree it belongs to (QObject*).
constexpr int MergedHeaderTitleRole = Qt::UserRole + 2;
constexpr int MergedTreeModelRole = Qt::UserRole + 4;

class MergedListModelsIntoTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct node_t {
        bool isHeader = false;
        int section = 0;
    };
    struct modelInfo_t {
        std::string title;
        node_t headerNode;
        node_t childNode;
        QPointer<QAbstractItemModel> source;
    };

    explicit MergedListModelsIntoTreeModel(QObject* parent = nullptr);
    ~MergedListModelsIntoTreeModel() override;

    void AddSourceModel(const std::string& title, QAbstractItemModel* source);
    // The section of the first source with this title; -1 when none.
    int FindSection(const std::string& title) const;
    int SectionCount() const { return static_cast<int>(sections_.size()); }
    // The node an index carries; null for an index that fits no section.
    static const node_t* NodeOf(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    int SectionOf(const QAbstractItemModel* source) const;
    bool NonEmpty(int section) const;
    int HeaderRow(int section) const;
    QModelIndex HeaderIndex(int section) const;
    void DropSection(QObject* source);

    std::vector<std::shared_ptr<modelInfo_t>> sections_;
    // What the tree announced for a source change in progress, ended by the source's "done".
    enum class Pending { None, Rows, Header, Move };
    Pending pending_ = Pending::None;
    // Persistent indexes saved over a source's layout change: the node and, for a child, the
    // source's own persistent index.
    struct Saved {
        int section;
        bool header;
        int column;
        QPersistentModelIndex sourceIndex;
    };
    std::vector<std::pair<QModelIndex, Saved>> layoutSaved_;
};

class HeaderItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit HeaderItemWidget(QWidget* parent = nullptr);
    void SetModelIndex(const QModelIndex& index, QAbstractItemView* view);
    QString Title() const;

private:
    QWidget* widget_ = nullptr;
    QLabel* labHeaderName_ = nullptr;
};

class MergedRecentAndContactsTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MergedRecentAndContactsTreeItemDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    bool EditorOpen() const { return editorOpen_; }
    const QPersistentModelIndex& HoverIndex() const { return hoverIndex_; }
    void CloseEditor();

public slots:
    void cellEntered(QModelIndex index);
    void setCellEnterOpenEditor(bool bOpen) { cellEnterOpenEditor_ = bOpen; }

private:
    bool IsRecentSection(const QModelIndex& index) const;

    QPointer<QAbstractItemView> view_;
    RecentChatItemWidget* recentTemplate_ = nullptr;
    ChatListItemWidget* chatTemplate_ = nullptr;
    HeaderItemWidget* headerTemplate_ = nullptr;
    QPersistentModelIndex hoverIndex_;
    bool editorOpen_ = false;
    bool cellEnterOpenEditor_ = true;
};

class MergedRecentAndContactsTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MergedRecentAndContactsTreeView(QWidget* parent = nullptr);
    MergedRecentAndContactsTreeItemDelegate* Delegate() const { return delegate_; }
    void setModel(QAbstractItemModel* model) override;

signals:
    void OnContactSelected(UIDBare userUID);
    void OnGroupSelected(UIDBare groupUID);
    void OnRecentChatSelected(UIDBare chatId, ChatType chatType);

private slots:
    void p_CellEntered(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    MergedRecentAndContactsTreeItemDelegate* delegate_ = nullptr;
    bool pressed_ = false;
};

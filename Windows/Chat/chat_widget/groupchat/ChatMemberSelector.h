#pragma once
// A room's members with a check box each, for choosing whom to call: the list view, the
// delegate that keeps a row widget open on every visible row, the row widget (which writes the
// choice into the shared member record) and the proxy that sorts by name, filters by a search
// text and hides the signed-in user. Qt thread only.
#include <QListView>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"

class QCheckBox;
class QLabel;
class QTimer;

class ChatMemberSelectorView : public QListView {
    Q_OBJECT
public:
    explicit ChatMemberSelectorView(QWidget* parent = nullptr);
    ~ChatMemberSelectorView() override;

signals:
    void onHide();
    void viewResized();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

class ChatMemberSelectorItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ChatMemberSelectorItemDelegate(QObject* parent = nullptr);
    ~ChatMemberSelectorItemDelegate() override;

    // Opens editors on the rows now visible; owners call it when that set may have changed.
    void UpdateVisibleEditors();
    int OpenEditorCount() const { return static_cast<int>(m_openEditors.size()); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void checkedCountChanged();

public slots:
    void p_OnClearNonVisibleEditors();

private:
    QPointer<QAbstractItemView> m_view;
    QTimer* m_timer = nullptr;
    mutable std::set<QPersistentModelIndex> m_openEditors;
};

class ChatMemberSelectorItemWidget : public QWidget {
    Q_OBJECT
public:
    ChatMemberSelectorItemWidget(const UIDBare& member, QWidget* parent = nullptr);
    ~ChatMemberSelectorItemWidget() override;

    void SetData(const QModelIndex& index);
    QCheckBox* CheckBox() const { return includeCheck; }
    QLabel* DisplayNameLabel() const { return labDisplayName; }
    QLabel* AccountLabel() const { return labAccount; }

signals:
    void checkboxToggled(QModelIndex index, bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* status_icon = nullptr;
    QLabel* labDisplayName = nullptr;
    QLabel* labAccount = nullptr;
    QCheckBox* includeCheck = nullptr;
    UIDBare m_member;
    QModelIndex m_index;
};

class ChatMemberSelectorSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ChatMemberSelectorSortFilterModel(QObject* parent = nullptr);
    ~ChatMemberSelectorSortFilterModel() override;

    void SetFilterText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString m_filterText;
};

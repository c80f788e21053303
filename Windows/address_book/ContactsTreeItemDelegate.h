#pragma once
// Paints every contacts row by rendering a hidden template row widget, and makes the row
// under the mouse a live widget (a persistent editor) so its buttons react.
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

class QAbstractItemView;
class ContactsItemWidget;
class ContactsGroupItemWidget;
class UIDBare;

class CContactsTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CContactsTreeItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Closes the live row, if one is open.
    void CloseEditor();
    bool EditorOpen() const { return editorOpen_; }
    QModelIndex OpenedIndex() const { return opened_; }

    std::function<void(const std::string&)> groupClickHandler;
    std::function<void(const UIDBare&)> contactClickHandler;

public slots:
    void cellEntered(const QModelIndex& index);
    void setCellEnterOpenEditor(bool open) { cellEnterOpenEditor_ = open; }

private:
    QAbstractItemView* view_ = nullptr;
    ContactsItemWidget* contactTemplate_ = nullptr;
    ContactsGroupItemWidget* groupTemplate_ = nullptr;
    bool editorOpen_ = false;
    QPersistentModelIndex opened_;
    bool cellEnterOpenEditor_ = true;
};

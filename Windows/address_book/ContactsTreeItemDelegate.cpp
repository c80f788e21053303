#include "Windows/address_book/ContactsTreeItemDelegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPushButton>

#include "Windows/QtGUI/QtGUI.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {
bool DelegateDarkTheme() { return UIThemeName() == "darkBlue"; }

bool DelegateIsRequestRow(const QModelIndex& index) {
    const int kind = ItemTypeOf(index);
    const groupInfoPtr_t group = kind == ItemTypeGroup ? GroupInfoOf(index) : GroupInfoOf(index.parent());
    return group && group->name == GetContactRequestsGroupName();
}
}  // namespace

CContactsTreeItemDelegate::CContactsTreeItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    view_ = qobject_cast<QAbstractItemView*>(parent);
    if (!view_) return;
    contactTemplate_ = new ContactsItemWidget(view_);
    contactTemplate_->hide();
    groupTemplate_ = new ContactsGroupItemWidget(view_);
    groupTemplate_->hide();
    view_->setMouseTracking(true);
    connect(view_, &QAbstractItemView::entered, this, &CContactsTreeItemDelegate::cellEntered);
}

QSize CContactsTreeItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {0, 23}; }

void CContactsTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QRect wide = option.rect;
    wide.setLeft(0);
    const QColor highlight = DelegateDarkTheme() ? QColor("#404040") : QColor(234, 234, 234);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(wide, highlight);
    else if (option.state & QStyle::State_Selected)
        painter->fillRect(wide, highlight);
    if (editorOpen_ && opened_ == index) return;
    QWidget* row = nullptr;
    const int kind = ItemTypeOf(index);
    if (kind == ItemTypeGroup && groupTemplate_) {
        groupTemplate_->resize(option.rect.size());
        groupTemplate_->SetModelIndex(index, view_);
        row = groupTemplate_;
    } else if (kind == ItemTypeContact && contactTemplate_) {
        contactTemplate_->resize(option.rect.size());
        contactTemplate_->SetModelIndex(index);
        row = contactTemplate_;
    }
    if (!row) return;
    if (DelegateIsRequestRow(index)) painter->fillRect(wide, DelegateDarkTheme() ? QColor("#222255") : QColor("#EFF6EB"));
    painter->save();
    row->resize(option.rect.size());
    painter->translate(option.rect.topLeft());
    row->render(painter, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

void CContactsTreeItemDelegate::cellEntered(const QModelIndex& index) {
    if (!cellEnterOpenEditor_ || !view_) return;
    if (editorOpen_ && opened_ == index) return;
    const QPersistentModelIndex previous = opened_;
    const bool wasOpen = editorOpen_;
    opened_ = index;
    editorOpen_ = true;
    if (wasOpen && previous.isValid()) view_->closePersistentEditor(previous);
    view_->openPersistentEditor(index);
}

void CContactsTreeItemDelegate::CloseEditor() {
    if (!view_ || !editorOpen_) return;
    editorOpen_ = false;
    if (opened_.isValid()) view_->closePersistentEditor(opened_);
    opened_ = QPersistentModelIndex();
}

QWidget* CContactsTreeItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const {
    if (index != opened_) return nullptr;
    const int kind = ItemTypeOf(index);
    if (kind == ItemTypeGroup) {
        auto* row = new ContactsGroupItemWidget(parent);
        row->SetModelIndex(index, view_);
        if (groupClickHandler) {
            row->groupClickHandler = groupClickHandler;
            row->expandable = false;
            row->btnExpand->setEnabled(false);
            row->btnCollapse->setEnabled(false);
        }
        return row;
    }
    if (kind == ItemTypeContact) {
        auto* row = new ContactsItemWidget(parent);
        row->SetModelIndex(index);
        if (contactClickHandler) {
            row->contactClickHandler = contactClickHandler;
            row->btnStartChat->hide();
            row->btnStartVideoCall->hide();
        }
        return row;
    }
    return nullptr;
}

void CContactsTreeItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (!index.isValid()) return;
    const int kind = ItemTypeOf(index);
    if (kind == ItemTypeGroup) {
        if (auto* row = qobject_cast<ContactsGroupItemWidget*>(editor)) row->SetModelIndex(index, view_);
    } else if (kind == ItemTypeContact) {
        if (auto* row = qobject_cast<ContactsItemWidget*>(editor)) row->SetModelIndex(index);
    }
}

void CContactsTreeItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const {
    editor->setGeometry(option.rect);
    setEditorData(editor, index);
}

#include "Windows/DialingWindow/ConfirmationBox.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

namespace {
// The widget an object lives in: itself, or its nearest widget ancestor.
QWidget* ConfirmationWidgetOf(QObject* object) {
    for (; object; object = object->parent())
        if (object->isWidgetType()) return static_cast<QWidget*>(object);
    return nullptr;
}
}  // namespace

void ShowConfirmationBox(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                         bool withCancel, std::function<void()> onConfirm) {
    ShowConfirmationBoxEx(parent, title, text, confirmText, QCoreApplication::translate("ConfirmationBox", "Cancel"),
                          withCancel, std::move(onConfirm));
}

void ShowConfirmationBoxEx(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                           const QString& cancelText, bool withCancel, std::function<void()> onConfirm) {
    if (!parent) return;
    // The parent is the context: destroyed before the timer fires, nothing is shown.
    QTimer::singleShot(0, parent, [parent, title, text, confirmText, cancelText, withCancel, onConfirm] {
        QWidget* widget = ConfirmationWidgetOf(parent);
        if (!widget) return;
        QWidget* cover = CreateCoverWidget(widget->window());
        auto* box = new QtMessageBox(QPixmap(), title, text, cover);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        if (withCancel) box->p_CreateButton(cancelText, QtMessageBox::kRoleCancel);
        QPushButton* confirm = box->p_CreateButton(confirmText, QtMessageBox::kRoleConfirm);
        QObject::connect(box, &QtMessageBox::buttonClicked, box, [confirm, onConfirm](QAbstractButton* clicked) {
            if (clicked == confirm && onConfirm) onConfirm();
        });
        QPointer<QWidget> coverGuard(cover);
        QObject::connect(box, &QDialog::finished, cover, [coverGuard] {
            if (coverGuard) coverGuard->deleteLater();
        });
        QObject::connect(parent, &QObject::destroyed, box, &QWidget::close);
        box->open();
    });
}

void ShowQtMessageBoxAsync(QWidget* parent, const QString& title, const QString& text, const QString& okText,
                           bool withCancel, std::function<void()> onOk) {
    ShowConfirmationBox(parent, title, text, okText, withCancel, std::move(onOk));
}

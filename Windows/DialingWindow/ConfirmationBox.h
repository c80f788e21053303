#pragma once
// The shared non-blocking confirmation of consequential actions: a box over the asking
// window, which is darkened while the box is open; the callback runs only from the confirm
// button. Returns at once; the box is built on the next pass of the parent's event loop.
// Qt thread only.
#include <QString>
#include <functional>

class QObject;
class QWidget;

void ShowConfirmationBox(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                         bool withCancel, std::function<void()> onConfirm);
void ShowConfirmationBoxEx(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                           const QString& cancelText, bool withCancel, std::function<void()> onConfirm);

// The meeting controls' message box: over the parent's window, a "Cancel" button when
// withCancel, and OK; onOk runs only from OK. The box closes when the parent is destroyed.
void ShowQtMessageBoxAsync(QWidget* parent, const QString& title, const QString& text, const QString& okText,
                           bool withCancel, std::function<void()> onOk);

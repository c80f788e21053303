#pragma once
// The shared non-blocking confirmation of consequential actions: a box over the asking
// window, which is darkened while the box is open; the callback runs only from the confirm
// button. Returns at once; the box is built on the next pass of the parent's event loop.
// Qt thread only.
#include <QString>
#include <functional>

class QObject;

void ShowConfirmationBox(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                         bool withCancel, std::function<void()> onConfirm);
void ShowConfirmationBoxEx(QObject* parent, const QString& title, const QString& text, const QString& confirmText,
                           const QString& cancelText, bool withCancel, std::function<void()> onConfirm);

#include "Windows/QtGUI/QtMessageBox.h"

#include <QAbstractButton>
#include <QList>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/QtGUI.h"

using namespace QtMessageBoxFlags;

QtMessageBoxStyle QtMessageBoxStyleFromFlags(unsigned flags) {
    QtMessageBoxStyle style;
    const bool okCancel = (flags & kOkCancel) && !(flags & kRetryCancel);
    const int sets = (okCancel ? 1 : 0) + ((flags & kRetryCancel) ? 1 : 0) + ((flags & kYesNo) ? 1 : 0) +
                     ((flags & kYesNoCancel) ? 1 : 0);
    if (sets > 1) return style;
    QList<QMessageBox::StandardButton> order;
    if (okCancel)
        order = {QMessageBox::Ok, QMessageBox::Cancel};
    else if (flags & kRetryCancel)
        order = {QMessageBox::Retry, QMessageBox::Cancel};
    else if (flags & kYesNo)
        order = {QMessageBox::Yes, QMessageBox::No};
    else if (flags & kYesNoCancel)
        order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    else
        order = {QMessageBox::Ok};
    style.valid = true;
    for (QMessageBox::StandardButton b : order) style.buttons |= b;
    int defaultIndex = 0;
    if (flags & kDefaultButton4)
        defaultIndex = 3;
    else if (flags & kDefaultButton2)
        defaultIndex = 1;
    // A default beyond the box's buttons falls back to the first, as native boxes do.
    style.defaultButton = order.value(defaultIndex, order.front());
    if (flags & kIconError)
        style.icon = QMessageBox::Critical;
    else if (flags & kIconWarning)
        style.icon = QMessageBox::Warning;
    else if (flags & kIconInformation)
        style.icon = QMessageBox::Information;
    style.rightToLeft = (flags & kRightToLeft) != 0;
    style.rightAligned = (flags & kRightAligned) != 0;
    style.applicationModal = (flags & kSystemModal) != 0;
    style.foreground = (flags & kForeground) != 0;
    return style;
}

int MessageBoxAnswerFromButton(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok: return zplat::kAnswerOk;
        case QMessageBox::Cancel: return zplat::kAnswerCancel;
        case QMessageBox::Abort: return zplat::kAnswerAbort;
        case QMessageBox::Retry: return zplat::kAnswerRetry;
        case QMessageBox::Ignore: return zplat::kAnswerIgnore;
        case QMessageBox::Yes: return zplat::kAnswerYes;
        case QMessageBox::No: return zplat::kAnswerNo;
        default: return zplat::kAnswerNone;
    }
}

int PresentMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption) {
    QtMessageBoxStyle style = QtMessageBoxStyleFromFlags(flags);
    if (!style.valid) {
        zumiLog((ZumiFormat("Message box not shown: flags 0x%1% ask for no known button set") %
                 QString::number(flags, 16).toStdString())
                    .str(),
                0);
        return zplat::kAnswerNone;
    }
    if (RightToLeftLayout.load()) style.rightToLeft = style.rightAligned = true;
    int answer = zplat::kAnswerNone;
    const bool shown = QtGUIThread::SendEvent([&] {
        QMessageBox box(style.icon, QString::fromStdString(caption), QString::fromStdString(text), style.buttons);
        box.setDefaultButton(style.defaultButton);
        if (style.rightToLeft) box.setLayoutDirection(Qt::RightToLeft);
        if (style.applicationModal) box.setWindowModality(Qt::ApplicationModal);
        if (style.foreground) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        const QMessageBox::StandardButton pressed = clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
        if (pressed != QMessageBox::NoButton)
            answer = MessageBoxAnswerFromButton(pressed);
        else if (style.buttons.testFlag(QMessageBox::Cancel))
            answer = zplat::kAnswerCancel;  // closed without a button
    });
    if (!shown) zumiLog("Message box not shown: the Qt thread is not running", 0);
    return answer;
}

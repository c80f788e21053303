/*
 * Shows a count of waiting messages on a flat button over a background that alternates between two
 * oranges. The timer behind the colour change runs from showEvent to hideEvent, so visibility
 * alone controls the blinking. A click hides the bar, which also stops the timer, and then emits
 * OnBtnAcknowledge.
 */
#include "Windows/Chat/chat_widget/PriorityMessageAlertBar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>

#include "Tools/Text/ZumiFormat.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace {
// The client's own language tables translate the pane's texts (Qt's translator holds none).
QString PriorityBarText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }
}  // namespace

PriorityMessageAlertBar::PriorityMessageAlertBar(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("PriorityMessageAlertBar");
    resize(400, 28);
    setWindowTitle(QCoreApplication::translate("PriorityMessageAlertBar", "Form"));
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(9, 0, 4, 0);
    btnAcknowledge = new QPushButton(this);
    btnAcknowledge->setObjectName("btnAcknowledge");
    btnAcknowledge->setStyleSheet(
        "QPushButton\n{\n\tborder:none;\n\tmargin:0px;\n \tpadding:6px;\n\tbackground-image:none;\n\tbackground-color:"
        "transparent;;\n}\n\nQPushButton:hover\n{\n\tbackground-color:#AAC7C7C7;\n}\n\nQPushButton:pressed\n{\n}");
    btnAcknowledge->setIconSize(QSize(14, 14));
    horizontalLayout->addWidget(btnAcknowledge);

    // p_Blink colours the bar through its style sheet, which a QWidget subclass paints only with
    // this attribute. The button's own transparent background lets the colour through.
    setAttribute(Qt::WA_StyledBackground);
    connect(btnAcknowledge, &QPushButton::clicked, this, &PriorityMessageAlertBar::p_BtnAcknowledge);
    connect(&blinkTimer, &QTimer::timeout, this, &PriorityMessageAlertBar::p_Blink);
    blinkTimer.setInterval(700);
}

PriorityMessageAlertBar::~PriorityMessageAlertBar() = default;

void PriorityMessageAlertBar::SetMessageCount(int count) {
    // Only 1 takes the singular; 0 takes the plural. The number is filled in after translation, so
    // a translated sentence can place %1% where its grammar needs it.
    const QString text =
        count == 1 ? PriorityBarText("You have %1% new priority message. Click here to acknowledge.",
                        "[Priority message] alert message singular")
                   : PriorityBarText("You have %1% new priority messages. Click here to acknowledge.",
                        "[Priority message] alert message plural");
    btnAcknowledge->setText(QString::fromStdString((ZumiFormat(text.toStdString()) % count).str()));
}

void PriorityMessageAlertBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    blinkTimer.start();
}

void PriorityMessageAlertBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Keeps a hidden bar from being restyled every 700 ms.
    blinkTimer.stop();
}

void PriorityMessageAlertBar::p_BtnAcknowledge() {
    // Hiding comes before the signal, so a directly connected slot that shows the bar again is not
    // overruled.
    hide();
    emit OnBtnAcknowledge();
}

void PriorityMessageAlertBar::p_Blink() {
    // Flips between 1 and -1. Starting from 1, the first tick gives -1 and #F97800, the next 1 and
    // #FF8D00.
    blinkState = -blinkState;
    setStyleSheet(QString("background-color:") + (blinkState == 1 ? "#FF8D00" : "#F97800"));
    ensurePolished();
}

/*
 * Assembles a frameless window by hand: a title strip with a close button above a panel with the
 * message and OK. Both buttons go through close(), so closeEvent is the one place where listeners
 * are told and the object is scheduled for deletion. Create it with new, and don't use it or its
 * public child pointers once control has returned to the event loop after closing.
 */
#include "Windows/address_book/ReminderWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Tools/Localization/CLocalizedStringManager.h"

ReminderWindow::ReminderWindow() {
    setObjectName("ReminderWindow");
    resize(340, 166);
    setWindowTitle("Zumi");
    setStyleSheet("*\n{\n\tfont-family:Arial, \"Microsoft YaHei\";\n}\n");
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setAttribute(Qt::WA_StyledBackground);
    // The #centralwidget selector limits the border to this widget; without it, the child widgets
    // would inherit the rule and draw borders too.
    central->setStyleSheet("#centralwidget\n{\n\tbackground-color: #FFF;\n\tborder:1px solid #B2B2B2;\n}");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QWidget(central);
    title->setObjectName("panelTabBackground");
    title->setAttribute(Qt::WA_StyledBackground);
    title->setFixedHeight(29);
    title->setStyleSheet("#panelTabBackground\n{\n\tbackground:#C0C0C0;\n}");
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(10, 0, 1, 0);
    auto* labTitle = new QLabel("Zumi", title);
    labTitle->setObjectName("labTitle");
    labTitle->setFont(QFont("Arial", 9));
    btnClose = new QPushButton(title);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(25, 25);
    btnClose->setStyleSheet("QPushButton{border:none;margin:0;padding:0;background:transparent;"
                            "border-image:url(:/images/images/buttons/close-normal.svg);}"
                            "QPushButton:hover{border-image:url(:/images/images/buttons/close-pressed.svg);"
                            "background:#D8D8D8;}"
                            "QPushButton:pressed{border-image:url(:/images/images/buttons/close-pressed.svg);}");
    titleLayout->addWidget(labTitle);
    titleLayout->addStretch();
    titleLayout->addWidget(btnClose);
    auto* info = new QWidget(central);
    info->setObjectName("panelInfo");
    auto* infoLayout = new QVBoxLayout(info);
    // Placeholder text, shown until a caller sets its own through the public labMessage.
    labMessage = new QLabel("message", info);
    labMessage->setObjectName("labMessage");
    // Reminders name users: their text is shown as text.
    labMessage->setTextFormat(Qt::PlainText);
    labMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labMessage->setWordWrap(true);
    // The caption is looked up once, so a language change doesn't reach a window already built.
    btnOK = new QPushButton(QString::fromStdString(::tr("OK", "")), info);
    btnOK->setObjectName("btnOK");
    btnOK->setStyleSheet("QPushButton{border:none;background:#73A328;color:white;padding:5 15 5 15;font-weight:bold;}"
                         "QPushButton:hover{background:#89C62C;} QPushButton:disabled{background:#C6C6C6;}");
    // Stretch 1 gives the label the spare height and keeps the OK row at the bottom.
    infoLayout->addWidget(labMessage, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    infoLayout->addLayout(buttons);
    layout->addWidget(title);
    layout->addWidget(info, 1);
    setCentralWidget(central);
    // Showing the notice doesn't take keyboard focus from the window the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // This call replaces the whole flag set and hides a window that is already visible, so it
    // belongs here, before the first show.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnOK, &QPushButton::clicked, this, &QWidget::close);
}

// Slots connected directly to OnClose run while the window and its labels still exist.
// deleteLater, unlike delete, lets this handler and the button click that led here finish first.
void ReminderWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    deleteLater();
}

// Presses on the labels and panels bubble up to here because those widgets ignore them. The
// buttons accept theirs, so clicking one doesn't start a move. windowHandle() is null until the
// native window exists.
void ReminderWindow::mousePressEvent(QMouseEvent* event) {
    // Frameless: a press anywhere lets the window manager move it.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QMainWindow::mousePressEvent(event);
}

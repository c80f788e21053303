/*
 * Builds the frameless About window in code and keeps at most one open through a global pointer.
 * aboutCreateWindow posts its work to the Qt thread, which either creates and centres the window
 * or reuses the open one, then brings it to the front. The notices start hidden, and their button
 * toggles the panel and then refits the window. Closing emits OnClose, which clears the global
 * pointer at once, while the object itself is deleted later by the event loop.
 */
#include "Windows/main/AboutWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/QtGUI/QtText.h"

namespace {

using zumiqt::Q;

// The operator's contact line.
constexpr const char* kOperatorWebSite = "zumi.example";
constexpr const char* kSupportEmail = "support@zumi.example";

// The # selectors match object names, so a name changed in the constructor without changing it
// here silently loses its styling. The darkBlue rule reads the dynamic property "theme"; with
// other values the white background stays.
constexpr const char* kStyle = R"(
* { font-family: Arial, "Microsoft YaHei"; font-size: 9pt; }
QScrollBar:vertical { width: 10px; background: transparent; }
QScrollBar::handle:vertical { background: #8C8C8C; }
QScrollBar::handle:vertical:hover { background: #969696; border: 1px solid #A4A4A4; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }
#centralwidget { background: white; border: 1px solid #B2B2B2; }
#centralwidget[theme="darkBlue"] { background: #202020; }
#panelTabBackground { background: #C0C0C0; }
#btnClose { border-image: url(:/images/images/buttons/close-normal.svg); }
#btnClose:hover { border-image: url(:/images/images/buttons/close-pressed.svg); background: #D8D8D8; }
#btnClose:pressed { border-image: url(:/images/images/buttons/close-pressed.svg); }
#btnAcknowledgement { border: none; background: transparent; color: #10547F; text-decoration: underline;
                      padding-top: 5px; padding-bottom: 5px; }
#btnAcknowledgement:hover { color: #136599; }
#txtAcknowledgements { background: white; border: 1px solid #B2B2B2; }
)";

// The components this build links, each with the notice its licence asks to be shown.
constexpr const char* kNotices[] = {
    "Qt 6 - Copyright (C) The Qt Company Ltd. and other contributors. Licensed under the GNU LGPL version 3.",
    "gloox - Copyright (c) 2004-2019 by Jakob Schröter. Licensed under the GNU GPL version 3.",
    "Boost - Distributed under the Boost Software License, Version 1.0.",
    "SQLCipher - Copyright (c) 2008-2020 Zetetic LLC. BSD-style licence.",
    "SQLiteC++ - Copyright (c) 2012-2023 Sébastien Rombauts. MIT licence.",
    "libcurl - Copyright (c) 1996-2023 Daniel Stenberg and many contributors. curl licence.",
    "JsonCpp - Copyright (c) 2007-2010 Baptiste Lepilleur and The JsonCpp Authors. MIT licence.",
    "C++ REST SDK - Copyright (c) Microsoft Corporation. MIT licence.",
    "Crypto++ - Copyright (c) 1995-2019 by Wei Dai and contributors. Boost Software License 1.0.",
    "Enchant - Copyright (C) 2003-2023 Dom Lachowicz and contributors. GNU LGPL version 2.1 or later.",
    "OpenSSL - Copyright (c) 1998-2023 The OpenSSL Project Authors. Apache License 2.0.",
    "Protocol Buffers - Copyright 2008 Google Inc. BSD three-clause licence.",
    "OpenCV - Copyright (C) 2000-2022 Intel Corporation, OpenCV Foundation and contributors. Apache License 2.0.",
    "zlib - Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib licence.",
    "libyuv - Copyright 2011 The LibYuv Project Authors. BSD three-clause licence.",
};

// Adjacent literals join into one string. Line breaks stand only between paragraphs and list
// items, and the text box wraps the rest to its width.
constexpr const char* kBsdLicence =
    "Redistribution and use in source and binary forms, with or without modification, are permitted provided "
    "that the following conditions are met:\r\n"
    "  * Redistributions of source code must retain the above copyright notice, this list of conditions and the "
    "following disclaimer.\r\n"
    "  * Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the "
    "following disclaimer in the documentation and/or other materials provided with the distribution.\r\n"
    "  * Neither the name of the copyright holders nor the names of its contributors may be used to endorse or "
    "promote products derived from this software without specific prior written permission.\r\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR IMPLIED "
    "WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A "
    "PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY "
    "DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, "
    "PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER "
    "CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR "
    "OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH "
    "DAMAGE.";

// Read and written on the Qt thread only, so it needs no lock. As a QPointer it also turns null
// when the window is destroyed without having been closed.
QPointer<AboutWindow> gAboutWindow;

// The parent owns the label, so callers need not delete it.
QLabel* Label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

QString AboutWindow::AcknowledgementsText() {
    // The leading :: picks the program's own translation function; inside a QObject class a plain
    // tr would resolve to the static member QObject::tr.
    std::string text = ::tr("Zumi uses open source and third party software from:", "") + "\r\n\r\n";
    for (const char* notice : kNotices) text += std::string(notice) + "\r\n";
    text += "\r\n";
    text += kBsdLicence;
    return Q(text);
}

// Widgets are built first, then theme, flags and size are set, and the texts come last. Children
// are owned by their parents, so deleting the window frees them all.
AboutWindow::AboutWindow() {
    setObjectName("AboutWindow");
    resize(450, 407);
    setMinimumWidth(450);
    setStyleSheet(kStyle);

    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(centralwidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Takes the place of the system's title bar, which the frameless flag removes, and so carries
    // its own title and close button.
    auto* titleBar = new QWidget(centralwidget);
    titleBar->setObjectName("panelTabBackground");
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(29);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(10, 0, 1, 0);
    labTitle = Label(titleBar, "labTitle");
    titleRow->addWidget(labTitle);
    titleRow->addStretch();
    btnClose = new QPushButton(titleBar);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(25, 25);
    titleRow->addWidget(btnClose);
    column->addWidget(titleBar);

    auto* panelInfo = new QWidget(centralwidget);
    panelInfo->setObjectName("panelInfo");
    panelInfo->setMaximumHeight(120);
    auto* infoRow = new QHBoxLayout(panelInfo);
    infoRow->setContentsMargins(10, 10, 10, 10);
    auto* panelVersion = new QWidget(panelInfo);
    panelVersion->setObjectName("panelVersion");
    panelVersion->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* versionRow = new QHBoxLayout(panelVersion);
    versionRow->setContentsMargins(5, 0, 0, 0);
    labVersion = Label(panelVersion, "labVersion");
    labVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(labVersion);
    versionRow->addStretch();
    infoRow->addWidget(panelVersion);
    auto* logo = Label(panelInfo, "imgZumi");
    logo->setPixmap(QIcon(":/images/images/logo.svg").pixmap(96, 96));
    infoRow->addWidget(logo);
    column->addWidget(panelInfo);

    auto* panelContacts = new QWidget(centralwidget);
    panelContacts->setObjectName("panelContacts");
    panelContacts->setMaximumHeight(35);
    auto* contactsRow = new QHBoxLayout(panelContacts);
    contactsRow->setContentsMargins(15, 0, 15, 10);
    labContacts = Label(panelContacts, "labContacts");
    labContacts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contactsRow->addWidget(labContacts);
    contactsRow->addStretch();
    btnAcknowledgement = new QPushButton(panelContacts);
    btnAcknowledgement->setObjectName("btnAcknowledgement");
    btnAcknowledgement->setCursor(Qt::PointingHandCursor);
    contactsRow->addWidget(btnAcknowledgement);
    column->addWidget(panelContacts);

    panelAcknowledgements = new QWidget(centralwidget);
    panelAcknowledgements->setObjectName("panelAcknowledgements");
    panelAcknowledgements->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* ackColumn = new QVBoxLayout(panelAcknowledgements);
    ackColumn->setContentsMargins(9, 0, 9, 0);
    txtAcknowledgements = new QPlainTextEdit(panelAcknowledgements);
    txtAcknowledgements->setObjectName("txtAcknowledgements");
    txtAcknowledgements->setMinimumHeight(200);
    // Long notices wrap at the box's width, so no sideways scrolling is needed.
    txtAcknowledgements->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtAcknowledgements->setUndoRedoEnabled(false);
    txtAcknowledgements->setReadOnly(true);
    ackColumn->addWidget(txtAcknowledgements);
    ackColumn->addSpacing(5);
    column->addWidget(panelAcknowledgements);
    setCentralWidget(centralwidget);

    // A style sheet rule that tests a property is not evaluated again when the property changes.
    // Removing and reapplying the style makes the theme rule take effect.
    centralwidget->setProperty("theme", Q(UIThemeName()));
    centralwidget->style()->unpolish(centralwidget);
    centralwidget->style()->polish(centralwidget);

    // Showing the window does not take the focus by itself; aboutCreateWindow asks for activation
    // explicitly afterwards.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    // Hidden before the size is computed, because a layout leaves hidden widgets out of its size
    // hint. The window would otherwise open with room for the notices.
    panelAcknowledgements->hide();
    // Takes the larger value in each direction: a hint of 300 x 180 gives 450 x 180. The 0 leaves
    // the height to the hint.
    resize(sizeHint().expandedTo(QSize(450, 0)));

    connect(btnAcknowledgement, &QPushButton::clicked, this, &AboutWindow::p_OnBtnAcknowledgements);
    // Goes through close() so that the button takes the same path as a close request from the
    // system and ends in closeEvent.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    labVersion->setText(Q((ZumiFormat(::tr("Version %1%", "application version prefix")) % GetAppVersionText()).str()));
    const std::string app = QCoreApplication::applicationName().toStdString();
    // The name is inserted into the translated text, so a translation can place it where its
    // grammar wants it. With the name Zumi the untranslated title reads "About Zumi".
    const QString title = Q((ZumiFormat(::tr("About %1%", "title of About Window. %1% refers to app's name")) % app).str());
    setWindowTitle(title);
    labTitle->setText(title);
    btnAcknowledgement->setText(Q(::tr("Acknowledgement", "")));
    labContacts->setText(Q((ZumiFormat(::tr("Web: %1% | Email: %2%",
                                          "Contact information, %1% is a webpage and %2% is an email")) %
                            kOperatorWebSite % kSupportEmail)
                               .str()));

    txtAcknowledgements->appendPlainText(AcknowledgementsText());
    InstallAVSetupShortcut(this);
}

void AboutWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Emitted before the deletion is scheduled. The listener clears the global pointer straight
    // away, so a request arriving between close and deletion creates a fresh window instead of
    // raising the one that is going away.
    emit OnClose();
    // Deferred because the window is still inside its own event handler; an immediate delete would
    // destroy it under the running call.
    deleteLater();
}

// Starts a move of the whole window from a press that no child widget has consumed. When there is
// no native window yet, or the platform refuses the move, the press gets the normal handling.
void AboutWindow::mousePressEvent(QMouseEvent* event) {
    // Frameless: the window manager moves it when asked to.
    if (QWindow* native = windowHandle(); native && native->startSystemMove()) {
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void AboutWindow::p_OnBtnAcknowledgements() {
    // isHidden tells the panel's own state, whereas isVisible would also be false whenever the
    // window around it is not shown.
    const bool show = panelAcknowledgements->isHidden();
    panelAcknowledgements->setVisible(show);
    // Waits for the next turn of the event loop, so the layout can take in the panel's new
    // visibility before the window is fitted to it. Bound to this window, the call is dropped if
    // the window is deleted first.
    QTimer::singleShot(0, this, &AboutWindow::p_AdjustSize);
    // Opens the notices at their first line, wherever they were scrolled to before.
    if (show) txtAcknowledgements->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
}

// Works both ways: the window grows when the panel opens and shrinks back when it closes, but not
// below the minimum width of 450.
void AboutWindow::p_AdjustSize() { adjustSize(); }

AboutWindow* OpenAboutWindow() { return gAboutWindow.data(); }

// Returns true as soon as the work is posted, so the window may not exist yet when the caller
// continues. Two quick calls still give one window: the second posted task finds the pointer set
// by the first.
bool aboutCreateWindow() {
    QtGUIThread::PostEvent([] {
        if (!gAboutWindow) {
            auto* window = new AboutWindow();
            // Centres on the area free of task bars. A 450 x 200 window in a 1920 x 1040 area at
            // the origin lands at 735, 420. Without a primary screen the system's placement
            // stands.
            if (QScreen* screen = QGuiApplication::primaryScreen())
                window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                        screen->availableGeometry()));
            QObject::connect(window, &AboutWindow::OnClose, [] { gAboutWindow = nullptr; });
            gAboutWindow = window;
            window->show();
        }
        // Reached for a new window as well as for one already open.
        gAboutWindow->activateWindow();
        gAboutWindow->raise();
    });
    return true;
}

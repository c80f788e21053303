#include "Windows/QtGUI/ZumiMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyleOptionTitleBar>
#include <QVBoxLayout>
#include <QWindow>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/FlowLayout.h"

namespace {
const char kDialogStyle[] =
    "QDialog { border: 1px solid #DDD; background: white; }\n"
    "QDialog[theme=\"darkBlue\"] { background: #202020; }\n"
    "QPushButton { background-color: transparent; margin: 1px; padding: 6px; padding-left: 12px; "
    "padding-right: 12px; border: 1px solid #CCC; border-radius: 5px; }\n"
    "QPushButton:hover { border: 1px solid #CCC; background: #DDD; margin: none; }\n"
    "QPushButton#cancelBtn { border: none; }";

QString Tr(const char* text) { return QCoreApplication::translate("MessageBox", text); }
}  // namespace

void MessageBoxForm::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("MessageBox");
    dialog->resize(450, 107);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(dialog->sizePolicy().hasHeightForWidth());
    dialog->setSizePolicy(policy);
    dialog->setMinimumSize(425, 0);
    dialog->setMaximumSize(802, 16777215);
    dialog->setStyleSheet(kDialogStyle);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    verticalLayout->setContentsMargins(25, 14, 25, -1);

    widget = new QWidget(dialog);
    widget->setObjectName("widget");
    widget->setStyleSheet("QWidget { background: transparent; }");
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, -1, 0, 9);

    labIcon = new QLabel(widget);
    labIcon->setObjectName("labIcon");
    labIcon->setMaximumSize(30, 30);
    labIcon->setStyleSheet("QLabel { background: transparent; }");
    horizontalLayout->addWidget(labIcon);

    labTitle = new QLabel(widget);
    labTitle->setObjectName("labTitle");
    labTitle->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    QFont font;
    font.setPointSize(11);
    font.setBold(true);
    labTitle->setFont(font);
    labTitle->setStyleSheet("#labTitle { font-size: 11pt; background: transparent; }");
    labTitle->setWordWrap(true);
    horizontalLayout->addWidget(labTitle);
    verticalLayout->addWidget(widget);

    labDescription = new QLabel(dialog);
    labDescription->setObjectName("labDescription");
    labDescription->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    labDescription->setStyleSheet("QLabel { background: transparent; }");
    labDescription->setWordWrap(true);
    verticalLayout->addWidget(labDescription);

    verticalSpacer = new QSpacerItem(325, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout->addItem(verticalSpacer);

    dialog->setWindowTitle(Tr("Dialog"));
    labTitle->setText(Tr("title"));
    labDescription->setText(Tr("Description"));
    QMetaObject::connectSlotsByName(dialog);
}

QtMessageBox::QtMessageBox(const QPixmap& icon, const QString& title, const QString& description, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_ui(std::make_unique<MessageBoxForm>()) {
    m_ui->setupUi(this);
    setProperty("theme", UiThemeName());

    m_buttonRow = new FlowLayout(0, 3);
    m_buttonRow->m_fromRight = layoutDirection() == Qt::LeftToRight ? 1 : 0;
    m_ui->verticalLayout->addLayout(m_buttonRow);
    m_ui->verticalLayout->activate();
    m_ui->verticalLayout->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Minimum));

    setWindowTitle(title);
    m_ui->labTitle->setText(title);
    m_ui->labDescription->setText(description);
    m_ui->labIcon->setVisible(icon.width() > 0);
    m_ui->labIcon->setPixmap(icon);

    resize(sizeHint());
    if (layoutDirection() == Qt::RightToLeft) {
        m_ui->labTitle->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        m_ui->labDescription->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    }
}

QtMessageBox::~QtMessageBox() = default;

QPushButton* QtMessageBox::p_CreateButton(const QString& text, int role) {
    auto* button = new QPushButton(text, this);
    m_buttonRoles[button] = role;
    m_buttonRow->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button] { p_OnButtonClicked(button); });
    button->setMinimumWidth(70);
    if (role == kRoleCancel)
        button->setObjectName("cancelBtn");
    else if (role == kRoleConfirm)
        button->setStyleSheet("color:#FF5454;");
    button->ensurePolished();
    return button;
}

void QtMessageBox::SetEnterButton(QPushButton* button) {
    if (m_buttonRoles.count(button)) m_enterButton = button;
}

int QtMessageBox::exec() {
    adjustSize();
    return QDialog::exec();
}

void QtMessageBox::p_OnButtonClicked(QPushButton* button) {
    m_clickedButton = button;
    emit buttonClicked(button);
    const auto it = m_buttonRoles.find(button);
    if (it != m_buttonRoles.end() && (it->second == kRoleConfirm || it->second == kRoleCancel)) close();
}

void QtMessageBox::keyPressEvent(QKeyEvent* event) {
    QDialog::keyPressEvent(event);
    // Only the keypad Enter; Return keeps QDialog's own default-button handling.
    if (event->key() == Qt::Key_Enter && m_enterButton) emit m_enterButton->clicked(false);
}

void QtMessageBox::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    m_dragging = true;
    m_pressPosition = event->position().toPoint();
}

void QtMessageBox::mouseMoveEvent(QMouseEvent* event) {
    QDialog::mouseMoveEvent(event);
    if (!m_dragging) return;
    if ((event->position().toPoint() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // The window system runs the move from here on and owns the pointer.
        m_dragging = false;
        p_BeginSystemMove();
    }
}

void QtMessageBox::mouseReleaseEvent(QMouseEvent* event) {
    QDialog::mouseReleaseEvent(event);
    m_dragging = false;
}

bool QtMessageBox::p_BeginSystemMove() {
    QWindow* handle = windowHandle();
    return handle && handle->startSystemMove();
}

QRect QtFramelessMessageBox::TitleTextRect(int titleBarHeight) const {
    QRect rect;
    rect.setLeft(layoutDirection() == Qt::LeftToRight ? 30 : -30);
    rect.setTop(10);
    rect.setWidth(width());
    rect.setBottom(titleBarHeight + 9);
    return rect;
}

void QtFramelessMessageBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyle* boxStyle = style();
    QStyleOptionTitleBar option;
    option.initFrom(this);
    const int h = boxStyle->pixelMetric(QStyle::PM_TitleBarHeight, &option, this);
    const QRect textRect = TitleTextRect(h);
    const QString title = fontMetrics().elidedText(windowTitle(), Qt::ElideRight, textRect.width());

    boxStyle->drawComplexControl(QStyle::CC_TitleBar, &option, &painter, this);
    QFont titleFont = painter.font();
    titleFont.setBold(true);
    titleFont.setPointSize(11);
    painter.setFont(titleFont);
    boxStyle->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, palette(), true, title,
                           QPalette::Text);

    const bool ltr = layoutDirection() == Qt::LeftToRight;
    setContentsMargins(ltr ? 0 : 10, h, ltr ? 10 : 0, 0);
    QStyleOption frame;
    frame.initFrom(this);
    frame.rect.moveTopLeft(QPoint(ltr ? 0 : 10, h));
    boxStyle->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

// --- the program's flag-word box -------------------------------------------------------

namespace {
// Button styles of the platform box, combined numerically as the flag word's callers expect.
enum ButtonStyle { kStyleOk = 0, kStyleOkCancel = 1, kStyleAbortRetryIgnore = 2, kStyleYesNoCancel = 3,
                   kStyleYesNo = 4, kStyleRetryCancel = 5 };

int ButtonStyleFor(unsigned flags) {
    int style = 0;
    if ((flags & zmsgbox::kOkCancel) && !(flags & zmsgbox::kRetryCancel)) style += kStyleOkCancel;
    if (flags & zmsgbox::kRetryCancel) style += kStyleRetryCancel;
    if (flags & zmsgbox::kYesNo) style += kStyleYesNo;
    if (flags & zmsgbox::kYesNoCancel) style += kStyleYesNoCancel;
    return style;
}

QMessageBox::Icon IconFor(unsigned flags) {
    unsigned nibble = 0;
    if (flags & zmsgbox::kIconError) nibble |= 0x10;
    if (flags & zmsgbox::kIconWarning) nibble |= 0x30;
    if (flags & zmsgbox::kIconInformation) nibble |= 0x40;
    switch (nibble) {
        case 0x10: return QMessageBox::Critical;
        case 0x20: return QMessageBox::Question;
        case 0x30: return QMessageBox::Warning;
        case 0x40: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}
}  // namespace

std::unique_ptr<QMessageBox> BuildFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption,
                                                 QWidget* parent) {
    using B = QMessageBox::StandardButton;
    std::vector<B> buttons;
    switch (ButtonStyleFor(flags)) {
        case kStyleOk: buttons = {B::Ok}; break;
        case kStyleOkCancel: buttons = {B::Ok, B::Cancel}; break;
        case kStyleAbortRetryIgnore: buttons = {B::Abort, B::Retry, B::Ignore}; break;
        case kStyleYesNoCancel: buttons = {B::Yes, B::No, B::Cancel}; break;
        case kStyleYesNo: buttons = {B::Yes, B::No}; break;
        case kStyleRetryCancel: buttons = {B::Retry, B::Cancel}; break;
        default:
            zumiLog("MessageBox: flag word " + std::to_string(flags) + " names no button set", 0);
            return nullptr;
    }
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(IconFor(flags));
    box->setWindowTitle(QString::fromStdString(caption));
    box->setText(QString::fromStdString(text));
    for (B b : buttons) box->addButton(b);

    size_t defaultIndex = 0;
    unsigned defaultBits = 0;
    if (flags & zmsgbox::kDefaultButton2) defaultBits |= 0x100;
    if (flags & zmsgbox::kDefaultButton4) defaultBits |= 0x300;
    defaultIndex = defaultBits >> 8;
    // A default beyond the last button falls back to the first, as the platform box does.
    if (defaultIndex >= buttons.size()) defaultIndex = 0;
    box->setDefaultButton(buttons[defaultIndex]);

    if (flags & zmsgbox::kSystemModal) box->setWindowModality(Qt::ApplicationModal);
    if (flags & zmsgbox::kRightToLeft) box->setLayoutDirection(Qt::RightToLeft);
    if (flags & zmsgbox::kRightAligned) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) label->setAlignment(Qt::AlignRight);
    }
    return box;
}

int MessageBoxAnswerFor(QMessageBox::StandardButton button) {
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

int ShowFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption, QWidget* parent) {
    if (!IsQtGuiThread()) {
        ZUMI_ASSERT_MSG(false, "ShowFlagMessageBox called off the Qt thread");
        return zplat::kAnswerNone;
    }
    std::unique_ptr<QMessageBox> box = BuildFlagMessageBox(flags, text, caption, parent);
    if (!box) return zplat::kAnswerNone;
    if (flags & zmsgbox::kSetForeground) {
        box->show();
        box->raise();
        box->activateWindow();
    }
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return zplat::kAnswerNone;
    return MessageBoxAnswerFor(box->standardButton(clicked));
}

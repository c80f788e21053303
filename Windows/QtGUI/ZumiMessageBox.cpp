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
#include <QTimer>
#include <QStyleOptionTitleBar>
#include <QVBoxLayout>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <mutex>
#include <vector>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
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
    setProperty("theme", QString::fromStdString(UIThemeName()));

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
std::mutex g_hookLock;
FlagMessageBoxHook g_hook;
// The flag-word boxes on the screen now (Qt thread only): the program's end closes them.
std::vector<QPointer<QMessageBox>> g_openBoxes;

QMessageBox::Icon IconFor(unsigned style) {
    switch (style & zplat::kStyleIconMask) {
        case zplat::kStyleIconError: return QMessageBox::Critical;
        case zplat::kStyleIconWarning: return QMessageBox::Warning;
        case zplat::kStyleIconInformation: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;  // none, or icon bits that name no icon together
    }
}

// Each answer code with its standard button, for both directions.
struct AnswerButton {
    int answer;
    QMessageBox::StandardButton button;
};
constexpr AnswerButton kAnswerButtons[] = {
    {zplat::kAnswerOk, QMessageBox::Ok},       {zplat::kAnswerCancel, QMessageBox::Cancel},
    {zplat::kAnswerAbort, QMessageBox::Abort}, {zplat::kAnswerRetry, QMessageBox::Retry},
    {zplat::kAnswerIgnore, QMessageBox::Ignore}, {zplat::kAnswerYes, QMessageBox::Yes},
    {zplat::kAnswerNo, QMessageBox::No},
};

// A box of its own (no parent window) sits where the welcome window does, centred on the
// primary screen's free area: a start by hand while another client starts shows its box over
// that client's welcome window, not half under it. Placed once the box knows its size.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (parentWidget()) return;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(CenteredRect(frameGeometry().size(), screen->availableGeometry()).topLeft());
        raise();
    }
};

QMessageBox::StandardButton ButtonFor(int answer) {
    for (const AnswerButton& ab : kAnswerButtons)
        if (ab.answer == answer) return ab.button;
    return QMessageBox::NoButton;
}
}  // namespace

std::unique_ptr<QMessageBox> BuildFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption,
                                                 QWidget* parent) {
    // The platform's mapping decides, so the core and the box agree on what a flag word means.
    const unsigned style = zplat::MessageBoxStyleFromFlags(flags);
    const std::vector<int> answers = zplat::MessageBoxButtons(style);
    if (answers.empty()) {
        zumiLog("MessageBox: flag word " + std::to_string(flags) + " names no button set", 0);
        return nullptr;
    }
    auto box = std::make_unique<CentredMessageBox>(parent);
    box->setIcon(IconFor(style));
    box->setWindowTitle(QString::fromStdString(caption));
    // As the platform's own box does, the text is shown as it is: it carries names and words of
    // others (a patient's name, a service's notice) that must never be taken as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    for (int answer : answers) box->addButton(ButtonFor(answer));

    size_t defaultIndex = (style & zplat::kStyleDefaultMask) >> 8;
    // A default beyond the last button falls back to the first, as the platform box does.
    if (defaultIndex >= answers.size()) defaultIndex = 0;
    box->setDefaultButton(ButtonFor(answers[defaultIndex]));

    if (style & zplat::kStyleSystemModal) {
        box->setWindowModality(Qt::ApplicationModal);
        // A system-modal box stays above other programs' windows, as the platform's box does:
        // a window of another client that raises itself does not cover it.
        if (!parent) box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (style & zplat::kStyleRtlReading) box->setLayoutDirection(Qt::RightToLeft);
    if (style & zplat::kStyleRight) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) label->setAlignment(Qt::AlignRight);
    }
    return box;
}

int MessageBoxAnswerFor(QMessageBox::StandardButton button) {
    for (const AnswerButton& ab : kAnswerButtons)
        if (ab.button == button) return ab.answer;
    return zplat::kAnswerNone;
}

void SetFlagMessageBoxHook(FlagMessageBoxHook hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hook = std::move(hook);
}

int ShowFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption, QWidget* parent) {
    if (!IsInQtThread()) {
        ZUMI_ASSERT_MSG(false, "ShowFlagMessageBox called off the Qt thread");
        return zplat::kAnswerNone;
    }
    std::unique_ptr<QMessageBox> box = BuildFlagMessageBox(flags, text, caption, parent);
    if (!box) return zplat::kAnswerNone;
    if (flags & zplat::kBoxForeground) {
        box->show();
        box->raise();
        box->activateWindow();
    }
    FlagMessageBoxHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    // Runs from inside the box's modal loop, once the box is up.
    if (hook) QTimer::singleShot(0, box.get(), [hook, raw = box.get()] { hook(*raw); });
    // A box that only now reaches the Qt thread after the program began to end is not shown;
    // an open one is closed by the end (CloseOpenFlagMessageBoxes).
    if (zplat::MessageBoxesRefused()) return zplat::kAnswerNone;
    g_openBoxes.emplace_back(box.get());
    box->exec();
    std::erase_if(g_openBoxes, [&](const QPointer<QMessageBox>& open) { return !open || open == box.get(); });
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return zplat::kAnswerNone;
    return MessageBoxAnswerFor(box->standardButton(clicked));
}

void CloseOpenFlagMessageBoxes() {
    QtGUIThread::PostEvent([] {
        for (const QPointer<QMessageBox>& box : g_openBoxes)
            if (box) box->done(QDialog::Rejected);  // its modal loop ends, with no button clicked
    });
}

int PresentMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption) {
    return PresentOwnedMessageBoxOnQtThread(flags, text, caption, {});
}

int PresentOwnedMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption,
                                     const std::function<void*()>& owner) {
    // A right-to-left user interface reads every box right-to-left.
    if (RightToLeftLayout.load()) flags |= zplat::kBoxRightToLeft | zplat::kBoxRightAligned;
    int answer = zplat::kAnswerNone;
    const bool sent = QtGUIThread::SendEvent([&] {
        // Looked up here, on the Qt thread, just before the box is made: the window cannot go
        // between the lookup and the box taking it as its parent.
        QWidget* parent = owner ? static_cast<QWidget*>(owner()) : nullptr;
        if (parent) parent = parent->window();
        answer = ShowFlagMessageBox(flags, text, caption, parent);
    });
    if (!sent) zumiLog("Message box not shown: the Qt thread is not running", 0);
    return answer;
}

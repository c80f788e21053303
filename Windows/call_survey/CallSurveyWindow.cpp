/*
 * Asks the user to rate a call from one to five stars and hands the rating, the comment and the
 * log choice to SendCallSurveyFeedback. Requests reach createCallSurveyWindow through callbacks
 * that post to the Qt thread; it builds the window or reuses the one held in gSurveyWindow. A star
 * click passes from the star to the rating row, which stores the choice and signals the window,
 * and the window then enables its submit button. Submitting shows a thank-you line and closes the
 * window three seconds later. Closing clears gSurveyWindow before the deferred deletion runs, so
 * the next request builds a fresh window.
 */
#include "Windows/call_survey/CallSurveyWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/ZumiMessageBox.h"

namespace {

const char kStarEmpty[] = ":/images/images/call_survey/star.png";
const char kStarOver[] = ":/images/images/call_survey/star_over.png";
const char kStarFilled[] = ":/images/images/call_survey/star_filled.png";

// Becomes null in two ways: OnClose resets it while the closed window still waits for deletion,
// and QPointer clears itself if the window is destroyed without a close event.
QPointer<CallSurveyWindow> gSurveyWindow;

// The theme selectors match a dynamic property called "theme", which the window's constructor sets
// on the button; with another value the green base rules apply.
const char kSendStyle[] =
    "QPushButton\n{\n\tborder: 0px;\n\tbackground-color: #73A328;\n\tcolor:#FFF;\n\tpadding:5 15 5 15;\n\tfont-weight: "
    "bold;\n}\n\nQPushButton:hover\n{\n\tbackground-color: #89C62C;\n}\n\nQPushButton:disabled\n{\n\tbackground-color: "
    "#C6C6C6;\n}\n\nQPushButton[theme=\"lightBlue\"] { background-color:#155197; }\nQPushButton[theme=\"darkBlue\"] { "
    "background-color:#2477BD; }\nQPushButton:hover[theme=\"lightBlue\"] { background-color:#2477BD; "
    "}\nQPushButton:hover[theme=\"darkBlue\"] { background-color:#155197; }\nQPushButton:pressed[theme=\"darkBlue\"] { "
    "background-color:#50AFF7; }\nQPushButton:pressed[theme=\"lightBlue\"] { background-color:#50AFF7; }";
const char kThankStyle[] =
    "QLabel\n{\nborder:1px  solid #9BC655;\nbackground-color:#EDF8DF;\npadding: 5 10 5 10;\n}\n\nQLabel[theme=\"lightBlue\"] "
    "{ border:1px  solid #2477BD; background-color:#50AFFF; }\nQLabel[theme=\"darkBlue\"] { border:1px  solid gray; "
    "background-color:#155197; }\n";
const char kSurveyCloseStyle[] =
    "QPushButton\n{\n\tborder:none;\n\tmargin:0px;\n \tpadding:0px;\n\tborder-image:url(:/images/images/buttons/"
    "close-normal.svg);\n\tbackground-color: transparent;\n}\n\nQPushButton:hover\n{\n\tborder-image:url(:/images/images/"
    "buttons/close-pressed.svg);\n\tbackground-color:#D8D8D8;\n}\n\nQPushButton:pressed\n{\n\tborder-image:url(:/images/"
    "images/buttons/close-pressed.svg);\n}\n";

// The parent owns the label. It comes back without text; the window's constructor fills that in
// once all widgets exist.
QLabel* BoldQuestion(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet("font-size:12pt;\nfont-weight:bold;");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// Turns the button's click and the pointer's entering and leaving into signals without an index. A
// star does not know its place in the row; CallSurveyRating adds that when it connects the
// signals.
CallSurveyStar::CallSurveyStar(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(24, 24));
    setStyleSheet("QPushButton{background: none; border: none}");
    setIcon(QIcon(kStarEmpty));
    connect(this, &QPushButton::clicked, this, &CallSurveyStar::OnClick);
}

void CallSurveyStar::enterEvent(QEnterEvent*) { emit OnMouseEnter(); }
void CallSurveyStar::leaveEvent(QEvent*) { emit OnMouseLeave(); }

// Starts with just two expanding spacers. Init puts the stars between them, which keeps the stars
// centred as the row is resized.
CallSurveyRating::CallSurveyRating(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout_4");
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

// Can be called again to reset the row. Old stars leave the layout at once but are deleted through
// the event loop, so a reset started from a star's own signal does not destroy the sender while it
// is still running.
void CallSurveyRating::Init() {
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (CallSurveyStar* star : stars) {
        if (!star) continue;
        row->removeWidget(star);
        star->deleteLater();
    }
    stars.assign(5, nullptr);
    selected = -1;
    for (int i = 0; i < 5; ++i) {
        auto* star = new CallSurveyStar(this);
        star->setObjectName(QString("star%1").arg(i));
        stars[static_cast<size_t>(i)] = star;
        // Layout position 0 holds the leading spacer, so star 0 goes to position 1 and star 4 to
        // position 5, which pushes the trailing spacer to position 6.
        row->insertWidget(i + 1, star);
        connect(star, &CallSurveyStar::OnClick, this, [this, i] { p_Click(i, 5); });
        connect(star, &CallSurveyStar::OnMouseEnter, this, [this, i] { p_Hover(i); });
        connect(star, &CallSurveyStar::OnMouseLeave, this, [this, i] { p_Unhover(i); });
    }
}

// The choice is stored before the signal goes out, so a receiver that reads selected sees the new
// value. Repainting covers the whole row because a click can also lower the rating: going from
// index 4 to index 1 fills stars 0 and 1 and empties stars 2 to 4.
void CallSurveyRating::p_Click(int index, int count) {
    selected = index;
    emit OnRatingSelected();
    for (int j = 0; j < count; ++j) stars[static_cast<size_t>(j)]->setIcon(QIcon(j <= index ? kStarFilled : kStarEmpty));
}

// Highlights from the hovered star down to the first one above the current choice. With selected
// at 1 and the pointer on star 3, stars 3 and 2 change while 1 and 0 stay filled. Hovering at or
// below the choice changes nothing, and with selected at -1 the walk reaches star 0.
void CallSurveyRating::p_Hover(int index) {
    for (int j = index; j >= 0 && j > selected; --j) stars[static_cast<size_t>(j)]->setIcon(QIcon(kStarOver));
}

// Covers the same range as p_Hover and empties it. After a click on the hovered star, selected
// equals index, so the loop does not run and the filled stars survive the pointer leaving.
void CallSurveyRating::p_Unhover(int index) {
    for (int j = index; j >= 0 && j > selected; --j) stars[static_cast<size_t>(j)]->setIcon(QIcon(kStarEmpty));
}

CallSurveyWindow::CallSurveyWindow() : QMainWindow(nullptr) {
    setObjectName("CallSurveyWindow");
    resize(441, 490);
    setStyleSheet("*\n{\n\tfont-family:Arial, \"Microsoft YaHei\";\n\tfont-size: 8pt;\n}");
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet("#centralwidget\n{\n\tbackground-color: #FFF;\n\tborder:1px solid #B2B2B2;\n}");
    auto* outer = new QVBoxLayout(central);
    outer->setObjectName("verticalLayout_3");
    outer->setContentsMargins(0, 0, 0, 0);

    auto* titleBar = new QWidget(central);
    titleBar->setObjectName("panelTabBackground");
    titleBar->setFixedHeight(29);
    titleBar->setStyleSheet("#panelTabBackground\n{\n\tbackground:#C0C0C0;\n}");
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setObjectName("horizontalLayout_7");
    titleRow->setContentsMargins(10, 0, 1, 0);
    auto* labTitle = new QLabel(titleBar);
    labTitle->setObjectName("labTitle");
    labTitle->setFont(QFont("Arial", 9));
    labTitle->setStyleSheet("font-size: 9pt;");
    titleRow->addWidget(labTitle);
    titleRow->addItem(new QSpacerItem(50, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    btnClose = new QPushButton(titleBar);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(25, 25);
    btnClose->setStyleSheet(kSurveyCloseStyle);
    titleRow->addWidget(btnClose);
    outer->addWidget(titleBar);

    auto* body = new QWidget(central);
    body->setObjectName("widget_7");
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setObjectName("horizontalLayout_6");
    const QMargins m = bodyRow->contentsMargins();
    // Replaces just the side margins; the top and bottom ones stay as the style chose them.
    bodyRow->setContentsMargins(20, m.top(), 20, m.bottom());
    auto* panel = new QWidget(body);
    panel->setObjectName("panelRating");
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(panel);
    column->setObjectName("verticalLayout");
    column->addItem(new QSpacerItem(20, 25, QSizePolicy::Minimum, QSizePolicy::Fixed));
    QLabel* labQuestion = BoldQuestion("labCallQualityQns", panel);
    labQuestion->setMinimumWidth(230);
    labQuestion->setFont(QFont("Arial", 12, QFont::Bold));
    labQuestion->setWordWrap(true);
    column->addWidget(labQuestion);
    widgetRating = new CallSurveyRating(panel);
    widgetRating->setObjectName("widgetRating");
    widgetRating->setMinimumHeight(30);
    column->addWidget(widgetRating);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    QLabel* labFeedback = BoldQuestion("labFeedbackQuestion", panel);
    column->addWidget(labFeedback);
    editFeedback = new QTextEdit(panel);
    editFeedback->setObjectName("editFeedback");
    editFeedback->setMinimumWidth(230);
    editFeedback->setMaximumHeight(120);
    editFeedback->setStyleSheet("QTextEdit{\nbackground-color: #FFF;\nborder:1px solid #B2B2B2;\n}");
    column->addWidget(editFeedback);
    chkSendLog = new QCheckBox(panel);
    chkSendLog->setObjectName("chkSendLog");
    column->addWidget(chkSendLog);
    auto* labHelp = new QLabel(panel);
    labHelp->setObjectName("labHelpImproveZumi");
    labHelp->setAlignment(Qt::AlignCenter);
    column->addWidget(labHelp);
    labDevBuildInfo = new QLabel(panel);
    labDevBuildInfo->setObjectName("labDevBuildInfo");
    labDevBuildInfo->setAlignment(Qt::AlignCenter);
    labDevBuildInfo->setWordWrap(true);
    column->addWidget(labDevBuildInfo);
    auto* buttons = new QWidget(panel);
    buttons->setObjectName("widget");
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setObjectName("horizontalLayout");
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->setObjectName("verticalLayout_2");
    btnSendFeedback = new QPushButton(buttons);
    btnSendFeedback->setObjectName("btnSendFeedback");
    btnSendFeedback->setStyleSheet(kSendStyle);
    buttonColumn->addWidget(btnSendFeedback);
    labThankFeedback = new QLabel(buttons);
    labThankFeedback->setObjectName("labThankFeedback");
    labThankFeedback->setStyleSheet(kThankStyle);
    buttonColumn->addWidget(labThankFeedback);
    buttonRow->addLayout(buttonColumn);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(buttons);
    column->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    bodyRow->addWidget(panel);
    outer->addWidget(body);
    setCentralWidget(central);

    setWindowTitle(tr("Call Quality Survey"));
    labTitle->setText(tr("Call Quality Survey"));
    labQuestion->setText(tr("How was the call quality?", "call survey. call quality question"));
    labFeedback->setText(tr("Do you have any feedback?", "call survey. ask feedback"));
    editFeedback->setPlaceholderText(tr("Type your feedback here", "call survey type feedback placeholder"));
    chkSendLog->setText(tr("Attach log", "call survey. send log file checkbox"));
    labHelp->setText(tr("Your feedback will help us improve.", "help improve message"));
    btnSendFeedback->setText(tr("Submit", "call survey. send feedback button"));
    labThankFeedback->setText(tr("Thank you for your feedback.", "call survey. thank feedback"));
    btnClose->setAccessibleName(tr("Close Call Rating Window", "[Screen reader] Close Call Rating Window button"));
    labDevBuildInfo->setText("dev build info");

    const QString theme = QString::fromStdString(UIThemeName());
    // Style sheet rules that test a property are not evaluated again when the property changes, so
    // each widget is unpolished and polished to pick up its theme colours.
    for (QWidget* w : {static_cast<QWidget*>(btnSendFeedback), static_cast<QWidget*>(labThankFeedback)}) {
        w->setProperty("theme", theme);
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    // Keeps show() from taking the focus by itself; createCallSurveyWindow asks for activation in
    // a separate step.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without the system frame there is no native title bar, so the title row built above supplies
    // the caption and the close button.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    widgetRating->Init();
    // Submitting stays blocked until the rating row reports a choice. A comment alone does not
    // enable the button.
    btnSendFeedback->setEnabled(false);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnSendFeedback, &QPushButton::clicked, this, &CallSurveyWindow::p_BtnSendFeedback);
    connect(widgetRating, &CallSurveyRating::OnRatingSelected, this, [this] {
        editFeedback->setFocus();
        btnSendFeedback->setEnabled(true);
    });
    labThankFeedback->hide();
    labDevBuildInfo->hide();
    if (layoutDirection() == Qt::RightToLeft) editFeedback->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
}

// Sends the survey once: the button is hidden right after the call and the comment can no longer
// be edited.
void CallSurveyWindow::p_BtnSendFeedback() {
    // selected counts from 0 with -1 for no choice, while the sent rating counts from 1 with 0 for
    // none: the third star has index 2 and is sent as 3.
    rating = static_cast<uint8_t>(widgetRating->selected + 1);
    const QString comment = editFeedback->toPlainText().trimmed();
    const bool attachLog = chkSendLog->checkState() == Qt::Checked;
    SendCallSurveyFeedback(comment.toStdString(), rating, attachLog);
    btnSendFeedback->hide();
    editFeedback->setEnabled(false);
    if (!comment.isEmpty() || rating != 0) {
        labThankFeedback->show();
        // Passing the window as context cancels the pending close if the user closes the window
        // earlier and it is destroyed before the three seconds pass.
        QTimer::singleShot(3000, this, &QWidget::close);
    } else {
        close();
    }
}

// OnClose must go out while the object is still whole, as its receiver resets gSurveyWindow.
// Deletion is deferred because close() may have been called from one of the window's own slots or
// from its close button.
void CallSurveyWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    deleteLater();
}

void createCallSurveyWindow(bool internalSurvey, const std::string& devText) {
    if (!gSurveyWindow) {
        auto* window = new CallSurveyWindow;
        // With no primary screen the window keeps its default position. Otherwise it is centred in
        // the area left free by taskbars and docks.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                    screen->availableGeometry()));
        // The direct connection resets the pointer inside the emit. A request that arrives between
        // closing and deletion therefore finds null and builds a new window instead of raising the
        // closing one.
        QObject::connect(window, &CallSurveyWindow::OnClose, window, [] { gSurveyWindow = nullptr; },
                         Qt::DirectConnection);
        gSurveyWindow = window;
        window->show();
        zumiLog("Call survey window shown", 2);
    }
    // Applies to a reused window too, replacing its earlier text. A call without the flag leaves
    // the line as it stands.
    if (internalSurvey) {
        gSurveyWindow->labDevBuildInfo->show();
        gSurveyWindow->labDevBuildInfo->setText(QString::fromStdString(devText));
    }
    // Reached for new and reused windows alike. A reused one keeps the stars and the comment
    // already entered.
    gSurveyWindow->activateWindow();
    gSurveyWindow->raise();
}

CallSurveyWindow* OpenCallSurveyWindow() { return gSurveyWindow.data(); }

void RegisterCallSurveyUi() {
    CallQualityUi().createCallSurveyWindow = [](bool internalSurvey, const std::string& devText) {
        // The flag and the string are captured by value, since the posted work can run after the
        // caller's arguments are gone.
        QtGUIThread::PostEvent([internalSurvey, devText] { createCallSurveyWindow(internalSurvey, devText); });
    };
    CallQualityUi().showMessage = [](const std::string& text, const std::string& title) {
        QtGUIThread::PostEvent([text, title] {
            std::unique_ptr<QMessageBox> box = BuildFlagMessageBox(1, text, title, nullptr);
            if (!box) return;
            // Ownership passes from the unique_ptr to Qt: the non-modal show() returns at once, so
            // the box has to outlive this lambda, and WA_DeleteOnClose frees it when it is closed.
            QMessageBox* shown = box.release();
            shown->setObjectName("uploadFailureBox");
            shown->setAttribute(Qt::WA_DeleteOnClose);
            shown->setModal(false);
            shown->show();
        });
    };
}

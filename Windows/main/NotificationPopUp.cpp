/*
 * Draws one notification as a small frameless window and passes clicks to the function it was
 * given. The constructor builds the widgets and makes the lasting connections once; SetInfo then
 * fills them from a record, at creation and on each update, and fixes the height to the content.
 * Showing and placing the window are left to its user. Closing it, by button, timer or a click on
 * the body, also deletes it, so others need a guarded pointer to it. The two free functions
 * prepare the text and the picture.
 */
#include "Windows/main/NotificationPopUp.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <climits>

#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {
const char kPopupStyle[] = "*\n{\n\tfont-size: 8pt;\n}\nNotificationPopUp\n{\n\tborder: 1px solid black;\n}";
// "#widget" matches the object name given to frame_, and the theme rule matches its "theme"
// property; renaming either in the constructor silently loses the border and colours.
const char kFrameStyle[] =
    "#widget\n{\n\tborder: 1px solid #4E9600;\n\tbackground: #FBFBFB;\n}\n\n"
    "#widget[theme=\"darkBlue\"] { background: #202020; border: 1px solid #FBFBFB; }\n"
    "QScrollBar:vertical { width: 10px; background: transparent; }\n"
    "QScrollBar:horizontal { height: 10px; background: transparent; }\n"
    "QScrollBar::handle { background: #C1C1C1; }\n"
    "QScrollBar::handle:hover { background: #A8A8A8; border: 1px solid #A4A4A4; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";
const char kPopupCloseStyle[] =
    "QPushButton { image: url(:/welcome/images/welcome/close.svg); border: none; margin: 0px; padding: 0px; "
    "background: transparent; }\nQPushButton:hover { background: #D8D8D8; }";
const char kLabelStyle[] =
    "QLabel { \npadding-left: 6px; \npadding-right: 6px; \npadding-top: 0px;\npadding-bottom: 0px;\nborder:none;\n"
    "background-color: transparent;\nfont-size:11pt;\n}";
const char kButtonStyle[] =
    "QPushButton { border: 1px solid #FBFBFB; background: #E2E2E2; padding: 6px 12px; margin-right: 10px; "
    "border-radius: 3px; }\nQPushButton:hover { background: #D8D8D8; }\nQPushButton:pressed { background: #CECECE; }\n"
    "QPushButton:disabled { background: #AAAAAA; }";
// Decoded pictures larger than this are refused (in MiB).
constexpr int kPictureAllocationLimitMb = 64;
}  // namespace

// Each part is escaped before the breaks go in; the other way round, the breaks would show as
// text. Title "A<B" with text "x", newline, "y" gives "A&lt;B<br/>x<br/>y".
QString NotificationPopUpText(const notificationUIItemInfo_t& info) {
    QString text;
    if (!info.title.empty()) text += QString::fromStdString(info.title).toHtmlEscaped();
    if (!info.text.empty()) {
        if (!info.title.empty()) text += "<br/>";
        text += QString::fromStdString(info.text).toHtmlEscaped();
    }
    // Rich text treats a newline as a space, so line breaks inside title and text need the tag.
    text.replace("\n", "<br/>");
    return text;
}

QPixmap ReadNotificationPicture(const std::string& path, int maxHeight) {
    QImageReader reader(QString::fromStdString(path));
    // Qt keeps this limit for the process, not for one reader, so it also applies to images read
    // elsewhere.
    reader.setAllocationLimit(kPictureAllocationLimitMb);
    // Asks for the size before anything is decoded, so an oversized picture is turned away without
    // the cost of its pixels. A format that cannot tell its size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > NotificationPopUp::kMaxPictureSide ||
        size.height() > NotificationPopUp::kMaxPictureSide)
        return {};
    // Fits a box of unlimited width and the smaller of its own height and maxHeight.
    reader.setScaledSize(size.scaled(INT_MAX, std::min(size.height(), maxHeight), Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

NotificationPopUp::NotificationPopUp(RunActions run, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      run_(std::move(run)) {
    setObjectName("NotificationPopUp");
    // Together with the flag that refuses focus, this keeps a new popup from taking the keyboard
    // away from what the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Makes close() the end of the object, also when the timer calls it; the service learns of it
    // through the destroyed signal.
    setAttribute(Qt::WA_DeleteOnClose);
    // The width stays as set here; the height is only a start, replaced at the end of SetInfo.
    resize(328, 178);
    setStyleSheet(kPopupStyle);
    // A window of its own on the desktop: its title says whose and what it is (task lists and
    // window pickers show it).
    setWindowTitle(QCoreApplication::translate("NotificationPopUp", "%1 notification")
                       .arg(QCoreApplication::applicationName()));

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    frame_ = new QWidget(this);
    frame_->setObjectName("widget");
    frame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    frame_->setStyleSheet(kFrameStyle);
    // Read once: a popup already open keeps its theme. The style sheet looks at the property when
    // the widget is polished, so it is set before the first show.
    frame_->setProperty("theme", QString::fromStdString(UIThemeName()));
    outer->addWidget(frame_);
    auto* column = new QVBoxLayout(frame_);
    column->setObjectName("verticalLayout_2");
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 3);

    auto* titleBar = new QWidget(frame_);
    titleBar->setObjectName("widget_2");
    titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Exactly the icon's 20 pixels plus the row's margins of 6 above and 2 below.
    titleBar->setMaximumHeight(28);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setObjectName("horizontalLayout_2");
    titleRow->setContentsMargins(10, 6, 4, 2);
    auto* icon = new QLabel(titleBar);
    icon->setObjectName("labIcon");
    icon->setMaximumSize(20, 20);
    icon->setPixmap(LoadSvgPixmap(":/images/images/logo.svg", QSize(20, 20)));
    titleRow->addWidget(icon);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    close_ = new QPushButton(titleBar);
    close_->setObjectName("btnClose");
    close_->setMinimumHeight(20);
    close_->setStyleSheet(kPopupCloseStyle);
    titleRow->addWidget(close_);
    column->addWidget(titleBar);

    label_ = new QLabel(frame_);
    label_->setObjectName("notificationLabel");
    label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label_->setStyleSheet(kLabelStyle);
    // Set explicitly so that Qt does not guess the format from the text; NotificationPopUpText
    // delivers escaped markup in every case.
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    column->addWidget(label_);

    picture_ = new QLabel(frame_);
    picture_->setObjectName("notificationImage");
    picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    picture_->setScaledContents(false);
    picture_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    picture_->setStyleSheet("padding-left: 3px;\npadding-right: 3px;");
    column->addWidget(picture_);
    column->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));

    buttonContainer_ = new QWidget(frame_);
    buttonContainer_->setObjectName("buttonContainer");
    buttonContainer_->setStyleSheet(kButtonStyle);
    buttonLayout_ = new QHBoxLayout(buttonContainer_);
    buttonLayout_->setObjectName("horizontalLayout");
    buttonLayout_->setSpacing(0);
    buttonLayout_->setContentsMargins(0, 4, 10, 4);
    // The stretching spacer comes first and so pushes the buttons, added later by SetInfo, to the
    // far end of the row.
    buttonLayout_->addItem(new QSpacerItem(304, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(buttonContainer_);

    // Connected once here: each update would otherwise add another connection.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // One timer for the popup's whole life: starting it again replaces the running countdown, so
    // an update does not leave an older one behind.
    closeTimer_.setSingleShot(true);
    connect(&closeTimer_, &QTimer::timeout, this, &QWidget::close);
}

void NotificationPopUp::SetInfo(const notificationUIItemInfo_t& info) {
    info_ = info;
    // Style sheets apply at polish time; the heights below depend on them.
    ensurePolished();

    label_->setText(NotificationPopUpText(info_));
    label_->setMinimumHeight(label_->sizeHint().height());
    // In a right-to-left layout Qt mirrors AlignRight to the left; AlignAbsolute switches that
    // off, so the text really sits on the right.
    if (layoutDirection() == Qt::RightToLeft) label_->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);

    if (info_.imagePath.empty()) {
        picture_->hide();
    } else {
        const QPixmap picture = ReadNotificationPicture(info_.imagePath, kPictureHeight);
        if (!picture.isNull()) picture_->setPixmap(picture);
        picture_->show();
    }

    // Deleted later, not at once, as one of them may still be inside its own click when an update
    // arrives. The vector is cleared right away and holds only the new row.
    for (QPushButton* old : buttons_) old->deleteLater();
    buttons_.clear();
    for (const notificationUIButton_t& record : info_.buttons) {
        // Labels carry names ("Upload for %1%" with a patient's): an ampersand in one is a
        // letter, not the mark of a keyboard shortcut.
        QString label = QString::fromStdString(record.label);
        label.replace('&', QStringLiteral("&&"));
        auto* button = new QPushButton(label, buttonContainer_);
        // Short labels get at least 80 pixels, longer ones their full width.
        button->setMinimumWidth(std::max(80, button->sizeHint().width()));
        // The list is captured as a shared pointer, so it stays valid when a later update replaces
        // info_. A button only runs its list; unlike a click on the body, it does not close the
        // window here.
        connect(button, &QPushButton::clicked, this, [this, list = record.actions] {
            if (list) run_(*list);
        });
        buttonLayout_->addWidget(button);
        // A child added to a parent that is already visible, as on an update, has to be shown
        // explicitly.
        button->show();
        buttons_.push_back(button);
    }
    buttonLayout_->update();
    buttonContainer_->setVisible(!info_.buttons.empty());
    close_->setVisible(info_.showCloseButton);
    // Comes after the show and hide calls, because a layout leaves hidden widgets out of its size.
    // The outer layout has no margins, so the frame's height is the window's.
    setFixedHeight(frame_->sizeHint().height());

    if (info_.duration > 0)
        closeTimer_.start(info_.duration * 1000);
    else
        closeTimer_.stop();
}

void NotificationPopUp::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Holds its own reference, since running the list may lead to a change of info_, and the flag
    // is read afterwards. Without a list a click just closes the popup.
    const std::shared_ptr<CNotificationActionList> list = info_.clickActions;
    if (list) run_(*list);
    if (!list || !list->persistAfterClick) close();
}

/*
 * Draws the two kinds of row in the waiting-room list and words the status line of a visit. A
 * platform row reads its expanded state from the tree view and drives the view from its buttons
 * and double clicks. A visit row is filled by SetVisit, after which a one-second timer refreshes
 * the waiting time for visits without a provider. Whatever depends on final geometry, the
 * shortened name and the status icon's place, is worked out again when sizes change.
 */
#include "Windows/clinic/ClinicItemWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <chrono>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/address_book/ContactsTreeTypes.h"

using zumiqt::Q;

// Days and hours are left out when zero, minutes are not, and seconds are dropped. The colon needs
// both hours and minutes: 3900 seconds give "1h:5m", 86700 give "1d 5m" and 45 give "0m".
std::string VisitWaitText(int64_t elapsed) {
    if (elapsed < 0) elapsed = 0;
    const int64_t days = elapsed / 86400, hours = (elapsed % 86400) / 3600, minutes = (elapsed % 3600) / 60;
    std::string text;
    if (days != 0) text += std::to_string(days) + "d ";
    if (hours != 0) {
        text += std::to_string(hours) + "h";
        if (minutes != 0) text += ":";
    }
    return text + std::to_string(minutes) + "m";
}

// A last action takes precedence over the waiting time, even when its user is absent and the name
// is therefore empty.
std::string VisitStatusText(const Clinic::Visit& visit, int64_t now) {
    if (visit.last_action) {
        const std::string who = visit.last_action->user ? visit.last_action->user->full_name : std::string();
        return (ZumiFormat(::tr("Last action by %1%", "")) % who).str();
    }
    const std::string label = ::tr("Wait Time:", "Time that patient has been waiting to be attended");
    // A visit the clinic sent without its start: counting from 1970 would read 20,000 days.
    if (visit.start <= 0) return label;
    // A start later than now, as when this machine's clock runs behind, counts as no wait. A start
    // of 1000 with now at 4900 gives 3900 seconds.
    const int64_t elapsed = visit.start < now ? now - visit.start : 0;
    return label + " " + VisitWaitText(elapsed);
}

// Supplies the current time in whole seconds since the epoch, the unit visit.start is compared in.
std::string VisitStatusText(const Clinic::Visit& visit) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return VisitStatusText(visit, now);
}

// --- platform row ---------------------------------------------------------------------------

ClinicItemPlatformWidget::ClinicItemPlatformWidget(QWidget* parent, const QPersistentModelIndex& index, QTreeView* view)
    : QWidget(parent), index_(index), view_(view) {
    setObjectName("ClinicItemPlatformWidget");
    resize(400, 35);
    setMouseTracking(true);
    // A plain QWidget subclass does not paint a style sheet background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#ClinicItemPlatformWidget { background-color: #F1F1F1; border: 1px solid #E6E7E5; }");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 1, 9, 1);
    auto button = [this](const char* name, const char* image) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setFixedSize(24, 24);
        b->setFlat(true);
        b->setStyleSheet(QString("QPushButton { background: transparent; border-image: url(%1); }").arg(image));
        return b;
    };
    // The image shows the present state while the button performs the opposite: the collapse
    // button carries the expanded picture, and the expand button the collapsed one.
    btnCollapse = button("btnCollapse", ":/images/images/clinic/expanded.svg");
    btnExpand = button("btnExpand", ":/images/images/clinic/collapsed.svg");
    labName = new QLabel(this);
    labName->setObjectName("labName");
    QFont font = labName->font();
    font.setPointSize(9);
    font.setBold(true);
    labName->setFont(font);
    labName->setMouseTracking(true);
    labName->setTextFormat(Qt::PlainText);
    layout->addWidget(btnCollapse);
    layout->addWidget(btnExpand);
    layout->addWidget(labName, 1);
    connect(btnExpand, &QPushButton::clicked, this, &ClinicItemPlatformWidget::p_OnBtnExpand);
    connect(btnCollapse, &QPushButton::clicked, this, &ClinicItemPlatformWidget::p_OnBtnCollapse);
    // Takes the first state from the view; without a view the row shows as collapsed.
    ShowExpanded(view_ && view_->isExpanded(index_));
}

void ClinicItemPlatformWidget::ShowExpanded(bool expanded) {
    btnCollapse->setVisible(expanded);
    btnExpand->setVisible(!expanded);
}

// The view may be destroyed before the row, which turns view_ null. The buttons are switched by
// hand because the row does not listen to the view's own expanded and collapsed signals.
void ClinicItemPlatformWidget::p_OnBtnExpand() {
    if (!view_) return;
    view_->expand(index_);
    ShowExpanded(true);
}

void ClinicItemPlatformWidget::p_OnBtnCollapse() {
    if (!view_) return;
    view_->collapse(index_);
    ShowExpanded(false);
}

// Toggles by the view's real state, not by which button is visible. The base handler is not
// called, so the event stays accepted and does not travel on to the parent.
void ClinicItemPlatformWidget::mouseDoubleClickEvent(QMouseEvent*) {
    if (!view_) return;
    if (view_->isExpanded(index_)) {
        view_->collapse(index_);
        ShowExpanded(false);
    } else {
        view_->expand(index_);
        ShowExpanded(true);
    }
}

// --- visit row ------------------------------------------------------------------------------

ClinicItemVisitWidget::ClinicItemVisitWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ClinicItemVisitWidget");
    resize(400, 110);
    setMouseTracking(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 1, 9, 1);

    auto* widget_2 = new QWidget(this);
    widget_2->setObjectName("widget_2");
    auto* avatarColumn = new QVBoxLayout(widget_2);
    avatarColumn->setContentsMargins(0, 0, 0, 0);
    labAvatar = new QLabel(widget_2);
    labAvatar->setObjectName("labAvatar");
    labAvatar->setFixedSize(40, 40);
    labAvatar->setStyleSheet("border-image: url(:/images/images/clinic/avatar.svg);");
    avatarColumn->addStretch();
    avatarColumn->addWidget(labAvatar);
    avatarColumn->addStretch();
    row->addWidget(widget_2);

    auto* widget = new QWidget(this);
    widget->setObjectName("widget");
    auto* lines = new QVBoxLayout(widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addStretch();
    auto* line1 = new QHBoxLayout();
    labName = new QLabel("name", widget);
    labName->setObjectName("labName");
    QFont bold = labName->font();
    bold.setBold(true);
    labName->setFont(bold);
    labName->setTextFormat(Qt::PlainText);
    // The name is elided to the label's own width, which the layout settles after the row's.
    labName->installEventFilter(this);
    // An explicit minimum lets the layout make the label narrower than its text. Otherwise the
    // full name would set the minimum width and there would be nothing to elide.
    labName->setMinimumWidth(20);
    line1->addWidget(labName, 1);
    line1->addSpacing(13);
    waitingWidget = new QWidget(widget);
    waitingWidget->setObjectName("waitingWidget");
    waitingWidget->setFixedWidth(60);
    auto* tag = new QHBoxLayout(waitingWidget);
    tag->setContentsMargins(0, 0, 0, 0);
    labWaiting = new QLabel("Waiting", waitingWidget);
    labWaiting->setObjectName("labWaiting");
    labWaiting->setStyleSheet("padding: 3px; padding-left: 7px; color: #853A2D; font-weight: bold;");
    tag->addWidget(labWaiting);
    line1->addWidget(waitingWidget);
    lines->addLayout(line1);
    labClinicName = new QLabel("clinic", widget);
    labClinicName->setObjectName("labClinicName");
    labClinicName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labClinicName->setWordWrap(true);
    labClinicName->setTextFormat(Qt::PlainText);
    lines->addWidget(labClinicName);
    labLastAction = new QLabel("status", widget);
    labLastAction->setObjectName("labLastAction");
    labLastAction->setTextFormat(Qt::PlainText);
    lines->addWidget(labLastAction);
    lines->addStretch();
    row->addWidget(widget, 1);

    // Set up here but started by SetVisit, once there is a visit to count for.
    waitTimer_.setInterval(1000);
    connect(&waitTimer_, &QTimer::timeout, this, &ClinicItemVisitWidget::p_OnWaitTimer);

    // Belongs to no layout, because it overlaps the avatar; p_PlaceStatusIcon positions it.
    statusIcon = new QLabel(this);
    statusIcon->setObjectName("statusIcon");
    statusIcon->setFixedSize(16, 16);

    const Qt::Alignment align =
        (QApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    // Changes the horizontal side and keeps each label's vertical alignment. AlignAbsolute stops
    // Qt from mirroring the chosen side a second time.
    for (QLabel* label : {labName, labClinicName, labLastAction})
        label->setAlignment(align | (label->alignment() & Qt::AlignVertical_Mask));

    labWaiting->setText(Q(::tr("Waiting", "waiting tag status of clinic visit")));
    // Replaces the provisional width of 60, so that the tag fits the translated word and the image
    // below is rendered at exactly that size.
    waitingWidget->setFixedSize(labWaiting->sizeHint());
    QPixmap tagImage = LoadSvgPixmap(":/images/images/clinic/tag_waiting.svg", labWaiting->sizeHint(), devicePixelRatioF());
    if (QApplication::isRightToLeft()) tagImage = QPixmap::fromImage(tagImage.toImage().mirrored(true, false));
    QPalette palette = waitingWidget->palette();
    palette.setBrush(waitingWidget->backgroundRole(), QBrush(tagImage));
    waitingWidget->setPalette(palette);
    // The palette brush holding the tag image is not painted unless the widget fills its own
    // background.
    waitingWidget->setAutoFillBackground(true);
}

// Can be called again to show another visit. An empty visit is stored, but the labels and the
// timer stay as they were; the timer's slot checks for that case.
void ClinicItemVisitWidget::SetVisit(clinicVisitPtr_t visit) {
    visit_ = std::move(visit);
    if (!visit_ || !visit_->visit) return;
    const Clinic::Visit& record = *visit_->visit;
    labClinicName->setText(Q(::tr("Room: ", "clinic room label") + (record.room ? record.room->name : std::string())));
    // Measured after the room text is set, since that label wraps and can need more height.
    setFixedHeight(sizeHint().height() + 15);
    p_ElideName();
    labLastAction->setText(Q(VisitStatusText(record)));
    // The timer depends on the provider, whereas the waiting tag below depends on the last action,
    // so the two can differ for the same visit.
    if (record.provider)
        waitTimer_.stop();
    else
        waitTimer_.start();
    waitingWidget->setVisible(!record.last_action);
    statusIcon->setPixmap(LoadSvgPixmap(GetStatusIconPath(visit_->presence), QSize(16, 16), devicePixelRatioF()));
    // Waits for the event loop, as the layout may not have placed the avatar yet.
    QTimer::singleShot(0, this, &ClinicItemVisitWidget::p_PlaceStatusIcon);
    statusIcon->show();
}

void ClinicItemVisitWidget::p_OnWaitTimer() {
    if (!visit_ || !visit_->visit) return;
    const QString text = Q(VisitStatusText(*visit_->visit));
    // The timer ticks every second but the wording changes by the minute, so equal text is skipped
    // to spare needless layout and repainting.
    if (text != labLastAction->text()) labLastAction->setText(text);
}

void ClinicItemVisitWidget::p_ElideName() {
    const std::string name = visit_ && visit_->visit && visit_->visit->member ? visit_->visit->member->full_name : "";
    // Until the layout has placed the label its width means nothing: the whole name then.
    if (!labName->testAttribute(Qt::WA_Resized) && !labName->isVisible()) {
        labName->setText(Q(name));
        return;
    }
    // Elides from the full name, not from the text on show, so a wider label brings letters back.
    // A width of 100 leaves 98 for the text, and the lower bound keeps a tiny label from giving a
    // negative width.
    labName->setText(labName->fontMetrics().elidedText(Q(name), Qt::ElideRight, std::max(0, labName->width() - 2)));
}

// Sets the icon on the avatar's lower corner. With the avatar's 40 pixels and the icon's 16, it
// starts 29 to the right and 32 down, overhanging by 5 at the side and 8 below. Right-to-left
// layouts mirror this with the same 5 pixels on the left.
void ClinicItemVisitWidget::p_PlaceStatusIcon() {
    const QRect avatar(labAvatar->mapTo(this, QPoint(0, 0)), labAvatar->size());
    const int y = avatar.y() + avatar.height() - 8;
    const int x = QApplication::isRightToLeft() ? avatar.x() - 5 : avatar.x() + avatar.width() - 11;
    statusIcon->move(x, y);
    statusIcon->raise();
}

// The label already has its new width when the event arrives. The event is passed on, not
// consumed, so the label still handles it.
bool ClinicItemVisitWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == labName && event->type() == QEvent::Resize) p_ElideName();
    return QWidget::eventFilter(watched, event);
}

void ClinicItemVisitWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_ElideName();
    QTimer::singleShot(0, this, &ClinicItemVisitWidget::p_PlaceStatusIcon);
}

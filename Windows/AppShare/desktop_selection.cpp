/*
 * Lets the user choose what part of the desktop to share and hands that rectangle to the media
 * manager. Start checks for a refusal on the caller's thread, then posts to the Qt thread, where
 * one picker per screen is made; a picker's signals end in p_OnRegionChosen or p_CloseAll. Pickers
 * track the drag in logical widget coordinates but emit physical pixels, which are inset, stored
 * and then shared. The picker list needs no lock because it stays on the Qt thread, while the
 * stored region has one, as Start resets it from whichever thread calls it.
 */
#include "Windows/AppShare/desktop_selection.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

std::mutex gRegionLock;
ZumiAppshareRect gRegion;
// Qt thread only.
std::vector<QPointer<DesktopShareSelectionWidget>> gPickers;

// The policy or the session forbids sharing: the user is told why.
std::string RefusedToUser() {
    // An empty reason means sharing may go on; callers test the returned text for that, so the
    // message and the decision come from the same check.
    const ShareRefusal refused = ShareRefused();
    if (!refused.why.empty()) ShowShareRefused(refused);
    return refused.why;
}

}  // namespace

ZumiAppshareRect GetDesktopShareRegion() {
    // The rectangle is copied under the lock, so a reader gets four edges from one write and not a
    // mix of two.
    std::lock_guard<std::mutex> g(gRegionLock);
    return gRegion;
}

void SetDesktopShareRegion(const ZumiAppshareRect& region) {
    std::lock_guard<std::mutex> g(gRegionLock);
    gRegion = region;
}

ZumiAppshareRect DesktopShareRegionFor(const QRectF& chosen, int inset) {
    // Adding 1 before truncating makes the right and bottom edges take in a partly covered pixel.
    // For x 100.5, width 200 and inset 3, left is 100 + 3 = 103 and right is trunc(301.5) - 3 =
    // 298. A rectangle narrower than twice the inset comes out with its edges crossed.
    ZumiAppshareRect r{int32_t(std::trunc(chosen.x())), int32_t(std::trunc(chosen.y())),
                       int32_t(std::trunc(chosen.x() + chosen.width() + 1.0)),
                       int32_t(std::trunc(chosen.y() + chosen.height() + 1.0))};
    r.left += inset;
    r.top += inset;
    r.right -= inset;
    r.bottom -= inset;
    return r;
}

DesktopShareSelectionWidget::DesktopShareSelectionWidget(QScreen* screen, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this)), m_screen(screen), m_screenGeometry(screen->geometry()) {
    setObjectName("DesktopShareSelectionWidget");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    m_label->setObjectName("selectionInfoLabel");
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setStyleSheet("#selectionInfoLabel\n{\n\tfont-size: 16pt;\n\tcolor: #EEE;\n}");
    layout->addWidget(m_label);
    setWindowTitle(QString::fromStdString(::tr("DesktopShareSelectionWidget", "")));
    // Lets the desktop show through the half-transparent fill that paintEvent lays over it.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NativeWindow);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The widget covers exactly its screen, which is why mouseReleaseEvent can turn widget
    // coordinates into desktop ones by adding the screen's top left.
    setGeometry(screen->geometry());
    m_label->setText(QString::fromStdString(
        ::tr("Double click to share this whole monitor \n or \n Drag and select a region to share", "two options for app share")));
}

QRectF DesktopShareSelectionWidget::Selection() const {
    // Normalized because a drag may go up or to the left, and clipped because the grabbed mouse
    // can leave the widget. It means something only while m_selecting is set, since a press alone
    // leaves m_current at its old value.
    return QRectF(m_press, m_current).normalized().intersected(QRectF(rect()));
}

void DesktopShareSelectionWidget::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    m_press = event->position();
    // With the grab, moves and the release keep arriving here when the pointer crosses onto
    // another screen.
    grabMouse();
}

void DesktopShareSelectionWidget::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (QWidget::mouseGrabber() != this) return;
    const QPointF d = event->position() - m_press;
    // Small jitter during a click must not count as a drag, or a double click would first share a
    // tiny rectangle. The distance is the sum of both axes: 6 across and 5 down count as 11.
    if (std::abs(d.x()) + std::abs(d.y()) > QApplication::startDragDistance()) {
        m_selecting = true;
        m_current = event->position();
        update();
    }
}

void DesktopShareSelectionWidget::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    releaseMouse();
    // A plain click ends here, as do both releases of a double click, so only a real drag emits a
    // rectangle.
    if (!m_selecting) return;
    m_selecting = false;
    const QRectF chosen = Selection().translated(m_screenGeometry.topLeft());
    emit desktopRectSelected(LogicalToPhysical(chosen));
}

void DesktopShareSelectionWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    emit desktopRectSelected(LogicalToPhysical(m_screenGeometry));
}

void DesktopShareSelectionWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) emit cancelled();
}

void DesktopShareSelectionWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The dimming goes down first; the lighter fill and the border of the selection are then
    // painted over it.
    painter.fillRect(rect(), QColor(22, 22, 22, 178));
    if (!m_selecting) return;
    const QRectF r = Selection();
    painter.fillRect(r, QColor(182, 182, 182, 71));
    painter.setPen(QColor("#ee8d22"));
    painter.drawRect(r);
}

void DesktopSelectionManager::Start() {
    if (!RefusedToUser().empty()) return;
    const uint64_t desktop = DesktopWindowHandle();
    // With the desktop already shared, the same call acts as the off switch and opens no picker.
    if (IsWindowShared(desktop)) {
        if (auto media = ZumiMediaManager::Instance()) media->StopSharing(desktop);
        return;
    }
    SetDesktopShareRegion({});
    QtGUIThread::PostEvent([] {
        // A QPointer turns null once its widget is destroyed. Dropping those first means that only
        // pickers still alive keep a second Start from opening another set.
        std::erase_if(gPickers, [](const QPointer<DesktopShareSelectionWidget>& p) { return p.isNull(); });
        if (!gPickers.empty()) return;
        for (QScreen* screen : QGuiApplication::screens()) {
            auto* picker = new DesktopShareSelectionWidget(screen);
            picker->show();
            picker->raise();
            picker->activateWindow();
            gPickers.push_back(picker);
            // The picker is also the context object, so the connection ends with it.
            QObject::connect(picker, &DesktopShareSelectionWidget::desktopRectSelected, picker,
                             [](QRectF region) { p_OnRegionChosen(region); });
            QObject::connect(picker, &DesktopShareSelectionWidget::cancelled, picker, [] { p_CloseAll(); });
        }
        zumiLog((ZumiFormat("DesktopSelectionManager::Start: %1% pickers") % gPickers.size()).str(), 2);
    });
}

std::string DesktopSelectionManager::ShareWholeDesktop() {
    // This check runs before anything is posted, so its reason can be returned. The share itself
    // starts later on the Qt thread, where a refusal is shown in a message.
    if (std::string why = RefusedToUser(); !why.empty()) return why;
    QtGUIThread::PostEvent([] {
        QRect all;
        // Starts from a null rectangle, which united ignores: two 1920x1080 screens side by side
        // give 3840x1080.
        for (QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
        const QRectF physical = LogicalToPhysical(QRectF(all));
        const ZumiAppshareRect region{int32_t(physical.left()), int32_t(physical.top()),
                                      int32_t(physical.left() + physical.width()),
                                      int32_t(physical.top() + physical.height())};
        SetDesktopShareRegion(region);
        if (auto media = ZumiMediaManager::Instance())
            if (const std::string refusal = media->StartSharing(DesktopWindowHandle(), &region); !refusal.empty())
                ShowShareRefused({refusal + ".", "Screen sharing"});
    });
    return {};
}

std::vector<DesktopShareSelectionWidget*> DesktopSelectionManager::Pickers() {
    std::vector<DesktopShareSelectionWidget*> out;
    for (const auto& p : gPickers)
        if (p) out.push_back(p);
    return out;
}

void DesktopSelectionManager::p_OnRegionChosen(const QRectF& region) {
    // The frame drawn around the share is 3 logical pixels wide.
    const ZumiAppshareRect chosen = DesktopShareRegionFor(region, 0);
    // The inset depends on the scale of the screen under the choice, so the rectangle is first
    // worked out without one. At scale 1.5 the 3 pixels become trunc(4.5) = 4 on each side.
    const ZumiAppshareRect shared = DesktopShareRegionFor(region, PhysicalPixels(3, GetMonitorDpiScale(chosen)));
    SetDesktopShareRegion(shared);
    zumiLog((ZumiFormat("DesktopSelectionManager: region %1%,%2%,%3%,%4%") % shared.left % shared.top % shared.right %
             shared.bottom)
                .str(),
            2);
    if (auto media = ZumiMediaManager::Instance())
        if (const std::string refusal = media->StartSharing(DesktopWindowHandle(), &shared); !refusal.empty())
            ShowShareRefused({refusal + ".", "Screen sharing"});
    // The pickers close whether or not the share could start.
    p_CloseAll();
}

void DesktopSelectionManager::p_CloseAll() {
    for (const auto& picker : gPickers) {
        if (!picker) continue;
        picker->hide();
        picker->close();
        // This runs inside a signal from one of these pickers, whose event handler is still on the
        // stack, so deletion waits for the event loop. The list is emptied at once, and a new
        // Start need not wait for it.
        picker->deleteLater();
    }
    gPickers.clear();
}

/*
 * Paints a small, regularly renewed picture of a shared window, with its title and a pop-out
 * button laid over it while the mouse is inside. OnNewFrame starts a one-shot timer, whose end
 * asks for a repaint; paintEvent then renders the source into a cached pixmap or reuses the one it
 * has. The source supplies the picture, while the share supplies the title and receives the
 * undocking call.
 */
#include "Windows/meeting/AppShareThumbnailWidget.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Tools/Windows/ZumiClock.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {
constexpr int kRefreshMs = 1000;
constexpr uint32_t kGrabIntervalMs = 1000;
const char* const kPopoutIcon = ":/images/images/video_window/pop_out.svg";
}  // namespace

AppShareThumbnailWidget::AppShareThumbnailWidget(QWidget* share, QWidget* source, QWidget* parent)
    : QWidget(parent), m_share(share), m_source(source) {
    setObjectName("AppShareThumbnailWidget");
    resize(400, 244);
    setWindowTitle(QCoreApplication::translate("AppShareThumbnailWidget", "Form"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName("verticalLayout");
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    m_overlay = new QWidget(this);
    m_overlay->setObjectName("mouseHoverOverlay");
    m_overlay->setStyleSheet("#mouseHoverOverlay\n{\n\tbackground: rgba(0,0,0,0.5);\n}");
    m_overlay->setAttribute(Qt::WA_StyledBackground);
    auto* inner = new QVBoxLayout(m_overlay);
    inner->setObjectName("verticalLayout_2");
    inner->setContentsMargins(1, 1, 0, 0);
    m_labSharedBy = new QLabel(m_overlay);
    m_labSharedBy->setObjectName("labSharedBy");
    m_labSharedBy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    QFont font;
    font.setPointSize(9);
    m_labSharedBy->setFont(font);
    m_labSharedBy->setStyleSheet("#labSharedBy\n{\ncolor: white;\npadding-right:5px;\n}");
    // Window titles come from other programs: shown as typed.
    m_labSharedBy->setTextFormat(Qt::PlainText);
    m_labSharedBy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_labSharedBy->setWordWrap(true);
    m_labSharedBy->setText(QCoreApplication::translate("AppShareThumbnailWidget", "Shared by xxx"));
    inner->addWidget(m_labSharedBy);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout");
    row->setSpacing(0);
    row->addStretch(1);
    m_btnPopout = new QPushButton(m_overlay);
    m_btnPopout->setObjectName("btnPopout");
    m_btnPopout->setFixedSize(20, 20);
    m_btnPopout->setStyleSheet(
        "QPushButton\n{\n\tbackground-color:transparent;\n    margin:0;\n\tpadding:0;\n\tborder:0;\n}\n\n"
        "QPushButton:hover\n{\n\tbackground-color:#878787;\n}\n\nQPushButton:pressed\n{\n\tbackground-color:#7F7F7F;\n}");
    m_btnPopout->setIconSize(QSize(24, 24));
    m_btnPopout->setIcon(QIcon(LoadSvgPixmap(kPopoutIcon, m_btnPopout->size(), devicePixelRatioF())));
    row->addWidget(m_btnPopout);
    inner->addLayout(row);
    column->addWidget(m_overlay);
    m_overlay->hide();
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(m_btnPopout, &QPushButton::clicked, this, &AppShareThumbnailWidget::p_OnBtnPopout);
}

// Shrinks the source into the box in its own proportions and never enlarges it. For a box of
// 400x244, 1600x1600 becomes 400x400 by width and then 244x244 by height, which is why the height
// is tested second. An empty source counts as 320x240.
QSize AppShareThumbnailWidget::FitSize(QSize source, QSize box) {
    if (source.width() <= 0 || source.height() <= 0) source = QSize(320, 240);
    const float ratio = float(source.width()) / float(source.height());
    int w = source.width(), h = source.height();
    if (w > box.width()) {
        w = box.width();
        h = int(float(w) / ratio);
    }
    if (h > box.height()) {
        h = box.height();
        w = int(float(h) * ratio);
    }
    return QSize(w, h);
}

void AppShareThumbnailWidget::OnNewFrame() {
    // Frames that arrive while the timer runs are covered by the repaint it will ask for, so a
    // fast share costs one repaint a second.
    if (m_refresh.isActive()) return;
    m_refresh.start();
    // Makes the cached picture count as old, so the coming repaint draws a new one.
    m_grabTime = 0;
}

void AppShareThumbnailWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSize fit = FitSize(m_source ? m_source->size() : QSize(), size());
    const qreal d = devicePixelRatioF();
    const uint32_t now = uint32_t(tick ? tick() : GetTickMs());
    // The cache is measured in device pixels: 400 units wide on a screen with ratio 1.5 makes 600.
    const int deviceWidth = int(fit.width() * d);
    // The unsigned difference stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x100 it
    // is 512 ms. A changed width, after a resize or on a screen of another ratio, forces a new
    // picture at once.
    if (m_source && (uint32_t(now - m_grabTime) > kGrabIntervalMs || m_cache.width() != deviceWidth)) {
        // Drawn straight at the thumbnail's size: a zoomed share's picture may be many times
        // the screen, and a grab of it whole would be as large.
        const QSize whole = m_source->size();
        if (whole.isEmpty() || deviceWidth < 1) {
            m_cache = QPixmap();
        } else {
            // Taken from the source's proportions; at least 1, since a very flat source would
            // round to 0 and give a null pixmap.
            const int deviceHeight = std::max(1, int(std::lround(double(deviceWidth) * whole.height() / whole.width())));
            QPixmap shot(deviceWidth, deviceHeight);
            // A new pixmap's content is undefined, so whatever the source leaves unpainted must be
            // given a colour first.
            shot.fill(Qt::black);
            {
                // The inner block ends this painter before the pixmap is handed to the cache.
                QPainter painter(&shot);
                painter.scale(double(shot.width()) / whole.width(), double(shot.height()) / whole.height());
                m_source->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            m_cache = shot;
        }
        m_grabTime = now;
        ++m_grabs;
    }
    if (!m_cache.isNull()) {
        QPixmap shown = m_cache;
        // Set on a copy, so that 600 device pixels cover 400 units at ratio 1.5 while the cached
        // pixmap stays as it was rendered.
        shown.setDevicePixelRatio(d);
        p.drawPixmap((width() - fit.width()) / 2, (height() - fit.height()) / 2, shown);
    }
    // Selection wins over hovering.
    if (selected || m_hovered) {
        p.setPen(selected ? QColor(200, 200, 200) : QColor(60, 60, 60));
        // An outline is drawn one pixel beyond the rectangle's width and height; without the -1
        // its right and bottom sides would fall outside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void AppShareThumbnailWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    // The title is read on entering only; one that changes while the mouse stays appears at the
    // next entry.
    if (m_share) m_labSharedBy->setText(m_share->windowTitle());
    m_overlay->show();
    update();
}

void AppShareThumbnailWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    m_overlay->hide();
    update();
}

void AppShareThumbnailWidget::mousePressEvent(QMouseEvent* event) {
    // The base class ignores the press, so the parent receives it as well as the signal's
    // listeners.
    QWidget::mousePressEvent(event);
    emit OnMousePress();
}

void AppShareThumbnailWidget::p_OnBtnPopout() {
    if (m_share) QMetaObject::invokeMethod(m_share, "p_SetDocked", Q_ARG(bool, false));
}

/*
 * Places video widgets in a scrolling grid and builds the button bar that sits on a tile. Each
 * change of the tile map or of the view's size runs the same relayout, which computes rectangles,
 * applies them to the widgets and then sizes the scrolled contents. The relayout itself emits
 * nothing; its callers in this class emit OnLayoutChanged afterwards, so listeners that ask for
 * the rectangles get the new ones. Scrolling emits the same signal without a relayout, because it
 * changes only which tiles are visible.
 */
#include "Windows/meeting/video_cluster/video_tile_view.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "Windows/meeting/video_cluster/video_tile_layout.h"

VideoTileView::VideoTileView(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoTileView");
    resize(394, 297);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName("scrollArea");
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFrameShadow(QFrame::Plain);
    m_scrollArea->setLineWidth(0);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    // The relayout sets the contents' size itself; a resizable widget would be stretched by the
    // scroll area instead.
    m_scrollArea->setWidgetResizable(false);
    m_contents = new QWidget();
    m_contents->setObjectName("scrollAreaWidgetContents");
    m_contents->setGeometry(0, 0, 394, 297);
    m_contents->setStyleSheet("QWidget{background:transparent;}");
    m_scrollArea->setWidget(m_contents);
    layout->addWidget(m_scrollArea);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit OnLayoutChanged(); });
}

void VideoTileView::SetBackgroundColor(const QColor& colour) {
    // The selector names the contents widget, so the colour does not spread to the tiles inside
    // it. This replaces the transparent sheet set in the constructor.
    m_contents->setStyleSheet(QString("QWidget#%1 {background-color:%2;}").arg(m_contents->objectName(), colour.name()));
    m_contents->ensurePolished();
}

void VideoTileView::AddTile(const VideoUIInfo_t& info) {
    m_videos[info.id] = info;
    if (info.widget) {
        info.widget->setParent(m_contents);
        info.widget->show();
    }
    if (info.overlay) info.overlay->show();
    p_RelayoutVideosByPreferedWidth();
    emit OnLayoutChanged();
}

void VideoTileView::RemoveTile(const std::string& id) {
    const auto it = m_videos.find(id);
    if (it == m_videos.end()) return;
    // Only the overlay is hidden. The widget keeps its parent and visibility, and
    // VideoSplitView::SetSpotlight reparents it right after this call.
    if (it->second.overlay) it->second.overlay->hide();
    m_videos.erase(it);
    p_RelayoutVideosByPreferedWidth();
    emit OnLayoutChanged();
}

// The relayout for outside callers, for instance after SetAspectRatio, which stores the ratio
// without applying it.
void VideoTileView::p_RelayoutVideos() {
    p_RelayoutVideosByPreferedWidth();
    emit OnLayoutChanged();
}

void VideoTileView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_RelayoutVideosByPreferedWidth();
    emit OnLayoutChanged();
}

void VideoTileView::p_RelayoutVideosByPreferedWidth() {
    // With no tiles left, the contents keep their last size.
    if (m_videos.empty()) return;
    std::vector<TileLayoutItem> items;
    items.reserve(m_videos.size());
    for (const auto& [id, info] : m_videos) items.push_back({id});
    const int w = width();
    int h = height();
    // A small view gets one-pixel gaps: 180 x 400 uses 1, while 200 x 200 already uses 5.
    const int spacing = (w < 200 || h < 200) ? 1 : kSpacing;
    // The height goes in as the view's own and comes back larger when the grid needs more room,
    // which is what makes the contents scroll.
    LayoutTilesByPreferedWidth(kScrollBarAllowance, w, h, items, kPreferredTileWidth, m_aspectRatio, spacing);
    // The layout fills in rectangles by id and leaves the items in their order, so walking the map
    // again matches each video to its item by index.
    size_t i = 0;
    for (const auto& [id, info] : m_videos) {
        const TileLayoutItem& item = items[i++];
        // The right and bottom edges are exclusive: x1 = 0 and x2 = 250 give a width of 250.
        if (info.widget) info.widget->setGeometry(item.x1, item.y1, item.x2 - item.x1, item.y2 - item.y1);
        if (info.overlay && info.overlay->parentWidget()) {
            // Done after the tile has its new geometry, since the parent's width is read here. A
            // bar 90 wide on a tile 250 wide lands at x = 160.
            info.overlay->move(info.overlay->parentWidget()->width() - info.overlay->width(), 0);
            // Over the video areas that the tile took in after its overlay was made.
            info.overlay->raise();
        }
    }
    m_contents->setFixedSize(w, h);
}

std::vector<VideoRect> VideoTileView::GetTileRects() const {
    const QSize viewport = m_scrollArea->viewport()->size();
    // The visible part in contents coordinates: scrolled by 300 with a viewport 200 high, it
    // covers rows 300 to 499. A tile that overlaps it only partly still counts as visible.
    const QRect visible(QPoint(0, m_scrollArea->verticalScrollBar()->sliderPosition()), viewport);
    std::vector<VideoRect> rects;
    for (const auto& [id, info] : m_videos) {
        // A video without a widget gets a null rectangle, which intersects nothing, so it is
        // reported as not visible.
        const QRect g = info.widget ? info.widget->geometry() : QRect();
        rects.push_back({id, g, g.intersects(visible)});
    }
    return rects;
}

QPushButton* ClusterOverlayButton(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(29, 26);
    button->setIcon(QIcon(icon));
    button->setStyleSheet(
        "QPushButton{border:none;margin:0px;padding:0px;background-color:rgba(63,63,63,151);border-radius:4px;}"
        "QPushButton:pressed{background-color:rgba(83,83,83,190);}"
        "QPushButton:hover{background-color:rgba(63,63,63,190);}");
    return button;
}

VideoTileOverlay::VideoTileOverlay(QWidget* tile) : QWidget(tile) {
    setObjectName("VideoTileOverlay");
    resize(400, 300);
    btnContainer = new QWidget(this);
    btnContainer->setObjectName("btnContainer");
    btnContainer->setGeometry(140, 80, 121, 44);
    btnContainer->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* layout = new QHBoxLayout(btnContainer);
    layout->setObjectName("horizontalLayout");
    btnSnapIn = ClusterOverlayButton(btnContainer, "btnSnapIn", ":/images/images/video_window/pop_in.svg");
    btnPopout = ClusterOverlayButton(btnContainer, "btnPopout", ":/images/images/video_window/pop_out.svg");
    btnSpotlight = ClusterOverlayButton(btnContainer, "btnSpotlight", ":/images/images/video_window/pin_on.svg");
    layout->addWidget(btnSnapIn);
    layout->addWidget(btnPopout);
    layout->addWidget(btnSpotlight);
    btnSnapIn->setToolTip(tr("Snap in"));
    btnPopout->setToolTip(tr("Pop out"));
    btnSpotlight->setToolTip(tr("Spotlight"));
    btnSpotlight->hide();
    btnPopout->hide();
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // The callbacks are looked up at click time, so they can be set or replaced after
    // construction, and an empty one makes the click do nothing.
    connect(btnSpotlight, &QPushButton::clicked, this, [this] {
        if (spotlight) spotlight();
    });
    connect(btnPopout, &QPushButton::clicked, this, [this] {
        if (popOut) popOut();
    });
    connect(btnSnapIn, &QPushButton::clicked, this, [this] {
        if (snapIn) snapIn();
    });
}

// Call this after showing or hiding buttons: the size hint counts only the buttons that are not
// hidden. The bar has to be resized before the move, which uses its new width. The grid's relayout
// moves the bar but does not resize it.
void VideoTileOverlay::AdjustPosition() {
    btnContainer->resize(btnContainer->sizeHint());
    btnContainer->move(0, 0);
    resize(btnContainer->size());
    if (parentWidget()) move(parentWidget()->width() - width(), 0);
}

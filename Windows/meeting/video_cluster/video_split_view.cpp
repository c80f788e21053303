/*
 * Divides a set of videos between a grid of tiles and a single spotlight pane. The map of videos
 * is the master list, and the spotlight id names the one video that is out of the grid, or is
 * empty. Adding, removing and mode changes update that state first, then let UpdateSplitter choose
 * the visible panes and SetSpotlight move widgets between them. The split ratio is the lasting
 * form of the handle position: drags write it, while resizes and pane changes turn it back into
 * pixels.
 */
#include "Windows/meeting/video_cluster/video_split_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSplitter>

VideoSplitView::VideoSplitView(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoSplitView");
    resize(400, 300);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName("videoSplitter");
    m_splitter->setLineWidth(0);
    // Together with the 40-pixel minimum widths below, this stops a drag before either pane
    // vanishes, so pane visibility stays a matter for UpdateSplitter.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStyleSheet("QSplitter::handle {\n    background: black;\n\tborder-right: 1px solid #191919;\n}");
    m_tileView = new VideoTileView(m_splitter);
    m_tileView->setObjectName("videoTileView");
    m_spotlight = new QWidget(m_splitter);
    m_spotlight->setObjectName("spotlightContainer");
    m_splitter->addWidget(m_tileView);
    m_splitter->addWidget(m_spotlight);
    layout->addWidget(m_splitter);
    m_tileView->setMinimumWidth(40);
    m_spotlight->setMinimumWidth(40);
    SetViewMode(TileView);
    // The container is a plain QWidget with no layout, so its resizes are caught here to refit the
    // video inside it.
    m_spotlight->installEventFilter(this);
    connect(m_tileView, &VideoTileView::OnLayoutChanged, this, &VideoSplitView::OnLayoutChanged);
    // QSplitter emits this when a handle is moved, not for setSizes, so sizing from code does not
    // overwrite the ratio.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int, int) { p_OnSplitterMoved(); });
}

void VideoSplitView::UpdateSplitter() {
    bool tiles = true;
    bool spot = true;
    switch (m_viewMode) {
        case TileView: spot = false; break;
        case SpotlightOnly: tiles = false; break;
        case SpotlightView:
            tiles = m_videos.size() > 1;
            spot = !m_videos.empty();
            break;
    }
    // isHidden, not isVisible: the answer must not depend on whether the window is shown yet.
    const bool same = (!m_tileView->isHidden()) == tiles && (!m_spotlight->isHidden()) == spot;
    // With the same panes showing, the sizes are left alone. A ratio set through SetSplitRatio
    // therefore needs the pending flag before this call applies it.
    if (same && !m_bSizesPending) return;
    m_bSizesPending = false;
    m_tileView->setVisible(tiles);
    m_spotlight->setVisible(spot);
    const int w = width();
    int t = 0;
    if (tiles && !spot)
        t = w;
    else if (tiles && spot)
        t = static_cast<int>(w * m_splitRatio);
    // At width 1000 and ratio 0.2 this gives 200 to the tiles and 800 to the spotlight; with the
    // spotlight alone it gives 0 and 1000.
    m_splitter->setSizes({t, w - t});
}

// The map is sorted, so this is the smallest id in text order: "10" comes before "9".
std::string VideoSplitView::p_Candidate() const { return m_videos.empty() ? std::string() : m_videos.begin()->first; }

void VideoSplitView::AddVideo(const VideoUIInfo_t& info) {
    // The entry must be stored first: UpdateSplitter counts it and SetSpotlight ignores ids
    // missing from the map. In SpotlightView the first video opens the spotlight alone, the second
    // brings in the tiles.
    m_videos[info.id] = info;
    UpdateSplitter();
    if ((m_viewMode == SpotlightOnly || m_viewMode == SpotlightView) && m_spotlightId.empty())
        SetSpotlight(info);
    else
        m_tileView->AddTile(info);
}

void VideoSplitView::RemoveVideo(const std::string& id) {
    const auto it = m_videos.find(id);
    if (it == m_videos.end()) return;
    if (it->second.removalCallback) it->second.removalCallback();
    m_videos.erase(it);
    m_tileView->RemoveTile(id);
    if ((m_viewMode == SpotlightOnly || m_viewMode == SpotlightView) && m_spotlightId == id) {
        // Cleared before SetSpotlight, so that the removed video is not sent back to the grid.
        m_spotlightId.clear();
        const std::string candidate = p_Candidate();
        VideoUIInfo_t info;
        if (!candidate.empty()) info = m_videos[candidate];
        info.id = candidate;
        SetSpotlight(info);
        // Carries the removed id as the old one. With a candidate, SetSpotlight has already
        // emitted the change with an empty old id; without one it returns early and this is the
        // only signal.
        emit OnSpotlightChanged(m_spotlightId, id);
    }
    UpdateSplitter();
}

void VideoSplitView::p_ReturnSpotlightToTiles() {
    if (m_spotlightId.empty()) return;
    const auto it = m_videos.find(m_spotlightId);
    if (it != m_videos.end()) m_tileView->AddTile(it->second);
}

void VideoSplitView::SetSpotlight(const VideoUIInfo_t& info) {
    if (m_viewMode == TileView || info.id.empty() || info.id == m_spotlightId) return;
    p_ReturnSpotlightToTiles();
    const auto it = m_videos.find(info.id);
    if (it != m_videos.end()) {
        // RemoveTile also hides the overlay, which AddTile shows again when the video returns to
        // the grid.
        m_tileView->RemoveTile(info.id);
        if (QWidget* w = it->second.widget) {
            w->setParent(m_spotlight);
            w->move(0, 0);
            // Needed because QWidget::setParent hides the widget.
            w->show();
        }
        const std::string previous = m_spotlightId;
        m_spotlightId = info.id;
        emit OnSpotlightChanged(m_spotlightId, previous);
    }
    p_FitSpotlight();
    emit OnLayoutChanged();
}

void VideoSplitView::SetViewMode(ViewMode mode) {
    m_viewMode = mode;
    UpdateSplitter();
    if (mode == SpotlightView && m_spotlightId.empty()) {
        const std::string candidate = p_Candidate();
        if (!candidate.empty()) SetSpotlight(m_videos[candidate]);
    } else if (mode == TileView && !m_spotlightId.empty()) {
        const std::string previous = m_spotlightId;
        // Must run while the spotlight id is still set, as it looks the video up by that id.
        p_ReturnSpotlightToTiles();
        m_spotlightId.clear();
        emit OnSpotlightChanged(std::string(), previous);
    }
    emit OnViewModeChanged(mode);
}

void VideoSplitView::p_FitSpotlight() {
    const auto it = m_videos.find(m_spotlightId);
    if (it != m_videos.end() && it->second.widget) it->second.widget->resize(m_spotlight->size());
}

bool VideoSplitView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_spotlight && event->type() == QEvent::Resize) {
        p_FitSpotlight();
        emit OnLayoutChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void VideoSplitView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout has not resized the splitter yet; size it now so the ratio holds.
    m_splitter->resize(size());
    // A lone pane fills the splitter by itself; only two panes need the ratio applied again.
    if (!m_tileView->isHidden() && !m_spotlight->isHidden()) {
        const int w = width();
        const int t = static_cast<int>(w * m_splitRatio);
        m_splitter->setSizes({t, w - t});
    }
}

void VideoSplitView::p_OnSplitterMoved() {
    const int w = width();
    if (m_tileView->isHidden() || m_spotlight->isHidden() || w == 0) return;
    m_splitRatio = static_cast<float>(m_tileView->width()) / static_cast<float>(w);
    emit OnSplitPositionChanged();
}

std::vector<VideoRect> VideoSplitView::GetVideoRects() const {
    std::vector<VideoRect> rects = m_tileView->GetTileRects();
    // This rectangle starts at the spotlight pane's own origin, while the tile rectangles are
    // relative to the scrolled contents.
    if (!m_spotlightId.empty()) rects.push_back({m_spotlightId, m_spotlight->rect(), true});
    return rects;
}

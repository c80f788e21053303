#pragma once
// A tile view and a spotlight side by side in a splitter; decides which video stands in the
// spotlight and keeps the tile view's share of the width across resizes. Qt thread only.
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "Windows/meeting/video_cluster/video_tile_view.h"

class QSplitter;

class VideoSplitView : public QWidget {
    Q_OBJECT
public:
    enum ViewMode { TileView = 0, SpotlightOnly = 1, SpotlightView = 2 };
    static constexpr float kDefaultSplitRatio = 0.2f;

    explicit VideoSplitView(QWidget* parent = nullptr);

    void AddVideo(const VideoUIInfo_t& info);
    void RemoveVideo(const std::string& id);
    void SetSpotlight(const VideoUIInfo_t& info);
    void SetViewMode(ViewMode mode);
    std::vector<VideoRect> GetVideoRects() const;
    std::vector<float> GetSplitRatios() const { return {m_splitRatio}; }
    // After the owners change the ratio and set the pending flag.
    void UpdateSplitter();

    ViewMode Mode() const { return m_viewMode; }
    const std::string& SpotlightId() const { return m_spotlightId; }
    float SplitRatio() const { return m_splitRatio; }
    void SetSplitRatio(float ratio) { m_splitRatio = ratio; }
    void SetSizesPending(bool pending) { m_bSizesPending = pending; }
    bool HasVideo(const std::string& id) const { return m_videos.count(id) != 0; }
    const std::map<std::string, VideoUIInfo_t>& Videos() const { return m_videos; }
    VideoTileView* TileViewWidget() const { return m_tileView; }
    QWidget* SpotlightContainer() const { return m_spotlight; }
    QSplitter* Splitter() const { return m_splitter; }

signals:
    void OnSpotlightChanged(std::string newVideoId, std::string oldVideoId);
    void OnViewModeChanged(VideoSplitView::ViewMode mode);
    void OnLayoutChanged();
    void OnSplitPositionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_FitSpotlight();
    void p_ReturnSpotlightToTiles();
    std::string p_Candidate() const;
    void p_OnSplitterMoved();

    QSplitter* m_splitter = nullptr;
    VideoTileView* m_tileView = nullptr;
    QWidget* m_spotlight = nullptr;
    std::map<std::string, VideoUIInfo_t> m_videos;
    std::string m_spotlightId;
    ViewMode m_viewMode = TileView;
    float m_splitRatio = kDefaultSplitRatio;
    bool m_bSizesPending = false;
};

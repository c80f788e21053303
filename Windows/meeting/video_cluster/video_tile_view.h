#pragma once
// The tiles of the merged meeting window and of a participant's group: a grid of equal tiles
// of one aspect ratio in a vertically scrolling area, and the small button bar (spotlight,
// pop out, snap in) in a tile's top-right corner. Qt thread only.
#include <QColor>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QScrollArea;

// One small round-cornered button of the merged windows' overlays (a tile's bar, a group's
// name bar): 29 x 26, its icon on dark translucent grey.
QPushButton* ClusterOverlayButton(QWidget* parent, const char* name, const char* icon);

// A video handed to a tile or split view; the views place its widget but never own it.
struct VideoUIInfo_t {
    std::string id;
    QWidget* widget = nullptr;
    QWidget* overlay = nullptr;          // shown and hidden together with the tile
    std::function<void()> removalCallback;  // run when a split view drops the video
};

struct VideoRect {
    std::string id;
    QRect rect;
    bool visible = false;
};

class VideoTileView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPreferredTileWidth = 250;
    static constexpr int kScrollBarAllowance = 10;
    static constexpr int kSpacing = 5;

    explicit VideoTileView(QWidget* parent = nullptr);

    void AddTile(const VideoUIInfo_t& info);
    void RemoveTile(const std::string& id);
    std::vector<VideoRect> GetTileRects() const;
    void SetBackgroundColor(const QColor& colour);

    float AspectRatio() const { return m_aspectRatio; }
    void SetAspectRatio(float ratio) { m_aspectRatio = ratio; }
    const std::map<std::string, VideoUIInfo_t>& Videos() const { return m_videos; }
    QScrollArea* ScrollArea() const { return m_scrollArea; }
    QWidget* Contents() const { return m_contents; }

signals:
    void OnLayoutChanged();

public slots:
    void p_RelayoutVideos();
    void p_RelayoutVideosByPreferedWidth();
    void p_RelayoutVideosByPreferedNumTiles() {}

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_contents = nullptr;
    std::map<std::string, VideoUIInfo_t> m_videos;
    float m_aspectRatio = 4.0f / 3.0f;
};

class VideoTileOverlay : public QWidget {
    Q_OBJECT
public:
    explicit VideoTileOverlay(QWidget* tile);

    void AdjustPosition();

    QWidget* btnContainer = nullptr;
    QPushButton* btnSnapIn = nullptr;
    QPushButton* btnPopout = nullptr;
    QPushButton* btnSpotlight = nullptr;

    std::function<void()> spotlight;
    std::function<void()> popOut;
    std::function<void()> snapIn;
};

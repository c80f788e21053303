#pragma once
// Arranges the top-level video windows of a call: four tile modes, resizing all of them
// together, the first size and place of a new window, and saved arrangements that come back
// when the same windows are open on the same screens (kept in the per-user settings).
// The public operations may be called from any thread unless noted; the work runs on the
// Qt thread, where all widget access happens.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tools/Service/ZumiService.h"
#include "Windows/layout/ZumiLayoutWindows.h"

class QWidget;
class ZumiConfigUser;

enum ETileMode : int { TileAlongTop = 0, TileAlongLeft = 1, TileAlongRight = 2, TileAlongBottom = 3 };

// The snapshot of one video window that every layout algorithm works on.
struct VideoWindowInfo {
    int id = -1;
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    QRect geometry;  // inclusive corners, the window's client area
    std::string title;
    bool isLocal = false;
    bool isAux = false;
    bool hidden = false;
    float scale = 1.0f;
    int videoWidth = 320, videoHeight = 240;
    QWidget* window = nullptr;

    int ContentWidth() const { return geometry.width() - marginLeft - marginRight; }
};

// Rules the web API sets for windows by name ("setVideoWindow") and its merge switches.
struct NamedWindowRules {
    struct Geometry {
        int x1 = -1, y1 = -1, x2 = -1, y2 = -1;  // x2 - x1, y2 - y1: the size; x1 or y1 -1: no position

        // The rule of a corner and a size as the web command gives them, any 32-bit values:
        // an edge beyond the integer range stops at its end instead of wrapping round.
        static Geometry FromPlacement(int x, int y, int width, int height);
    };
    bool present = false;
    std::map<std::string, Geometry> geometry;  // wildcard pattern -> rule, first match wins
    std::map<std::string, bool> topMost;
    bool merge = false;
    bool force = false;
};

// Standard size of a window's video content: width and height of the video, whether it is
// fitted to the 320-pixel standard, and the global size factor.
QSize FitVideoSize(int width, int height, bool fit, float factor);
// Orderings of the snapshot records: local main camera, local extra cameras, then the others
// by title (larger windows first for tiling).
bool LayoutOrder(const VideoWindowInfo& a, const VideoWindowInfo& b);
bool TilingOrder(const VideoWindowInfo& a, const VideoWindowInfo& b);
// Candidate points in the order in which a tile mode tries them.
void SortCandidatePoints(std::vector<QPoint>& points, int mode);

class ZumiLayoutManager : public ZumiService<ZumiLayoutManager> {
public:
    using ScreenSource = std::function<std::vector<LayoutScreen>()>;  // primary screen first
    using AppShareSource = std::function<std::vector<std::pair<int, QWidget*>>()>;

    ZumiLayoutManager();
    ~ZumiLayoutManager() override;

    // Wiring, done once on the Qt thread before use.
    void SetWindowSource(std::shared_ptr<ZumiLayoutWindowSource> source);
    void SetScreenSource(ScreenSource screens);  // default: the application's screens
    void SetSettings(ZumiConfigUser* settings);  // default: ZumiConfigUser::Instance()
    void SetAppShareSource(AppShareSource source);
    void SetNamedWindowRules(NamedWindowRules rules);

    // Posted to the Qt thread.
    void SaveWindowsLayout();
    void ApplySavedWindowsLayout();
    void RetileWindows(int mode);
    void guiResizeAllVideoWindows(float step);
    void InitVideoWindowSize(int id, int videoWidth, int videoHeight);
    void TileAppShareWindow(int id);
    // Inline on the Qt thread, posted from elsewhere.
    void ComputeVideoWindowPlacement(int id);

    // On the caller's thread (the Qt thread for the window operations).
    bool ApplyWindowsLayout();
    void ClearSavedLayouts();
    bool HasSavedLayout();
    void SetEqualWindowSizes(bool on);
    void ResetWindowSizes();
    void StoreWindowLayout(const std::string& name, int x, int y, int width, int height, bool maximized,
                           bool fullscreen, bool pinned, const std::vector<float>& splitterPos);
    bool FindWindowLayout(const std::string& name, int& x, int& y, int& width, int& height, bool& maximized,
                          bool& fullscreen, bool& pinned, std::vector<float>& splitterPos);

    // The works themselves, on the Qt thread.
    void p_SaveWindowsLayout();
    void p_RetileWindows(int mode);
    void p_guiResizeAllVideoWindows(float step);
    void p_InitVideoWindowSize(int id, int videoWidth, int videoHeight);
    void p_ComputeVideoWindowPlacement(int id);
    void p_TileAppShareWindow(int id);
    void p_RetileAppShareWindows();

    // The snapshot and its helpers.
    std::vector<VideoWindowInfo> CollectVideoWindows();
    void ComputeWindowScales(std::vector<VideoWindowInfo>& records, float factor);
    QRect GetTilingArea(const std::vector<VideoWindowInfo>& records);
    void TileVideoWindows(std::vector<VideoWindowInfo>& records, int mode, float& factor);
    std::string GetScreensPattern();
    static std::string VideoSizeToken(const VideoWindowInfo& record);
    static bool IntersectsOtherWindow(const QRect& rect, const std::vector<VideoWindowInfo>& records, int id);
    QPoint AppShareCornerPoint(int mode, int width, int height);

    int TileMode() const { return tileMode_; }
    float SizeFactor() const { return sizeFactor_; }
    bool EqualSizes() const { return equalSizes_; }

private:
    std::shared_ptr<ZumiLayoutManager> Self();
    std::vector<LayoutScreen> Screens();
    ZumiConfigUser& Settings();
    void SetTopMostWindow(QWidget* window, bool topMost);
    static bool IsTopMostWindow(const QWidget* window);
    void ApplyVideoSizes(std::vector<VideoWindowInfo>& records, float factor);
    void TileWindowsPass(std::vector<VideoWindowInfo>& records, int mode, float& factor, const QRect& area);

    int tileMode_ = TileAlongTop;
    float sizeFactor_ = 1.0f;
    bool equalSizes_ = false;
    bool applying_ = false;
    std::shared_ptr<ZumiLayoutWindowSource> source_;
    ScreenSource screens_;
    AppShareSource appShare_;
    ZumiConfigUser* settings_ = nullptr;
    NamedWindowRules rules_;
};

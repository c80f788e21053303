// The layout manager's state, snapshot, orderings, saved layouts and the first size and
// place of a new video window.
#include "Windows/layout/ZumiLayoutManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

// Ignores case, so "anna" and "Anna" compare equal and neither sorts first.
int CompareLayoutTitles(const VideoWindowInfo& a, const VideoWindowInfo& b) {
    return QString::fromStdString(a.title).compare(QString::fromStdString(b.title), Qt::CaseInsensitive);
}

// Local windows first and, among them, the main camera before the extra ones.
int CompareLayoutKinds(const VideoWindowInfo& a, const VideoWindowInfo& b) {
    if (a.isLocal != b.isLocal) return a.isLocal ? -1 : 1;
    // Only local windows are split by this flag; remote ones compare equal here and are left to
    // the next criterion.
    if (a.isLocal && a.isAux != b.isAux) return a.isAux ? 1 : -1;
    return 0;
}

// One main window and the extra ones sorted right after it. The text holds their video size tokens
// and becomes part of the saved layout's key; ids follow the same order as the tokens.
struct LayoutGroupIds {
    std::string text;
    std::vector<int> ids;
};

// What is stored for one visible window: its pin state and its outer geometry.
struct LayoutGroupEntry {
    int id;
    bool pin;
    QRect rect;
};

struct LayoutGroupEntries {
    std::string text;
    std::vector<LayoutGroupEntry> entries;
};

// The first group stays in front because it starts with the window that sorts first, normally the
// local camera. The others are ordered by their size tokens, so the key does not depend on
// participants' titles.
template <class Group>
void SortLaterLayoutGroups(std::vector<Group>& groups) {
    if (groups.size() > 1)
        std::sort(groups.begin() + 1, groups.end(), [](const Group& a, const Group& b) { return a.text < b.text; });
}

}  // namespace

// Strict ordering for std::sort: kind first, then title. Saving and applying both sort with it,
// and must, or the same windows would form different groups and keys.
bool LayoutOrder(const VideoWindowInfo& a, const VideoWindowInfo& b) {
    if (const int kind = CompareLayoutKinds(a, b)) return kind < 0;
    return CompareLayoutTitles(a, b) < 0;
}

// Like LayoutOrder, but larger windows come before smaller ones of the same kind, and the title
// only breaks ties.
bool TilingOrder(const VideoWindowInfo& a, const VideoWindowInfo& b) {
    if (const int kind = CompareLayoutKinds(a, b)) return kind < 0;
    // Widened before multiplying, so a very large geometry cannot overflow int.
    const long long areaA = static_cast<long long>(a.geometry.width()) * a.geometry.height();
    const long long areaB = static_cast<long long>(b.geometry.width()) * b.geometry.height();
    if (areaA != areaB) return areaA > areaB;
    return CompareLayoutTitles(a, b) < 0;
}

ZumiLayoutManager::ZumiLayoutManager() = default;
ZumiLayoutManager::~ZumiLayoutManager() = default;

// The manager must be owned by a shared_ptr, or shared_from_this throws. The posted operations
// capture the result, which keeps the manager alive until they have run.
std::shared_ptr<ZumiLayoutManager> ZumiLayoutManager::Self() {
    return std::static_pointer_cast<ZumiLayoutManager>(shared_from_this());
}

void ZumiLayoutManager::SetWindowSource(std::shared_ptr<ZumiLayoutWindowSource> source) { source_ = std::move(source); }
void ZumiLayoutManager::SetScreenSource(ScreenSource screens) { screens_ = std::move(screens); }
void ZumiLayoutManager::SetSettings(ZumiConfigUser* settings) { settings_ = settings; }
void ZumiLayoutManager::SetAppShareSource(AppShareSource source) { appShare_ = std::move(source); }
void ZumiLayoutManager::SetNamedWindowRules(NamedWindowRules rules) { rules_ = std::move(rules); }

std::vector<LayoutScreen> ZumiLayoutManager::Screens() {
    // A screen source that has been set replaces the Qt query altogether.
    if (screens_) return screens_();
    std::vector<LayoutScreen> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen goes first because GetTilingArea falls back to the first entry.
    if (primary) screens.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) screens.push_back({screen->geometry(), screen->availableGeometry()});
    return screens;
}

ZumiConfigUser& ZumiLayoutManager::Settings() { return settings_ ? *settings_ : ZumiConfigUser::Instance(); }

bool ZumiLayoutManager::IsTopMostWindow(const QWidget* window) {
    if (!window) return false;
    // Once the native window exists its flags are the ones in effect; before that only the
    // widget's flags can be asked.
    if (const QWindow* native = window->windowHandle()) return native->flags().testFlag(Qt::WindowStaysOnTopHint);
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void ZumiLayoutManager::SetTopMostWindow(QWidget* window, bool topMost) {
    // Returning when nothing changes avoids a needless hide and show.
    if (!window || IsTopMostWindow(window) == topMost) return;
    // A flag change on the widget hides it; the shown window is shown again.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
    if (visible) window->show();
    if (auto* qtWindow = dynamic_cast<CQtWindow*>(window)) qtWindow->TopMostChanged(topMost);
}

bool ZumiLayoutManager::HasSavedLayout() {
    ZumiConfigUser& settings = Settings();
    std::lock_guard<std::recursive_mutex> g(settings.lock);
    return !settings.savedLayout.empty();
}

// ---- posting operations ----

void ZumiLayoutManager::SaveWindowsLayout() {
    // Posted, so callers on any thread return at once and the work runs later on the Qt thread.
    QtGUIThread::PostEvent([self = Self()] { self->p_SaveWindowsLayout(); });
}
void ZumiLayoutManager::ApplySavedWindowsLayout() {
    QtGUIThread::PostEvent([self = Self()] { self->ApplyWindowsLayout(); });
}
void ZumiLayoutManager::RetileWindows(int mode) {
    QtGUIThread::PostEvent([self = Self(), mode] { self->p_RetileWindows(mode); });
}
void ZumiLayoutManager::guiResizeAllVideoWindows(float step) {
    QtGUIThread::PostEvent([self = Self(), step] { self->p_guiResizeAllVideoWindows(step); });
}
void ZumiLayoutManager::InitVideoWindowSize(int id, int w, int h) {
    QtGUIThread::PostEvent([self = Self(), id, w, h] { self->p_InitVideoWindowSize(id, w, h); });
}
void ZumiLayoutManager::TileAppShareWindow(int id) {
    QtGUIThread::PostEvent([self = Self(), id] { self->p_TileAppShareWindow(id); });
}
void ZumiLayoutManager::ComputeVideoWindowPlacement(int id) {
    // On the Qt thread the window is placed before this call returns; from elsewhere the placement
    // is posted and happens later.
    if (IsInQtThread()) {
        p_ComputeVideoWindowPlacement(id);
        return;
    }
    QtGUIThread::PostEvent([self = Self(), id] { self->p_ComputeVideoWindowPlacement(id); });
}

// ---- snapshot ----

std::vector<VideoWindowInfo> ZumiLayoutManager::CollectVideoWindows() {
    std::vector<VideoWindowInfo> records;
    // Without a source there are no records, and the operations built on the snapshot do nothing.
    if (!source_) return records;
    for (const LayoutWindowEntry& entry : source_->VideoWindows()) {
        if (!entry.window) continue;
        VideoWindowInfo record;
        record.id = entry.id;
        record.marginLeft = entry.margins.left();
        record.marginTop = entry.margins.top();
        record.marginRight = entry.margins.right();
        record.marginBottom = entry.margins.bottom();
        // A copy taken now: after moving or resizing a window the records are out of date and must
        // be collected again.
        record.geometry = entry.window->geometry();
        record.title = entry.title.toStdString();
        record.isLocal = entry.isLocal;
        record.isAux = entry.isAux;
        record.hidden = !entry.window->isVisible();
        record.window = entry.window;
        records.push_back(std::move(record));
    }
    return records;
}

// Scale is the content width over the video width, divided by the common factor. Content 640 wide
// showing a 320 wide video gives 2, or 1 with a factor of 2.
void ZumiLayoutManager::ComputeWindowScales(std::vector<VideoWindowInfo>& records, float factor) {
    for (VideoWindowInfo& record : records) {
        const std::optional<QSize> size = source_ ? source_->VideoSize(record.id) : std::nullopt;
        if (size && size->width() > 0 && size->height() > 0) {
            record.videoWidth = size->width();
            record.videoHeight = size->height();
        } else {
            // Stands in while no video size is known. It also keeps the division below from
            // dividing by zero.
            record.videoWidth = 320;
            record.videoHeight = 240;
        }
        record.scale = static_cast<float>(record.ContentWidth()) / static_cast<float>(record.videoWidth) / factor;
    }
}

// The usable part of the screen that holds the first record's top left corner. If that corner lies
// on no screen, the first screen is used; with no records or no screens the result is an empty
// rectangle.
QRect ZumiLayoutManager::GetTilingArea(const std::vector<VideoWindowInfo>& records) {
    if (records.empty()) return QRect();
    const std::vector<LayoutScreen> screens = Screens();
    if (screens.empty()) return QRect();
    const QPoint corner = records.front().geometry.topLeft();
    for (const LayoutScreen& screen : screens)
        if (screen.geometry.contains(corner)) return screen.available;
    return screens.front().available;
}

// Left, right, top and bottom of all screens together. One 1920x1080 screen at the origin gives "0
// 1920 0 1080", so a layout is found again only under the same overall bounds.
std::string ZumiLayoutManager::GetScreensPattern() {
    QRect bounds;
    for (const LayoutScreen& screen : Screens()) bounds = bounds.united(screen.geometry);
    // QRect::right() and bottom() name the last pixel inside, hence the added 1.
    return std::to_string(bounds.left()) + " " + std::to_string(bounds.right() + 1) + " " +
           std::to_string(bounds.top()) + " " + std::to_string(bounds.bottom() + 1);
}

// A 640x360 video gives "_640x360". The video's size is used, not the window's, so resizing a
// window does not change the key.
std::string ZumiLayoutManager::VideoSizeToken(const VideoWindowInfo& record) {
    return "_" + std::to_string(record.videoWidth) + "x" + std::to_string(record.videoHeight);
}

// Hidden windows and the window with the given id do not count. Rectangles that only touch do not
// intersect, so windows may stand edge to edge.
bool ZumiLayoutManager::IntersectsOtherWindow(const QRect& rect, const std::vector<VideoWindowInfo>& records, int id) {
    for (const VideoWindowInfo& record : records)
        if (record.id != id && !record.hidden && record.geometry.intersects(rect)) return true;
    return false;
}

// ---- saved layouts ----

void ZumiLayoutManager::p_SaveWindowsLayout() {
    zumiLog("ZumiLayoutManager::SaveWindowsLayout", 2);
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    if (records.empty()) return;
    std::sort(records.begin(), records.end(), LayoutOrder);
    ComputeWindowScales(records, sizeFactor_);

    std::vector<LayoutGroupEntries> groups;
    const VideoWindowInfo& first = records.front();
    LayoutGroupEntries current{VideoSizeToken(first), {}};
    if (!first.hidden) current.entries.push_back({first.id, IsTopMostWindow(first.window), first.geometry});
    for (const VideoWindowInfo& record : records) {
        if (record.id == first.id || record.hidden) continue;
        bool pin = false;
        // A window that is not an extra one closes the current group and starts its own. Extra
        // windows join the group of the window sorted before them and are stored as not pinned.
        if (!record.isAux) {
            groups.push_back(std::move(current));
            current = {};
            pin = IsTopMostWindow(record.window);
        }
        current.entries.push_back({record.id, pin, record.geometry});
        current.text += VideoSizeToken(record);
    }
    if (!current.entries.empty()) groups.push_back(std::move(current));
    if (groups.empty()) return;

    // Sorted before the key and the entries are built, since both are written in group order and
    // are matched up by index when applied.
    SortLaterLayoutGroups(groups);
    std::string pattern = GetScreensPattern() + " ";
    std::vector<ZumiConfigUser::SavedLayoutEntry> stored;
    for (const LayoutGroupEntries& group : groups) {
        pattern += group.text + " ";
        ZumiConfigUser::SavedLayoutEntry entry;
        for (const LayoutGroupEntry& e : group.entries) {
            // The five lists run in parallel: index j in each belongs to the same window, and
            // ApplyWindowsLayout checks their lengths before reading.
            entry.pin.push_back(e.pin);
            entry.x.push_back(e.rect.left());
            entry.y.push_back(e.rect.top());
            entry.width.push_back(e.rect.width());
            entry.height.push_back(e.rect.height());
        }
        stored.push_back(std::move(entry));
    }
    ZumiConfigUser& settings = Settings();
    std::map<std::string, std::vector<ZumiConfigUser::SavedLayoutEntry>> table;
    {
        std::lock_guard<std::recursive_mutex> g(settings.lock);
        table = settings.savedLayout;
    }
    // Saving again with the same screens and video sizes replaces the earlier layout; other keys
    // stay.
    table[pattern] = std::move(stored);
    zumiLog("ZumiLayoutManager::SaveWindowsLayout save layout pattern: " + pattern, 2);
    std::lock_guard<std::recursive_mutex> g(settings.lock);
    settings.savedLayout = std::move(table);
    settings.Save();
}

bool ZumiLayoutManager::ApplyWindowsLayout() {
    zumiLog("ZumiLayoutManager::ApplyWindowsLayout", 2);
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    if (records.empty()) return false;
    std::sort(records.begin(), records.end(), LayoutOrder);
    ComputeWindowScales(records, sizeFactor_);

    // Hidden windows count here, unlike when saving: a layout saved without them does not
    // match while they exist.
    std::vector<LayoutGroupIds> groups;
    const VideoWindowInfo& first = records.front();
    // The screen bounds are put into the first group's text, which stays in front when sorting, so
    // the finished key has the same form as the one written when saving.
    LayoutGroupIds current{GetScreensPattern() + " " + VideoSizeToken(first), {first.id}};
    std::map<int, QWidget*> windows;
    for (const VideoWindowInfo& record : records) {
        windows[record.id] = record.window;
        if (record.id == first.id) continue;
        if (!record.isAux) {
            groups.push_back(std::move(current));
            current = {};
        }
        current.ids.push_back(record.id);
        current.text += VideoSizeToken(record);
    }
    groups.push_back(std::move(current));
    SortLaterLayoutGroups(groups);
    std::string pattern;
    for (const LayoutGroupIds& group : groups) pattern += group.text + " ";

    std::vector<ZumiConfigUser::SavedLayoutEntry> stored;
    {
        ZumiConfigUser& settings = Settings();
        std::lock_guard<std::recursive_mutex> g(settings.lock);
        // Only an exact key counts. On a miss the result is false and callers go on with their own
        // placement.
        auto it = settings.savedLayout.find(pattern);
        if (it == settings.savedLayout.end()) {
            zumiLog("ZumiLayoutManager::ApplyWindowsLayout current pattern not exist: " + pattern, 2);
            return false;
        }
        stored = it->second;
    }
    zumiLog("ZumiLayoutManager::ApplyWindowsLayout Use saved layout for current pattern: " + pattern, 2);
    // Everything is checked before any window moves, because the loops below index the stored
    // lists without further tests. A mismatch leaves all windows where they are.
    bool sizesMatch = groups.size() == stored.size();
    for (size_t i = 0; sizesMatch && i < groups.size(); ++i) {
        const ZumiConfigUser::SavedLayoutEntry& e = stored[i];
        const size_t n = groups[i].ids.size();
        sizesMatch = e.pin.size() == n && e.x.size() == n && e.y.size() == n && e.width.size() == n &&
                     e.height.size() == n;
    }
    if (!sizesMatch) {
        zumiLog("ZumiLayoutManager::ApplyWindowsLayout: Layout Size Not Match.", 0);
        return false;
    }
    // Undocking, or showing a window again after a flag change, can ask for placement in the
    // middle of this loop. p_ComputeVideoWindowPlacement returns at once while the flag is set, so
    // it cannot move windows being restored.
    applying_ = true;
    for (size_t i = 0; i < groups.size(); ++i) {
        for (size_t j = 0; j < groups[i].ids.size(); ++j) {
            const int id = groups[i].ids[j];
            QWidget* window = windows[id];
            if (!window) continue;
            // Undocked first, so that the stored geometry is applied to a window standing on its
            // own.
            if (source_) source_->SetMerged(id, false);
            window->setGeometry(stored[i].x[j], stored[i].y[j], stored[i].width[j], stored[i].height[j]);
            SetTopMostWindow(window, stored[i].pin[j]);
        }
    }
    applying_ = false;
    return true;
}

void ZumiLayoutManager::ClearSavedLayouts() {
    ZumiConfigUser& settings = Settings();
    std::lock_guard<std::recursive_mutex> g(settings.lock);
    settings.savedLayout.clear();
    settings.Save();
}

void ZumiLayoutManager::StoreWindowLayout(const std::string& name, int x, int y, int width, int height, bool maximized,
                                          bool fullscreen, bool pinned, const std::vector<float>& splitterPos) {
    ZumiConfigUser& settings = Settings();
    std::lock_guard<std::recursive_mutex> g(settings.lock);
    // Creates the entry if the name is new, otherwise overwrites every field of the old one.
    ZumiConfigUser::WindowLayout& layout = settings.windowLayout[name];
    layout.x = x;
    layout.y = y;
    layout.width = width;
    layout.height = height;
    layout.maximized = maximized;
    layout.fullscreen = fullscreen;
    layout.pinned = pinned;
    layout.splitterPos = splitterPos;
    settings.Save();
}

bool ZumiLayoutManager::FindWindowLayout(const std::string& name, int& x, int& y, int& width, int& height,
                                         bool& maximized, bool& fullscreen, bool& pinned,
                                         std::vector<float>& splitterPos) {
    ZumiConfigUser& settings = Settings();
    std::lock_guard<std::recursive_mutex> g(settings.lock);
    auto it = settings.windowLayout.find(name);
    // For an unknown name the output arguments are left untouched, so callers may preset defaults.
    if (it == settings.windowLayout.end()) return false;
    const ZumiConfigUser::WindowLayout& layout = it->second;
    x = layout.x;
    y = layout.y;
    width = layout.width;
    height = layout.height;
    maximized = layout.maximized;
    fullscreen = layout.fullscreen;
    pinned = layout.pinned;
    splitterPos = layout.splitterPos;
    return true;
}

// ---- a new window's size and place ----

NamedWindowRules::Geometry NamedWindowRules::Geometry::FromPlacement(int x, int y, int width, int height) {
    // Turns a corner and a size into the opposite corner: x 100 and width 640 give 740. The sum is
    // made in 64 bits and clamped to the int range, so extreme input cannot overflow.
    const auto edge = [](int corner, int size) {
        const int64_t end = static_cast<int64_t>(corner) + size;
        return static_cast<int>(std::clamp<int64_t>(end, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return Geometry{x, y, edge(x, width), edge(y, height)};
}

namespace {

// Rules are tried in their stored order and the first matching pattern wins, so specific patterns
// must stand before general ones. Null means that no rule matches.
const NamedWindowRules::Geometry* FirstGeometryRule(const NamedWindowRules& rules, const std::string& name) {
    for (const auto& [pattern, rule] : rules.geometry)
        if (WildcardMatch(pattern, name, false)) return &rule;
    return nullptr;
}

// The web command takes any width and height: a rule whose size is nothing (-1 x -1 names
// no size) sizes no window, or the video would shrink to nothing.
bool RuleGivesSize(const NamedWindowRules::Geometry& rule) {
    return rule.x2 - rule.x1 >= 1 && rule.y2 - rule.y1 >= 1;
}

// A -1 in either coordinate means no position, so a window cannot be placed by rule at exactly -1.
bool RuleGivesPosition(const NamedWindowRules::Geometry& rule) { return rule.x1 != -1 && rule.y1 != -1; }

}  // namespace

// Sizes a window to its video and then finds room for it. A window that already had a real size
// and roughly keeps its proportions is left alone. Otherwise a named rule may decide; failing
// that, the window is resized, then a saved layout is tried, and a general tiling is the last
// resort.
void ZumiLayoutManager::p_InitVideoWindowSize(int id, int w, int h) {
    if (!source_) return;
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    auto own = std::find_if(records.begin(), records.end(), [id](const VideoWindowInfo& r) { return r.id == id; });
    if (own == records.end()) return;
    QWidget* window = own->window;
    const bool local = own->isLocal;
    bool defaulted = false;
    if (w < 1 || h < 1) {
        w = 320;
        h = 240;
        // A made-up size must not be marked as the real one, so the first true size still counts
        // as new later.
        defaulted = true;
    }
    const QSize size = FitVideoSize(w, h, local || sizeFactor_ != 1.0f || equalSizes_, sizeFactor_);
    w = size.width();
    h = size.height();
    // Read before the mark is set below; the other way round every window would look as if it had
    // been sized before.
    const bool wasInitialised = source_->IsSizeInitialised(id);
    if (!defaulted) source_->MarkSizeInitialised(id, w, h);
    // If the window reports no area, its size less the margins is used: 340x280 with margins 10,
    // 30, 10 and 10 gives 320x240.
    const QSize area = source_->VideoAreaSize(id).value_or(
        QSize(window->width() - own->marginLeft - own->marginRight, window->height() - own->marginTop - own->marginBottom));
    const float cw = static_cast<float>(area.width()), ch = static_cast<float>(area.height());
    // Compares height over width. A 640x360 video (0.5625) in a 320x240 area (0.75) differs by
    // 0.1875 and is resized; a 640x480 video there differs by 0. An area without width counts as
    // ratio 0.
    const float diff = std::fabs(static_cast<float>(h) / static_cast<float>(w) - (cw > 0 ? ch / cw : 0.0f));
    if (diff <= 0.1f) {
        // The proportions still fit, so a size the user may have chosen is kept.
        if (wasInitialised) return;
        if ((local || sizeFactor_ != 1.0f) && area == QSize(w, h)) return;
    }
    // Named rules apply only to the first real sizing, so later changes of the video do not pull
    // the window back to them.
    if (rules_.present && !wasInitialised) {
        const std::string name = source_->WindowName(id);
        const NamedWindowRules::Geometry* rule = name.empty() ? nullptr : FirstGeometryRule(rules_, name);
        // A rule that gives neither a place nor a size leaves the window to the video's size.
        if (rule && (RuleGivesSize(*rule) || RuleGivesPosition(*rule))) {
            if (RuleGivesPosition(*rule)) window->move(rule->x1, rule->y1);
            // A rule with only a position still needs a size, which then comes from the video plus
            // the margins.
            if (RuleGivesSize(*rule))
                window->resize(rule->x2 - rule->x1, rule->y2 - rule->y1);
            else
                window->resize(w + own->marginLeft + own->marginRight, h + own->marginTop + own->marginBottom);
            return;
        }
    }
    window->resize(w + own->marginLeft + own->marginRight, h + own->marginTop + own->marginBottom);

    // The resize has changed the geometry, and the overlap test below needs the current one.
    records = CollectVideoWindows();
    const VideoWindowInfo* record = nullptr;
    for (const VideoWindowInfo& r : records)
        if (r.id == id) record = &r;
    if (!record || record->hidden) return;
    // A saved layout that matches places all windows, this one included, so nothing is left to do.
    if (HasSavedLayout() && ApplyWindowsLayout()) return;
    const QRect rect = record->geometry;
    const QRect tilingArea = GetTilingArea(records);
    // The intersection equals the rectangle only if the window lies wholly inside the area.
    // Overlapping another window or sticking out causes all windows to be tiled again.
    if (IntersectsOtherWindow(rect, records, id) || tilingArea.intersected(rect) != rect)
        TileVideoWindows(records, tileMode_, sizeFactor_);
}

// Places a visible window by the first means that works: a named rule with a position, a saved
// layout, a free spot beside the other windows, or a retile of everything.
void ZumiLayoutManager::p_ComputeVideoWindowPlacement(int id) {
    if (applying_ || !source_) return;
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    auto own = std::find_if(records.begin(), records.end(), [id](const VideoWindowInfo& r) { return r.id == id; });
    if (own == records.end() || own->hidden) return;
    QWidget* window = own->window;
    const bool takeOutOfMerge = rules_.merge && !rules_.force;
    if (rules_.present) {
        const std::string name = source_->WindowName(id);
        if (!name.empty()) {
            bool placed = false;
            if (const NamedWindowRules::Geometry* rule = FirstGeometryRule(rules_, name)) {
                const int width = rule->x2 - rule->x1, height = rule->y2 - rule->y1;
                if (RuleGivesSize(*rule)) window->resize(width, height);
                if (RuleGivesPosition(*rule)) {
                    window->move(rule->x1, rule->y1);
                    placed = true;
                }
                // A rule may give a size without a position. It then still takes the window out of
                // the merged view, but the search for a place goes on below.
                const bool givesSomething = placed || width != -1 || height != -1;
                if (givesSomething && takeOutOfMerge) source_->SetMerged(id, false);
            }
            // Checked apart from the geometry rules, so a window can be pinned by one pattern and
            // placed by another. The first match ends the loop.
            for (const auto& [pattern, topMost] : rules_.topMost) {
                if (WildcardMatch(pattern, name, false)) {
                    SetTopMostWindow(window, topMost);
                    break;
                }
            }
            if (placed) return;
        }
    }
    if (HasSavedLayout() && ApplyWindowsLayout()) {
        if (takeOutOfMerge) source_->SetMerged(id, false);
        return;
    }

    // A rule may have resized the window above, so the size used for the search is read again.
    records = CollectVideoWindows();
    const VideoWindowInfo* record = nullptr;
    std::vector<QPoint> points;
    for (const VideoWindowInfo& r : records) {
        if (r.id == id) {
            record = &r;
            continue;
        }
        if (r.hidden) continue;
        const QRect& g = r.geometry;
        // Each visible window offers its four outer corners as starting points. One at 0,0 sized
        // 320x240 gives 0,0, 320,0, 0,240 and 320,240.
        points.emplace_back(g.left(), g.top());
        points.emplace_back(g.right() + 1, g.top());
        points.emplace_back(g.left(), g.bottom() + 1);
        points.emplace_back(g.right() + 1, g.bottom() + 1);
    }
    if (!record) return;
    const QRect area = GetTilingArea(records);
    // Adds the corner of the usable area from which this mode starts, so there is a candidate even
    // when no other window is open.
    switch (tileMode_) {
        case TileAlongRight: points.emplace_back(area.right() + 1, area.top()); break;
        case TileAlongBottom: points.emplace_back(area.left(), area.bottom() + 1); break;
        default: points.emplace_back(area.left(), area.top()); break;
    }
    SortCandidatePoints(points, tileMode_);
    for (const QPoint& p : points) {
        QRect rect(p, record->geometry.size());
        // Along the right edge a point marks the window's right side, not its left. With p.x() at
        // 1920 and a width of 320 the window covers 1600 to 1919. The bottom mode does the same
        // with the lower side.
        if (tileMode_ == TileAlongRight) rect.moveRight(p.x() - 1);
        if (tileMode_ == TileAlongBottom) rect.moveBottom(p.y() - 1);
        // The first point in sorted order where the window fits inside the area and overlaps no
        // visible window is taken.
        if (area.intersected(rect) == rect && !IntersectsOtherWindow(rect, records, id)) {
            window->setGeometry(rect);
            return;
        }
    }
    // No free spot is large enough, so the other windows have to move as well.
    p_RetileWindows(tileMode_);
}

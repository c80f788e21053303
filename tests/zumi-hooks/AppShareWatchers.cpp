// The test build's watcher of sharing, ZUMI_TEST_SHARES=1: the viewer windows of remote
// shares with the screen rectangle of their picture and the picture's own size, the sharer's
// frames with the shared area, the frame's ring and toolbar, and the desktop region pickers;
// one line each, logged at each change; and once a second the frames each share window has
// presented so far, with the time, so a test reads the rate the viewer sees.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"
#include "Windows/AppShare/annotation/ColorPickerWidget.h"
#include "Windows/AppShare/app_share_service.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/AppShare/share_button.h"
#include "Windows/QtGUI/QtZoomPanWidget.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/QtGUI/ZumiQtVideoBuffer.h"
#include "Windows/meeting/AppShareThumbnailWidget.h"
#include "Windows/meeting/video_master_window.h"
#include "zumi-hooks/PageWatchers.h"

namespace {

// Samples the sharing windows on timers and turns their state into lines of text for a test to
// read. WatchAppSharesForTest registers five samplers, and each builds its line afresh from the
// share service, the share button or the desktop pickers, so no pointer to a window is kept
// between samples. The helpers above it write rectangles, centres and drawing tools in one format
// for the viewer's and the sharer's side. What lasts from sample to sample here is the count of
// presented frames, which lives on the video widget itself and so goes away with it. Rect converts
// no coordinates: a caller whose rectangle is relative to a widget must move it to the screen
// first.
std::string Rect(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height());
}

// The point a test clicks to hit the widget, which must not be null. QRect's centre rounds down: a
// 100x30 widget whose corner is at 200,50 on the screen gives "249,64".
std::string Centre(QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return std::to_string(c.x()) + "," + std::to_string(c.y());
}

// The canvas's pen colour and cursor, the Color and Clear buttons and, while it shows, the
// colour popup with the centre of each of its colours.
std::string DrawingTools(AnnotationWidget* canvas, QPushButton* color, QPushButton* clear, ColorPickerWidget* picker) {
    // The canvas must exist, while the buttons and the picker may be null and are then left out.
    // The colour is written as #rrggbb, without its alpha.
    std::string line = " pen colour " + canvas->penColor.name().toStdString();
    // The mode alone doesn't prove that the pointer changed, so "pencil" also needs a cursor made
    // from a picture instead of one of the standard shapes.
    if (canvas->Mode() == kAnnotationPen && canvas->cursor().shape() == Qt::BitmapCursor) line += " pencil";
    if (color && color->isVisible()) line += " color at " + Centre(color);
    if (clear && clear->isVisible()) line += " clear at " + Centre(clear);
    if (picker && picker->isVisible()) {
        line += " picker";
        // Colours are numbered from 1 in the line but from 0 in the picker: "colour1" is
        // ColorButton(0).
        for (int i = 0; i < ColorPickerWidget::kColorCount; ++i)
            line += " colour" + std::to_string(i + 1) + " at " + Centre(picker->ColorButton(i));
    }
    return line;
}

// The frames a share window's picture has presented since it opened, counted on the widget
// itself from the first time the watcher meets it.
constexpr const char* kPresentedProperty = "zumiTestFramesPresented";

// The first call for a widget starts the counting and returns 0; frames presented before it are
// not in the count.
long long FramesPresented(VideoRenderWidget* video) {
    // The property is also the mark that the signal is connected. Without this test each sample
    // would add a connection, and one frame would count several times.
    if (!video->property(kPresentedProperty).isValid()) {
        video->setProperty(kPresentedProperty, 0LL);
        // The widget is the context object as well as the sender, so the connection ends with it
        // and the captured pointer can't outlive it. Qt runs the lambda in the widget's thread, so
        // reading and rewriting the property needs no lock.
        QObject::connect(video, &VideoRenderWidget::FramePresented, video, [video] {
            video->setProperty(kPresentedProperty, video->property(kPresentedProperty).toLongLong() + 1);
        });
    }
    return video->property(kPresentedProperty).toLongLong();
}

}  // namespace

void WatchAppSharesForTest(QObject* owner) {
    // The variable's presence is what counts, not its value: ZUMI_TEST_SHARES=0 switches the
    // watcher on too.
    if (!std::getenv("ZUMI_TEST_SHARES")) return;
    // This line ends with the time, so it differs at each sample and the period of 1000 ms sets
    // how often it is logged. Put into one of the 150 ms lines below, the time would make that
    // line new at each sample as well.
    LogEachNewLineForTest(owner, 1000, []() -> std::string {
        auto service = CAppShareService::Instance();
        std::string line = "Share frames presented:";
        int counted = 0;
        // Without a service the loop runs over an empty list. The typed empty vector gives both
        // arms of the conditional the same type.
        for (AppShareFeedWindow* window : service ? service->GetAppShareWindows() : std::vector<AppShareFeedWindow*>{}) {
            ++counted;
            line += " window " + window->Feed().owner.account_name() + " feed " + std::to_string(window->Feed().index) +
                    " presented " + std::to_string(FramesPresented(window->Video())) + ";";
        }
        // With no share window there is no line at all; one holding just the time would be new
        // every second.
        if (!counted) return {};
        // The steady clock doesn't jump when the system time is set, so differences between two
        // lines can be trusted as durations: 30 frames at 5000 ms and 60 at 6000 ms make 30 frames
        // a second. Its start is arbitrary, so a single value means nothing as a time of day.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        return line + " at " + std::to_string(ms) + " ms";
    });
    // Sampled every 150 ms: a state that comes and goes between two samples leaves no trace in the
    // log.
    LogEachNewLineForTest(owner, 150, []() -> std::string {
        std::string line = "Share windows:";
        auto service = CAppShareService::Instance();
        int shown = 0;
        for (AppShareFeedWindow* window : service ? service->GetAppShareWindows() : std::vector<AppShareFeedWindow*>{}) {
            // A docked window is hidden: its picture and panel show in the meeting window.
            if (!window->isVisible() && !window->Docked()) continue;
            ++shown;
            VideoRenderWidget* video = window->Video();
            line += " window " + window->Feed().owner.account_name() + " feed " + std::to_string(window->Feed().index) +
                    " title \"" + window->windowTitle().toStdString() + "\"";
            const QSize size = video->VideoSize();
            // Without a picture size there is nothing to fit, and the line then has no "video"
            // part.
            if (size.width() > 0 && size.height() > 0) {
                // The fitted rectangle is relative to the video widget, so the widget's screen
                // corner is added: a target of 0,60,640,360 in a widget at 300,200 is written as
                // "300,260,640,360".
                const VideoFit fit = FitVideoToWidget(video->size(), video->devicePixelRatioF(), size);
                line += " video " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " picture " +
                        Rect(fit.target.translated(video->mapToGlobal(QPoint(0, 0))));
            }
            // The sharer's cursor: the label's top-left corner, on the screen.
            if (QLabel* cursor = window->CursorLabel(); cursor->isVisible()) {
                const QPoint at = cursor->mapToGlobal(QPoint(0, 0));
                line += " cursor at " + std::to_string(at.x()) + "," + std::to_string(at.y());
            }
            // While docked, the video's top-level window is the one that hosts it, so its name and
            // place are asked through the video and not through the share window, which is hidden.
            if (window->Docked()) {
                line += " docked in " + window->Video()->window()->objectName().toStdString() + " at " +
                        Rect(window->Video()->window()->geometry());
                // Its miniature in the meeting window's strip of shares, while the strip shows.
                if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) {
                    // The cast gives null when there is no miniature or it is a widget of another
                    // type, and the thumbnail part is then left out.
                    auto* thumb =
                        qobject_cast<AppShareThumbnailWidget*>(master->ThumbnailOf(static_cast<IDockableAppShare*>(window)));
                    if (thumb && thumb->isVisible()) {
                        line += " thumbnail " + Rect(QRect(thumb->mapToGlobal(QPoint(0, 0)), thumb->size()));
                        if (thumb->selected) line += " selected";
                        if (thumb->PopoutButton()->isVisible()) line += " popout at " + Centre(thumb->PopoutButton());
                    }
                }
            } else {
                line += " window at " + Rect(window->geometry());
            }
            // isVisible is also false when a parent is hidden, so a button is listed only if its
            // whole panel shows.
            if (window->DockButton()->isVisible()) line += " dock at " + Centre(window->DockButton());
            if (window->UndockButton()->isVisible()) line += " undock at " + Centre(window->UndockButton());
            // Found by its object name: renaming the button would drop "close at" from the line
            // without any error at build time.
            if (QWidget* close = window->findChild<QPushButton*>("btnClose"); close && close->isVisible())
                line += " close at " + Centre(close);
            if (window->PenButton()->isVisible()) line += " pen at " + Centre(window->PenButton());
            if (window->TextButton()->isVisible()) line += " text at " + Centre(window->TextButton());
            // The mode is written as its bare number, so reordering the mode values changes what a
            // test reads.
            line += " drawing " + std::to_string(window->Canvas()->Items().size()) + " mode " +
                    std::to_string(window->Canvas()->Mode());
            line += DrawingTools(window->Canvas(), window->ColorButton(), window->ClearButton(), window->ColorPicker());
            // A greyed button stays in the line as "take disabled at", which lets a test tell it
            // from one that doesn't show.
            if (QPushButton* take = window->TakeRemoteControlButton(); take && take->isVisible())
                line += std::string(" take") + (take->isEnabled() ? "" : " disabled") + " at " + Centre(take);
            if (QPushButton* snapshot = window->SnapshotButton(); snapshot && snapshot->isVisible())
                line += " snapshot at " + Centre(snapshot);
            // The zoom view: the scale of the picture and the part of the screen it shows.
            if (QtZoomPanWidget* view = window->ZoomPan(); view && view->isVisible()) {
                char scale[32];
                // Four decimals keep tiny changes of scale from making new lines: 0.66667 and
                // 0.66671 both read "0.6667".
                std::snprintf(scale, sizeof scale, "%.4f", double(view->Scale()));
                line += std::string(" zoom ") + scale + " view " +
                        Rect(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
            }
            if (window->ZoomInButton()->isVisible()) line += " zoom in at " + Centre(window->ZoomInButton());
            if (window->ZoomOutButton()->isVisible()) line += " zoom out at " + Centre(window->ZoomOutButton());
            if (QPushButton* pan = window->PanButton(); pan->isVisible())
                line += std::string(" pan tool") + (pan->isEnabled() ? "" : " disabled") +
                        (window->PanMode() ? " on" : "") + " at " + Centre(pan);
            if (window->InputCaptureActive()) line += " controlling";
            if (window->isActiveWindow()) line += " active";
            line += ";";
        }
        return shown ? line : line + " none";
    });
    LogEachNewLineForTest(owner, 150, []() -> std::string {
        std::string line = "Share frames:";
        auto service = CAppShareService::Instance();
        int shown = 0;
        for (AppShareOverlay* overlay : service ? service->GetAppShareOverlays() : std::vector<AppShareOverlay*>{}) {
            ++shown;
            // A shared desktop has no window number: the line reads "desktop feed 1" for it, and
            // "window 4711 feed 1" for a window.
            line += std::string(overlay->IsDesktop() ? " desktop" : " window ") +
                    (overlay->IsDesktop() ? "" : std::to_string(overlay->SharedWindow())) + " feed " +
                    std::to_string(overlay->feedNumber) + " target " + Rect(overlay->Target()) + " ring " +
                    (overlay->isVisible() ? Rect(overlay->geometry()) : "hidden");
            AppShareToolbar* toolbar = overlay->toolbar();
            if (toolbar && toolbar->isVisible()) {
                // VisiblePart is relative to the toolbar and is moved by the toolbar's position:
                // with the toolbar at 600,0,400,60 and the part 0,30,400,30 showing, "shows" reads
                // 600,30,400,30. The tab is given in both states, as it folds and unfolds the
                // toolbar.
                line += " toolbar at " + Rect(toolbar->geometry()) + " shows " +
                        Rect(toolbar->VisiblePart().translated(toolbar->pos())) + " tab at " +
                        Centre(toolbar->ExpandCollapseButton());
                if (toolbar->SnappedToTop()) line += " snapped";
                if (toolbar->Outside()) line += " outside";
                // A collapsed toolbar gives no button positions, so a test has to expand it
                // through the tab before it can find them.
                if (toolbar->Collapsed()) {
                    line += " collapsed";
                } else {
                    line += " stop at " + Centre(toolbar->StopButton()) + " pen at " + Centre(toolbar->PenButton()) +
                            " text at " + Centre(toolbar->TextButton()) + " label at " + Centre(toolbar->Label());
                    // "toggle" is a property set on the button at run time; while it isn't set it
                    // reads as false, and "on" is left out.
                    if (QPushButton* d = toolbar->DisallowRemoteButton(); d && d->isVisible())
                        line += std::string(" disallow") + (d->property("toggle").toBool() ? " on" : "") + " at " + Centre(d);
                    if (QPushButton* b = toolbar->SnapToTopButton(); b->isVisible()) line += " snap at " + Centre(b);
                    if (QPushButton* b = toolbar->MoveButton(); b->isVisible()) line += " move at " + Centre(b);
                }
            } else {
                line += " toolbar hidden";
            }
            if (AnnotationWindowLayer* layer = overlay->Layer()) {
                line += " drawing " + std::to_string(layer->Canvas()->Items().size()) + " mode " +
                        std::to_string(layer->Canvas()->Mode());
                // The buttons are handed on only while the toolbar shows, but the picker whenever
                // there is a toolbar, since DrawingTools checks the picker's own visibility.
                const bool bar = toolbar && toolbar->isVisible();
                line += DrawingTools(layer->Canvas(), bar ? toolbar->ColorButton() : nullptr,
                                     bar ? toolbar->ClearButton() : nullptr, toolbar ? toolbar->ColorPicker() : nullptr);
            }
            // Indexed by the strip's edge, so the order must match the edge values: 0 is top, 1
            // left, 2 right and 3 bottom. A new edge value needs a name here, as the index isn't
            // checked.
            static const char* const edges[] = {"top", "left", "right", "bottom"};
            for (const auto& strip : overlay->Strips())
                if (strip && strip->isVisible())
                    line += std::string(" ") + edges[strip->edge()] + " strip " + Rect(strip->geometry()) + " at " +
                            Centre(strip.data());
            if (auto model = overlay->RemoteControlModel()) {
                // A null UID means that nobody controls the share; it is written as "none" and not
                // asked for an account name.
                const UID c = model->Controller();
                line += std::string(" remote ") + (model->AllowRemoteControl() ? "allowed" : "disallowed") + " controller " +
                        (c.IsNull() ? std::string("none") : c.account_name());
            }
            line += ";";
        }
        return shown ? line : line + " none";
    });
    LogEachNewLineForTest(owner, 150, []() -> std::string {
        AppShareButton* b = AppShareButton::Instance();
        // No button object at all reads "none", which differs from a button that exists but is
        // "hidden".
        if (!b) return "Share button: none";
        std::string line = std::string("Share button: ") + (b->Active() ? "active" : "inactive");
        if (b->isVisible())
            line += " on " + std::to_string(b->TrackedWindow()) + " at " + Rect(b->geometry()) + " share at " +
                    Centre(b->ShareButton()) + " move at " + Centre(b->MoveButton());
        else
            line += " hidden";
        // How often it has looked for its window: it looks when the desktop's windows change.
        return line + "; checks " + std::to_string(b->Checks());
    });
    LogEachNewLineForTest(owner, 150, []() -> std::string {
        std::string line = "Share pickers:";
        // The list is taken once, so the entries and the closing "none" come from the same moment.
        const auto pickers = DesktopSelectionManager::Pickers();
        // Hidden pickers are listed too, marked as such. The selection has fractional coordinates
        // and is rounded to whole pixels.
        for (DesktopShareSelectionWidget* picker : pickers)
            line += " picker at " + Rect(picker->geometry()) + (picker->isVisible() ? " shown" : " hidden") +
                    (picker->Selecting() ? " selecting " + Rect(picker->Selection().toRect()) : "") + ";";
        // The stored region is written even when no picker exists. Its four numbers are the left,
        // top, right and bottom edges, not a corner and a size as Rect writes them: 100,50,740,410
        // ends at x 740 and isn't 740 wide.
        const ZumiAppshareRect r = GetDesktopShareRegion();
        line += " region " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                std::to_string(r.bottom);
        // "none" comes after the region but speaks of the pickers: "region 100,50,740,410 none" is
        // a region with no picker open.
        return pickers.empty() ? line + " none" : line;
    });
}

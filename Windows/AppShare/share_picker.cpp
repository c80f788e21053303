/*
 * Decides which desktop windows may be shared, lists them in a menu and starts or stops sharing
 * the chosen one. The menu and the floating button apply the same window test, with flags saying
 * how to answer for this program's own windows and for those already shared. A click in the menu
 * toggles: a shared window is stopped, another goes through the gate that the floating button also
 * uses. That gate checks policy and session first, then the window and its owner, and only then
 * asks the media manager to start. A refusal travels as a reason text, and an empty reason means
 * permission.
 */
#include "Windows/AppShare/share_picker.h"

#include <unistd.h>

#include <QAction>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <map>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "Platform/DesktopWindows.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/AppShare/app_share_service.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

// Other programs' windows smaller than this are no documents (tool tips, splash remains).
constexpr int kMinWidth = 128;
constexpr int kMinHeight = 64;
// Counted in UTF-8 bytes, not characters. The dots of a shortened title come on top, so an entry
// can reach 63 bytes before its ampersands are doubled.
constexpr size_t kTitleBytes = 60;

int FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// <0, 0, >0 as a byte-wise comparison after ASCII upper-casing.
int CompareFolded(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Through unsigned char, bytes of 0x80 and above sort after ASCII instead of turning
        // negative.
        const int x = FoldAscii(static_cast<unsigned char>(a[i])), y = FoldAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first: "Edit" before "Editor".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The largest n <= want such that text[0, n) ends on a character boundary.
size_t CharacterBoundary(const std::string& text, size_t want) {
    if (want >= text.size()) return text.size();
    // Here want < size, so text[n] is in range. Bytes of the form 10xxxxxx continue a UTF-8
    // character: in "aé" (61 C3 A9) a want of 2 lands on A9 and steps back to 1, dropping the
    // whole é.
    size_t n = want;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The first boundary at or after `from`.
size_t NextBoundary(const std::string& text, size_t from) {
    size_t n = from;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// A window that names no process has pid 0 and is judged as another program's.
bool OwnProcess(uint32_t pid) { return pid != 0 && pid == static_cast<uint32_t>(::getpid()); }

// ownResult and sharedResult are the answers for this program's ordinary windows and for windows
// already shared. The menu passes true for both, the floating button false for both.
bool ShareableDescribed(const zplat::DesktopWindow& w, bool ownResult, bool sharedResult) {
    if (!w.viewable) return false;
    if (w.id == DesktopWindowHandle()) return false;
    // Comes before the tool, owner, size and title tests, so a shared window that has since shrunk
    // or lost its title still gets sharedResult and keeps its menu entry for stopping.
    if (IsWindowShared(w.id)) return sharedResult;
    if (w.toolType) return false;
    if (OwnProcess(w.pid)) {
        if (w.transientFor != 0) return false;
        if (auto service = CAppShareService::Instance(); service && service->IsShareUiWindow(w.id)) return false;
        if (w.title == "DesktopShareSelectionWidget" || w.title == "AppShareButton") return false;
        return ownResult;
    }
    // The limits themselves pass: 128 by 64 is accepted, 127 by 64 is not.
    if (w.width < kMinWidth || w.height < kMinHeight) return false;
    if (w.x < 0 || w.y < 0) return false;
    if (w.title.empty() || w.title == "Main menu" || w.title == "Program Manager" || w.title == "Start Menu")
        return false;
    return true;
}

QIcon WindowIcon(const zplat::DesktopWindow& w) {
    if (!w.icon.empty()) {
        // The icon is one flat run of 32-bit pixels, row y starting at y * iconWidth. Without one,
        // the icon of the program's executable is used.
        QImage image(w.iconWidth, w.iconHeight, QImage::Format_ARGB32);
        for (int y = 0; y < w.iconHeight; ++y)
            std::copy_n(w.icon.begin() + long(y) * w.iconWidth, w.iconWidth, reinterpret_cast<uint32_t*>(image.scanLine(y)));
        return QIcon(QPixmap::fromImage(image));
    }
    const std::string path = zplat::ProcessImagePath(w.pid);
    if (path.empty()) return {};
    return QFileIconProvider().icon(QFileInfo(QString::fromStdString(path)));
}

std::string PolicyMessage() {
    std::string text = ZumiRuntimeSettings::Instance().screenShareDisabledMessage.get();
    // The fallback text also keeps the reason non-empty: CheckWindowShareable reads an empty
    // reason as permission.
    return text.empty() ? "Screen sharing has been disabled." : text;
}

}  // namespace

bool CompareShareableWindows(const ShareableWindowInfo& a, const ShareableWindowInfo& b) {
    // BuildShareDesktopMenu relies on shared windows coming first to place its single separator.
    if (a.shared != b.shared) return a.shared;
    const int names = CompareFolded(a.processName, b.processName);
    if (names != 0) return names < 0;
    if (a.processId != b.processId) return a.processId < b.processId;
    return CompareFolded(a.title, b.title) < 0;
}

std::string ElideWindowTitle(const std::string& text, size_t maxLength, bool pathMode) {
    if (text.size() <= maxLength) return text;
    if (!pathMode) return text.substr(0, CharacterBoundary(text, maxLength));
    const size_t separator = text.find_last_of("\\/");
    if (separator != std::string::npos && text.size() - separator < maxLength) {
        // The tail keeps its separator. With maxLength 12, "/home/docs/file.txt" has a tail of 9
        // bytes, leaving 3 for the head: "/ho.../file.txt". A tail of maxLength or more takes the
        // plain cut below.
        const size_t tail = text.size() - separator;
        return text.substr(0, CharacterBoundary(text, maxLength - tail)) + "..." + text.substr(separator);
    }
    return text.substr(0, CharacterBoundary(text, maxLength)) + "...";
}

std::string MenuEntryText(const std::string& title) {
    std::string out;
    out.reserve(title.size());
    for (char c : title) {
        out += c;
        // Qt menus take a single ampersand as a shortcut mark, so "R&D" must be passed as "R&&D".
        if (c == '&') out += '&';
    }
    return out;
}

uint64_t DesktopWindowHandle() {
    static const uint64_t root = zplat::DesktopRootWindow();
    return root;
}

bool IsWindowShared(uint64_t window) { return window != 0 && IsSharedWindow(static_cast<int>(window)); }

bool IsShareableWindow(uint64_t window, bool ownResult, bool sharedResult) {
    zplat::DesktopWindow w;
    if (!zplat::FindDesktopWindow(window, w, {}, false)) return false;
    return ShareableDescribed(w, ownResult, sharedResult);
}

bool IsShareableDescribed(const zplat::DesktopWindow& window, bool ownResult, bool sharedResult) {
    return ShareableDescribed(window, ownResult, sharedResult);
}

std::vector<ShareableWindowInfo> ShareableWindows() {
    std::vector<ShareableWindowInfo> list;
    std::vector<zplat::DesktopWindow> windows = zplat::ListDesktopWindows();
    // The stacking list runs bottom to top; the system's Z order, top first, is what counts.
    std::reverse(windows.begin(), windows.end());
    for (const zplat::DesktopWindow& w : windows) {
        // The cap applies before sorting, so the windows left out are the lowest in the stack, not
        // the last by name.
        if (list.size() >= kMaxShareableWindows) break;
        if (!ShareableDescribed(w, true, true)) continue;
        list.push_back({w.id, w.pid, zplat::ProcessImageName(w.pid), w.title, IsWindowShared(w.id)});
    }
    std::sort(list.begin(), list.end(), CompareShareableWindows);
    return list;
}

void BuildShareDesktopMenu(QMenu* menu) {
    if (!menu) return;
    std::map<uint64_t, zplat::DesktopWindow> described;
    // A second listing, because the sorted entries carry no icon. A window found in only one of
    // the two listings gets an empty icon.
    for (zplat::DesktopWindow& w : zplat::ListDesktopWindows()) described[w.id] = std::move(w);
    bool sharedSeen = false, separated = false;
    for (const ShareableWindowInfo& entry : ShareableWindows()) {
        std::string text = entry.title;
        if (entry.shared) {
            // Added before shortening, so the mark uses up part of the title's 60 bytes.
            text = "[" + tr("Stop Sharing", "") + "] " + text;
            sharedSeen = true;
        } else if (sharedSeen && !separated) {
            menu->addSeparator();
            separated = true;
        }
        // Doubling comes last: done earlier, the cut could split a pair and the extra ampersands
        // would count towards the length.
        text = MenuEntryText(ElideWindowTitle(text, kTitleBytes, true));
        const auto found = described.find(entry.window);
        const QIcon icon = found == described.end() ? QIcon() : WindowIcon(found->second);
        auto* action = new QAction(icon, QString::fromStdString(text), menu);
        action->setData(QVariant::fromValue<qulonglong>(entry.window));
        menu->addAction(action);
        const uint64_t window = entry.window;
        // Only the window id is captured, by value, so the delayed call still works if the menu
        // has been deleted by then.
        QObject::connect(action, &QAction::triggered, menu, [window] {
            // From the event loop, once the menu's own handling is over.
            QTimer::singleShot(0, [window] { ShareOrUnshareWindow(window); });
        });
    }
}

void ShareOrUnshareWindow(uint64_t window) {
    // Asked at the click, not when the menu was built, so the present state decides even if the
    // entry's label is out of date.
    if (IsWindowShared(window)) {
        if (auto media = ZumiMediaManager::Instance()) media->StopSharing(window);
        return;
    }
    CheckWindowShareable(window);
}

ShareRefusal ShareRefused() {
    if (ZumiRuntimeSettings::Instance().disableScreenShare) return {PolicyMessage(), "Feature unavailable"};
    if (std::string why = ZumiAppshareSessionRefusal(); !why.empty()) return {why + ".", "Screen sharing"};
    return {};
}

void ShowShareRefused(const ShareRefusal& refusal) {
    zumiLog("Share refused: " + refusal.why, 1);
    // Behind the PIN lock no box shows: the log has it.
    if (gAppLocked.load()) return;
    // The refusal is copied into the closure because the box is shown later, after the caller's
    // object may be gone.
    QtGUIThread::PostEvent([refusal] { ShowMessageBox(nullptr, refusal.why, refusal.title, 0); });
}

void CheckWindowShareable(uint64_t window) {
    if (const ShareRefusal refused = ShareRefused(); !refused.why.empty()) return ShowShareRefused(refused);
    // The root window stands for the whole desktop and skips the lookup and the owner test, which
    // apply to single windows.
    const bool desktop = window == DesktopWindowHandle();
    zplat::DesktopWindow described;
    if (!desktop) {
        if (!zplat::FindDesktopWindow(window, described)) {
            zumiLog((ZumiFormat("CheckWindowShareable: %1% is no viewable top-level window of this display") % window)
                        .str(),
                    1);
            return;
        }
        // A window of another user's program: this user cannot read it reliably, nor should.
        // A window that names no process is none of another user's that we can tell.
        if (described.pid != 0 && zplat::ProcessOfAnotherUser(described.pid)) {
            // Posted, so the caller returns before the user answers. The window itself is not
            // shared whatever the answer: Yes starts desktop selection, and No is the default
            // button.
            QtGUIThread::PostEvent([] {
                const int answer = ShowMessageBox(nullptr,
                                                  "This application is running as administrator, so Zumi cannot share "
                                                  "it.\r\nDo you wish to start desktop sharing instead?",
                                                  "Zumi application sharing", zplat::kBoxYesNo | zplat::kBoxDefaultButton2);
                if (answer == zplat::kAnswerYes) DesktopSelectionManager::Start();
            });
            return;
        }
    }
    auto media = ZumiMediaManager::Instance();
    if (!media) return;
    // StartSharing reports failure as a sentence without its full stop, and success as an empty
    // string.
    if (const std::string refusal = media->StartSharing(window); !refusal.empty())
        ShowShareRefused({refusal + ".", "Screen sharing"});
}

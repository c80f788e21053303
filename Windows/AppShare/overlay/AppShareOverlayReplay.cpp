// The sharer's side of remote control: the controller's input, received by the share's
// remote-control model on a core thread, replayed on this desktop through XTEST, inside the
// shared area only and only while that participant still holds control.
#include <QCursor>
#include <QGuiApplication>
#include <QMetaType>

#include <chrono>
#include <cmath>
#include <string>

#include "Platform/DesktopWindows.h"
#include "Platform/Idle.h"
#include "Platform/RemoteInput.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"

using namespace zmt::appshare::remote;

namespace {

// Local input newer than this keeps the controller's input back.
constexpr uint32_t kLocalPriorityMs = 500;
// Input within this much of the replay's last event is the replay's own.
constexpr uint32_t kOwnInputMs = 50;
// One wheel notch, in the units the viewer sends (its angle delta times ten).
constexpr int kWheelNotch = 1200;
// A spare keycode keeps its character this long after its last stroke.
constexpr int kSpareKeyHoldMs = 1000;

// Remote key codes of the keys that type no text, and their keysyms.
struct NamedKey {
    uint16_t code;
    uint32_t keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {0x1000, 0xFF1B},  // Escape
    {0x1001, 0xFF09},  // Tab
    {0x1002, 0xFE20},  // Backtab: Tab's shifted level
    {0x1003, 0xFF08},  // Backspace
    {0x1004, 0xFF0D},  // Return
    {0x1005, 0xFF8D},  // keypad Enter
    {0x1006, 0xFF63},  // Insert
    {0x1007, 0xFFFF},  // Delete
    {0x1008, 0xFF13},  // Pause
    {0x1009, 0xFF61},  // Print
    {0x100B, 0xFF0B},  // Clear
    {0x1010, 0xFF50},  // Home
    {0x1011, 0xFF57},  // End
    {0x1012, 0xFF51},  // Left
    {0x1013, 0xFF52},  // Up
    {0x1014, 0xFF53},  // Right
    {0x1015, 0xFF54},  // Down
    {0x1016, 0xFF55},  // Page Up
    {0x1017, 0xFF56},  // Page Down
    {0x1020, 0xFFE1},  // Shift
    {0x1021, 0xFFE3},  // Control
    {0x1022, 0xFFEB},  // Meta / Windows
    {0x1023, 0xFFE9},  // Alt
    {0x1024, 0xFFE5},  // Caps Lock
    {0x1025, 0xFF7F},  // Num Lock
    {0x1026, 0xFF14},  // Scroll Lock
    {0x1055, 0xFF67},  // Menu
    {0x1058, 0xFF6A},  // Help
};

// The keysym a remote key code stands for; 0 when none.
uint32_t KeysymOf(uint16_t code) {
    for (const NamedKey& k : kNamedKeys)
        if (k.code == code) return k.keysym;
    if (code >= 0x1030 && code < 0x1030 + 35) return 0xFFBE + (code - 0x1030);  // F1...
    if (code >= 128 && code <= 137) return 0xFFB0 + (code - 128);             // keypad digits
    if (code >= 'A' && code <= 'Z') return uint32_t(code - 'A' + 'a');
    if (code >= 0x20 && code <= 0x7E) return code;
    if (code >= 0xA0 && code <= 0xFF) return code;
    return 0;
}

// UTF-8 to code points; a malformed sequence gives U+FFFD for its first byte.
std::u32string CodePoints(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = n > 0 && i + size_t(n) <= text.size();
        for (int k = 1; ok && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = (d >> 6) == 2;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(n);
    }
    return out;
}

bool Printable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// Viewer button bits to X buttons.
int XButton(uint16_t button) {
    switch (button) {
        case 1: return 1;
        case 2: return 3;
        case 4: return 2;
        default: return 0;
    }
}

}  // namespace

void AppShareOverlay::p_ConnectReplay() {
    qRegisterMetaType<control_code_t>("zmt::appshare::remote::control_code_t");
    qRegisterMetaType<mouse_t>("zmt::appshare::remote::mouse_t");
    qRegisterMetaType<mouse_press_t>("zmt::appshare::remote::mouse_press_t");
    qRegisterMetaType<mouse_release_t>("zmt::appshare::remote::mouse_release_t");
    qRegisterMetaType<mouse_dbclick_t>("zmt::appshare::remote::mouse_dbclick_t");
    qRegisterMetaType<mouse_wheel_t>("zmt::appshare::remote::mouse_wheel_t");
    connect(this, &AppShareOverlay::OnRemoteKeyEventSignal, this, &AppShareOverlay::p_OnRemoteKeyEventSlot);
    connect(this, &AppShareOverlay::OnRemoteMouseMoveEventSignal, this, &AppShareOverlay::p_OnRemoteMouseMoveEventSlot);
    connect(this, &AppShareOverlay::OnRemoteMousePressEventSignal, this, &AppShareOverlay::p_OnRemoteMousePressEventSlot);
    connect(this, &AppShareOverlay::OnRemoteMouseReleaseEventSignal, this,
            &AppShareOverlay::p_OnRemoteMouseReleaseEventSlot);
    connect(this, &AppShareOverlay::OnRemoteMouseDbClickEventSignal, this,
            &AppShareOverlay::p_OnRemoteMouseDbClickEventSlot);
    connect(this, &AppShareOverlay::OnRemoteMouseWheelEventSignal, this, &AppShareOverlay::p_OnRemoteMouseWheelEventSlot);
    connect(this, &AppShareOverlay::OnRemoteControlStateSignal, this, &AppShareOverlay::p_OnRemoteControlStateSlot);
    m_spareKeys.setSingleShot(true);
    m_spareKeys.setInterval(kSpareKeyHoldMs);
    connect(&m_spareKeys, &QTimer::timeout, this, [] { zplat::RemoteInput::Instance().RestoreSpareKeys(); });
}

void AppShareOverlay::SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model) {
    if (m_remote) m_remote->Events().Unsubscribe(this);
    p_ReleaseHeld();
    m_remote = std::move(model);
    if (m_toolbar) {
        m_toolbar->SetRemoteControlModel(m_remote);
        // Its bar may have grown by Disallow Remote: placed again.
        if (!m_outer.isNull()) p_PlaceToolbar(m_outer);
    }
    if (!m_remote) return;
    m_controller = m_remote->Controller();
    // Fired on the core's threads: each handler only hands the record to the GUI thread.
    const auto input = [this](int id) {
        m_remote->Events().Subscribe(id, this, [this, id](ZumiCallbackEvent* e) {
            auto* in = dynamic_cast<RemoteInputEvent*>(e);
            if (!in || in->type != id) return;
            std::visit(
                [&](const auto& r) {
                    using T = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<T, control_code_t>) emit OnRemoteKeyEventSignal(r, in->sender);
                    else if constexpr (std::is_same_v<T, mouse_t>) emit OnRemoteMouseMoveEventSignal(r, in->sender);
                    else if constexpr (std::is_same_v<T, mouse_press_t>) emit OnRemoteMousePressEventSignal(r, in->sender);
                    else if constexpr (std::is_same_v<T, mouse_release_t>)
                        emit OnRemoteMouseReleaseEventSignal(r, in->sender);
                    else if constexpr (std::is_same_v<T, mouse_dbclick_t>)
                        emit OnRemoteMouseDbClickEventSignal(r, in->sender);
                    else if constexpr (std::is_same_v<T, mouse_wheel_t>)
                        emit OnRemoteMouseWheelEventSignal(r, in->sender);
                },
                in->event);
        });
    };
    for (int id = kKeyEvent; id <= kMouseWheelEvent; ++id) input(id);
    m_remote->Events().Subscribe(kStateChangeEvent, this, [this](ZumiCallbackEvent* e) {
        if (auto* state = dynamic_cast<RemoteControlStateChangeEvent*>(e))
            emit OnRemoteControlStateSignal(state->allowed, state->controller);
    });
}

void AppShareOverlay::p_OnRemoteControlStateSlot(bool allowed, const UID& controller) {
    // Disallowed, or control passed on: what the departing controller held goes up now, since
    // his own releases will no longer be replayed.
    if (!allowed || controller != m_controller) p_ReleaseHeld();
    m_controller = allowed ? controller : UID();
    zumiLog((ZumiFormat("AppShareOverlay: remote control allowed:%1% controller:%2%") % allowed % controller.ToString())
                .str(),
            2);
}

void AppShareOverlay::p_ReleaseHeld() {
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    input.ReleaseAll();
    input.RestoreSpareKeys();
    m_wheelRestX = m_wheelRestY = 0;
}

bool AppShareOverlay::p_StillInControl(const UID& sender) {
    // Checked when the event is replayed, not when it was received: nothing queued before a
    // Disallow, the end of the share or a change of controller gets through.
    return m_remote && !m_ending && !sender.IsNull() && m_remote->AllowRemoteControl() &&
           m_remote->Controller() == sender;
}

bool AppShareOverlay::p_LocalUserIdle() {
    // The clock is read before the idle time is asked for: the server counts the idle time at
    // some moment after that, so `last` is never later than the desktop's last input. Read
    // after the answer, a slow answer (a busy machine) would move the replay's own last event
    // past its stamp and hold back the controller's next one as the sharer's.
    const uint64_t now = GetTickMs();
    const uint32_t idle = zplat::IdleMs();
    if (idle == zplat::kIdleUnknown) return true;
    const uint64_t last = now >= idle ? now - idle : 0;
    // The replay's own input is within a few milliseconds of its stamp.
    return !(last > m_lastReplayTick + kOwnInputMs && idle < kLocalPriorityMs);
}

void AppShareOverlay::p_Stamp() {
    m_lastReplayTick = GetTickMs();
}

bool AppShareOverlay::p_MapRemotePoint(int32_t x, int32_t y, QPoint& out) {
    // The viewer's coordinates are pixels of the shared picture, which is the shared area
    // itself (the X server has one scale).
    return SharedAreaPoint(m_target, x, y, out);
}

bool AppShareOverlay::p_OnToolbar(int32_t x, int32_t y) {
    if (!m_toolbar || !m_toolbar->isVisible()) return false;
    const QPoint p(m_target.left() + x, m_target.top() + y);
    // The toolbar is placed in logical pixels, the point is the X server's.
    const QRect shown = m_toolbar->VisiblePart().translated(m_toolbar->pos());
    if (!LogicalToPhysical(QRectF(shown)).contains(QPointF(p))) return false;
    // Only a toolbar that shows there takes the point: one another window buries leaves the
    // press to what lies on top.
    return zplat::RemoteInput::Instance().PointReaches(p.x(), p.y(), uint64_t(m_toolbar->winId()));
}

bool AppShareOverlay::p_PointerMayGo(const QPoint& p, bool activate) {
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    if (IsDesktop()) return true;
    // A press makes the shared window the active one, as a click of the sharer's own would.
    // Raised, it would bury the sharer's toolbar and drawing: they go back above it at once.
    if (activate && input.ActiveTopLevel() != m_window) {
        input.Activate(m_window);
        KeepAbove();
    }
    if (input.PointReaches(p.x(), p.y(), m_window)) return true;
    if (!activate) return false;
    // Another window lies over the point: the shared one comes up first, and the press goes
    // only if it then is the one under the point.
    input.Activate(m_window);
    KeepAbove();
    return input.PointReaches(p.x(), p.y(), m_window);
}

bool AppShareOverlay::p_KeysMayGo() {
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    if (!IsDesktop()) return input.KeysReach(m_window);
    int x = 0, y = 0, w = 0, h = 0;
    if (!input.FocusedTopLevelRect(x, y, w, h)) return false;
    return QRect(x, y, w, h).intersects(m_target);
}

void AppShareOverlay::p_LeaveAnnotation() {
    AnnotationWidget* canvas = m_layer ? m_layer->Canvas() : nullptr;
    if (!canvas || canvas->Mode() == kAnnotationNone) return;
    zumiLog("AppShareOverlay: the controller's input ends the drawing tool", 2);
    // The toolbar's buttons follow the canvas's end of the mode.
    canvas->SetAnnotationMode(kAnnotationNone);
    // The canvas let the pointer go on the GUI's own X connection, the replay's input goes on
    // another: a round trip on the GUI's makes the server drop the grab before that input comes.
    (void)QCursor::pos();
}

void AppShareOverlay::p_OnRemoteMouseMoveEventSlot(const mouse_t& mouseMove, const UID& sender) {
    if (!p_StillInControl(sender) || !p_LocalUserIdle()) return;
    QPoint p;
    if (!p_MapRemotePoint(mouseMove.x, mouseMove.y, p)) return;
    p_LeaveAnnotation();
    if (!p_PointerMayGo(p, false)) return;
    zplat::RemoteInput::Instance().MovePointer(p.x(), p.y());
    p_Stamp();
}

bool AppShareOverlay::p_RestoreMinimised() {
    if (IsDesktop() || !zplat::DesktopWindowMinimised(m_window)) return false;
    // The frame and its tools come back with the window, from the follow timer.
    zplat::RemoteInput::Instance().Restore(m_window);
    return true;
}

const char* AppShareOverlay::p_PressBlocked(int32_t x, int32_t y, const UID& sender, QPoint& p, bool press) {
    if (!p_StillInControl(sender)) return "not in control";
    if (!p_LocalUserIdle()) return "the local user is active";
    if (press && p_RestoreMinimised()) return "the shared window was minimised, it is restored";
    if (!p_MapRemotePoint(x, y, p)) return "outside the shared area";
    p_LeaveAnnotation();
    if (p_OnToolbar(x, y)) return "on the toolbar";
    if (!p_PointerMayGo(p, true)) return "another window is there";
    return nullptr;
}

void AppShareOverlay::p_OnRemoteMousePressEventSlot(const mouse_press_t& mousePress, const UID& sender) {
    QPoint p;
    if (const char* why = p_PressBlocked(mousePress.x, mousePress.y, sender, p, true)) {
        zumiLog((ZumiFormat("AppShareOverlay: press at %1%,%2% dropped: %3%") % mousePress.x % mousePress.y % why).str(), 2);
        return;
    }
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    input.MovePointer(p.x(), p.y());
    if (const int b = XButton(mousePress.button)) input.Button(b, true);
    p_Stamp();
}

void AppShareOverlay::p_OnRemoteMouseReleaseEventSlot(const mouse_release_t& mouseRelease, const UID& sender) {
    // A release of a button the replay holds always goes, wherever it lands: a press must not
    // stay down. It is placed at the point when the point is inside the area.
    if (!p_StillInControl(sender)) return;
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    QPoint p;
    const int b = XButton(mouseRelease.button);
    // A press that was held back (the local user active, another window there) has no release.
    if (!b || !input.ButtonHeld(b)) return;
    p_LeaveAnnotation();
    if (p_MapRemotePoint(mouseRelease.x, mouseRelease.y, p) && p_PointerMayGo(p, false)) input.MovePointer(p.x(), p.y());
    input.Button(b, false);
    p_Stamp();
}

void AppShareOverlay::p_OnRemoteMouseDbClickEventSlot(const mouse_dbclick_t& mouseDbClick, const UID& sender) {
    // The viewer sends press, release, double click, release: the double click is the second
    // press, and its release follows as a release of its own.
    QPoint p;
    if (const char* why = p_PressBlocked(mouseDbClick.x, mouseDbClick.y, sender, p, false)) {
        zumiLog((ZumiFormat("AppShareOverlay: double click at %1%,%2% dropped: %3%") % mouseDbClick.x % mouseDbClick.y %
                 why)
                    .str(),
                2);
        return;
    }
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    input.MovePointer(p.x(), p.y());
    // Some viewers send the second press before its double click: one press is enough.
    if (const int b = XButton(mouseDbClick.button); b && !input.ButtonHeld(b)) input.Button(b, true);
    p_Stamp();
}

void AppShareOverlay::p_OnRemoteMouseWheelEventSlot(const mouse_wheel_t& mouseWheel, const UID& sender) {
    if (!p_StillInControl(sender)) return;
    if (!p_LocalUserIdle()) {
        zumiLog((ZumiFormat("AppShareOverlay: wheel at %1%,%2% dropped: the local user is active") % mouseWheel.x %
                 mouseWheel.y)
                    .str(),
                2);
        return;
    }
    QPoint p;
    if (!p_MapRemotePoint(mouseWheel.x, mouseWheel.y, p)) return;
    p_LeaveAnnotation();
    if (p_OnToolbar(mouseWheel.x, mouseWheel.y)) return;
    if (!p_PointerMayGo(p, false)) return;
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    input.MovePointer(p.x(), p.y());
    // Whole notches as buttons 4 (up), 5 (down), 6 (left), 7 (right); the rest waits for more.
    m_wheelRestY += mouseWheel.deltaY;
    m_wheelRestX += mouseWheel.deltaX;
    const auto notches = [&](int& rest, int positive, int negative) {
        while (std::abs(rest) >= kWheelNotch) {
            const int b = rest > 0 ? positive : negative;
            input.Button(b, true);
            input.Button(b, false);
            rest += rest > 0 ? -kWheelNotch : kWheelNotch;
        }
    };
    notches(m_wheelRestY, 4, 5);
    notches(m_wheelRestX, 6, 7);
    p_Stamp();
}

void AppShareOverlay::p_OnRemoteKeyEventSlot(const control_code_t& controlCode, const UID& sender) {
    if (!p_StillInControl(sender)) return;
    zplat::RemoteInput& input = zplat::RemoteInput::Instance();
    const bool up = controlCode.keyUp != 0;
    // Key releases always pass the guards, so that no key stays down on this desktop.
    if (!up && !p_LocalUserIdle()) {
        // Which key stays unsaid: what the controller types may be a password.
        zumiLog("AppShareOverlay: a key held back, the local user is active", 2);
        return;
    }
    p_LeaveAnnotation();
    if (!up && !p_KeysMayGo()) {
        zumiLog("AppShareOverlay: key dropped, the keyboard is in another window", 2);
        return;
    }
    const std::u32string text = CodePoints(controlCode.text);
    const bool typed = !text.empty() && Printable(text.front());
    if (typed) {
        // A character is one whole stroke when its key goes down; its release has no work.
        if (up) return;
        bool any = false;
        for (const char32_t c : text)
            if (Printable(c) && input.TypeCharacter(uint32_t(c))) any = true;
        if (input.SpareKeysMapped()) m_spareKeys.start();
        if (any) p_Stamp();
        return;
    }
    const uint32_t keysym = KeysymOf(controlCode.key);
    if (keysym == 0) return;
    if (input.Key(keysym, !up)) p_Stamp();
}

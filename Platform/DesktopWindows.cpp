#include "Platform/DesktopWindows.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/DynamicSymbols.h"

namespace zplat {
namespace {

struct Xcb {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyLength = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) treeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) treeChildrenLength = nullptr;
    decltype(&xcb_get_window_attributes) getAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getAttributesReply = nullptr;
    decltype(&xcb_get_geometry) getGeometry = nullptr;
    decltype(&xcb_get_geometry_reply) getGeometryReply = nullptr;
    decltype(&xcb_translate_coordinates) translate = nullptr;
    decltype(&xcb_translate_coordinates_reply) translateReply = nullptr;
    decltype(&xcb_change_window_attributes) changeAttributes = nullptr;
    decltype(&xcb_poll_for_event) pollForEvent = nullptr;
    decltype(&xcb_get_file_descriptor) fileDescriptor = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    bool ok = false;
};

const Xcb& Library() {
    static const Xcb lib = [] {
        Xcb x;
        void* so = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!so) return x;
        x.ok = BindSymbol(so, "xcb_connect", x.connect) && BindSymbol(so, "xcb_disconnect", x.disconnect) &&
               BindSymbol(so, "xcb_connection_has_error", x.hasError) && BindSymbol(so, "xcb_get_setup", x.getSetup) &&
               BindSymbol(so, "xcb_setup_roots_iterator", x.roots) && BindSymbol(so, "xcb_intern_atom", x.internAtom) &&
               BindSymbol(so, "xcb_intern_atom_reply", x.internAtomReply) &&
               BindSymbol(so, "xcb_get_property", x.getProperty) &&
               BindSymbol(so, "xcb_get_property_reply", x.getPropertyReply) &&
               BindSymbol(so, "xcb_get_property_value", x.propertyValue) &&
               BindSymbol(so, "xcb_get_property_value_length", x.propertyLength) &&
               BindSymbol(so, "xcb_query_tree", x.queryTree) && BindSymbol(so, "xcb_query_tree_reply", x.queryTreeReply) &&
               BindSymbol(so, "xcb_query_tree_children", x.treeChildren) &&
               BindSymbol(so, "xcb_query_tree_children_length", x.treeChildrenLength) &&
               BindSymbol(so, "xcb_get_window_attributes", x.getAttributes) &&
               BindSymbol(so, "xcb_get_window_attributes_reply", x.getAttributesReply) &&
               BindSymbol(so, "xcb_get_geometry", x.getGeometry) &&
               BindSymbol(so, "xcb_get_geometry_reply", x.getGeometryReply) &&
               BindSymbol(so, "xcb_translate_coordinates", x.translate) &&
               BindSymbol(so, "xcb_translate_coordinates_reply", x.translateReply) &&
               BindSymbol(so, "xcb_change_window_attributes", x.changeAttributes) &&
               BindSymbol(so, "xcb_poll_for_event", x.pollForEvent) &&
               BindSymbol(so, "xcb_get_file_descriptor", x.fileDescriptor) && BindSymbol(so, "xcb_flush", x.flush);
        return x;
    }();
    return lib;
}

// One connection for one question; errors of single requests come back as empty replies.
class Connection {
public:
    explicit Connection(const std::string& display) : x_(Library()) {
        if (!x_.ok) return;
        const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
        if (!name || !*name) return;
        // The first screen: Qt and the capture use the display's default screen, which is it
        // on every desktop this runs on.
        c_ = x_.connect(name, nullptr);
        if (!c_ || x_.hasError(c_)) return;
        xcb_screen_iterator_t it = x_.roots(x_.getSetup(c_));
        if (it.rem && it.data) root_ = it.data->root;
    }
    ~Connection() {
        if (c_) x_.disconnect(c_);
    }
    bool Ok() const { return c_ && root_; }
    xcb_window_t Root() const { return root_; }
    xcb_connection_t* Raw() const { return c_; }
    const Xcb& Functions() const { return x_; }

    xcb_atom_t Atom(const char* name) { return InternAll({name})[0]; }
    // All asked for before any answer is read: one round trip to the X server, not one each.
    std::vector<xcb_atom_t> InternAll(const std::vector<const char*>& names) {
        std::vector<xcb_intern_atom_cookie_t> asked;
        for (const char* name : names) asked.push_back(x_.internAtom(c_, 0, uint16_t(std::strlen(name)), name));
        std::vector<xcb_atom_t> out;
        for (const xcb_intern_atom_cookie_t& cookie : asked) {
            auto* reply = x_.internAtomReply(c_, cookie, nullptr);
            out.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
            std::free(reply);
        }
        return out;
    }

    // The property's bytes; false when the window has none of that type.
    bool Property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::string& bytes, int& format) {
        auto* reply = x_.getPropertyReply(c_, x_.getProperty(c_, 0, w, property, type, 0, 1 << 20), nullptr);
        if (!reply) return false;
        const bool found = reply->type != XCB_ATOM_NONE && (type == XCB_ATOM_ANY || reply->type == type);
        if (found) {
            format = reply->format;
            // The length counts bytes, whatever the format.
            const int length = x_.propertyLength(reply);
            bytes.assign(static_cast<const char*>(x_.propertyValue(reply)), size_t(std::max(length, 0)));
        }
        std::free(reply);
        return found;
    }

    std::vector<uint32_t> Cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
        std::string bytes;
        int format = 0;
        std::vector<uint32_t> out;
        if (!Property(w, property, type, bytes, format) || format != 32) return out;
        out.resize(bytes.size() / 4);
        // An empty list (a window in no state at all) has no buffer to copy into.
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    std::vector<xcb_window_t> Children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        auto* reply = x_.queryTreeReply(c_, x_.queryTree(c_, w), nullptr);
        if (!reply) return out;
        const xcb_window_t* kids = x_.treeChildren(reply);
        out.assign(kids, kids + x_.treeChildrenLength(reply));
        std::free(reply);
        return out;
    }

    bool Viewable(xcb_window_t w, bool* overrideRedirect = nullptr) {
        auto* reply = x_.getAttributesReply(c_, x_.getAttributes(c_, w), nullptr);
        if (!reply) return false;
        const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        if (overrideRedirect) *overrideRedirect = reply->override_redirect;
        std::free(reply);
        return viewable;
    }

    bool Geometry(xcb_window_t w, int& x, int& y, int& width, int& height) {
        auto* geometry = x_.getGeometryReply(c_, x_.getGeometry(c_, w), nullptr);
        if (!geometry) return false;
        width = geometry->width;
        height = geometry->height;
        std::free(geometry);
        auto* at = x_.translateReply(c_, x_.translate(c_, w, root_, 0, 0), nullptr);
        if (!at) return false;
        x = at->dst_x;
        y = at->dst_y;
        std::free(at);
        return true;
    }

private:
    const Xcb& x_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

struct Atoms {
    xcb_atom_t stacking, clientList, pid, netName, utf8, type, typeNormal, typeDialog, icon;
    explicit Atoms(Connection& c) : Atoms(c.InternAll({"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_PID",
                                                   "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE",
                                                   "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                                                   "_NET_WM_ICON"})) {}

private:
    explicit Atoms(const std::vector<xcb_atom_t>& a)
        : stacking(a[0]), clientList(a[1]), pid(a[2]), netName(a[3]), utf8(a[4]), type(a[5]), typeNormal(a[6]),
          typeDialog(a[7]), icon(a[8]) {}
};

bool Describe(Connection& c, const Atoms& a, xcb_window_t w, DesktopWindow& out, bool icons) {
    out = DesktopWindow{};
    out.id = w;
    out.viewable = c.Viewable(w);
    if (!c.Geometry(w, out.x, out.y, out.width, out.height)) return false;
    if (const auto pid = c.Cardinals(w, a.pid, XCB_ATOM_CARDINAL); !pid.empty()) out.pid = pid[0];
    std::string bytes;
    int format = 0;
    if (c.Property(w, a.netName, a.utf8, bytes, format) && format == 8)
        out.title = bytes;
    else if (c.Property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, bytes, format) && format == 8)
        out.title = bytes;
    for (uint32_t t : c.Cardinals(w, a.type, XCB_ATOM_ATOM))
        if (t != a.typeNormal && t != a.typeDialog) out.toolType = true;
    if (const auto owner = c.Cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW); !owner.empty())
        out.transientFor = owner[0];
    if (!icons) return true;
    // _NET_WM_ICON: (width, height, ARGB pixels) pictures one after another; the largest.
    const std::vector<uint32_t> pictures = c.Cardinals(w, a.icon, XCB_ATOM_CARDINAL);
    for (size_t at = 0; at + 2 <= pictures.size();) {
        const uint64_t iw = pictures[at], ih = pictures[at + 1];
        if (iw == 0 || ih == 0 || iw > 1024 || ih > 1024 || at + 2 + iw * ih > pictures.size()) break;
        if (int(iw * ih) > out.iconWidth * out.iconHeight) {
            out.iconWidth = int(iw);
            out.iconHeight = int(ih);
            out.icon.assign(pictures.begin() + long(at + 2), pictures.begin() + long(at + 2 + iw * ih));
        }
        at += 2 + iw * ih;
    }
    return true;
}

// The desktop's top-level client windows, bottom to top: the window manager's stacking list,
// or without one the root's children. `managed` says which.
std::vector<uint32_t> TopLevels(Connection& c, const Atoms& a, bool& managed) {
    std::vector<uint32_t> ids = c.Cardinals(c.Root(), a.stacking, XCB_ATOM_WINDOW);
    managed = !ids.empty();
    if (!managed)
        for (xcb_window_t w : c.Children(c.Root())) ids.push_back(w);
    return ids;
}

// Whether a top-level of the list counts as a desktop window: without a window manager only
// the mapped ones that are not pop-ups.
bool Listed(Connection& c, uint32_t id, bool managed) {
    bool overrideRedirect = false;
    return managed || (c.Viewable(id, &overrideRedirect) && !overrideRedirect);
}

std::vector<DesktopWindow> List(Connection& c, bool icons) {
    std::vector<DesktopWindow> out;
    if (!c.Ok()) return out;
    const Atoms a(c);
    bool managed = false;
    for (uint32_t id : TopLevels(c, a, managed)) {
        if (!Listed(c, id, managed)) continue;
        DesktopWindow window;
        if (Describe(c, a, id, window, icons)) out.push_back(std::move(window));
    }
    return out;
}

}  // namespace

std::vector<DesktopWindow> ListDesktopWindows(const std::string& display, bool icons) {
    Connection c(display);
    return List(c, icons);
}

uint64_t DesktopRootWindow(const std::string& display) {
    Connection c(display);
    return c.Ok() ? c.Root() : 0;
}

bool FindDesktopWindow(uint64_t id, DesktopWindow& out, const std::string& display, bool icons) {
    // Only the one window is described: the share button asks ten times a second, and each
    // description is a dozen round trips to the X server (the icon's pixels among them).
    if (id == 0 || id > UINT32_MAX) return false;
    Connection c(display);
    if (!c.Ok()) return false;
    const Atoms a(c);
    bool managed = false;
    const std::vector<uint32_t> ids = TopLevels(c, a, managed);
    if (std::find(ids.begin(), ids.end(), uint32_t(id)) == ids.end() || !Listed(c, uint32_t(id), managed)) return false;
    DesktopWindow w;
    if (!Describe(c, a, xcb_window_t(id), w, icons) || !w.viewable) return false;
    out = std::move(w);
    return true;
}

bool DesktopWindowMinimised(uint64_t id, const std::string& display) {
    Connection c(display);
    if (!c.Ok() || id == 0) return false;
    const xcb_window_t w = xcb_window_t(id);
    if (c.Viewable(w)) return false;
    // WM_STATE's first word: 3 is IconicState (ICCCM 4.1.3.1).
    const xcb_atom_t state = c.Atom("WM_STATE");
    const std::vector<uint32_t> words = c.Cardinals(w, state, state);
    return !words.empty() && words[0] == 3;
}

bool DesktopWindowMaximised(uint64_t id, const std::string& display) {
    Connection c(display);
    if (!c.Ok() || id == 0) return false;
    const std::vector<xcb_atom_t> atoms =
        c.InternAll({"_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
    bool v = false, h = false;
    for (uint32_t a : c.Cardinals(xcb_window_t(id), atoms[0], XCB_ATOM_ATOM)) {
        v = v || a == atoms[1];
        h = h || a == atoms[2];
    }
    return v && h;
}

std::string ProcessImagePath(uint32_t pid) {
    if (pid == 0) return {};
    char path[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, size_t(n));
}

std::string ProcessImageName(uint32_t pid) {
    std::string name = ProcessImagePath(pid);
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

bool ProcessOfAnotherUser(uint32_t pid) {
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    if (::stat(dir.c_str(), &st) != 0) return true;
    return st.st_uid != ::getuid();
}

struct DesktopWindowChanges::State {
    explicit State(const std::string& display) : c(display) {}
    Connection c;
    xcb_atom_t active = XCB_ATOM_NONE, stacking = XCB_ATOM_NONE, clientList = XCB_ATOM_NONE;
    xcb_atom_t netState = XCB_ATOM_NONE, wmState = XCB_ATOM_NONE;
    xcb_window_t ignored = 0, watched = 0;

    void Select(xcb_window_t w, uint32_t mask) { c.Functions().changeAttributes(c.Raw(), w, XCB_CW_EVENT_MASK, &mask); }
    // One round trip: what was asked for before it is in force when it returns, also against
    // what other clients ask for after. Events that come meanwhile wait in xcb's queue.
    void Sync() {
        const Xcb& x = c.Functions();
        std::free(x.getGeometryReply(c.Raw(), x.getGeometry(c.Raw(), c.Root()), nullptr));
    }
};

namespace {
// Every top-level hears when the keyboard comes or goes: without a window manager the input
// focus says which window is in front, and a focus moving between two of the root's children
// tells the root nothing.
constexpr uint32_t kTopLevelMask = XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr uint32_t kRootMask =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr uint32_t kWatchedMask =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;

// The window a structure event is about: the second field of each of these events.
xcb_window_t StructureEventWindow(const xcb_generic_event_t* e) {
    uint32_t w = 0;
    std::memcpy(&w, reinterpret_cast<const char*>(e) + 8, sizeof w);
    return w;
}
}  // namespace

DesktopWindowChanges::DesktopWindowChanges(const std::string& display) : s_(std::make_unique<State>(display)) {
    if (!s_->c.Ok()) return;
    const std::vector<xcb_atom_t> a = s_->c.InternAll(
        {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_STATE", "WM_STATE"});
    s_->active = a[0];
    s_->stacking = a[1];
    s_->clientList = a[2];
    s_->netState = a[3];
    s_->wmState = a[4];
    // The root first: a window made after the tree is read is told by its CreateNotify.
    s_->Select(s_->c.Root(), kRootMask);
    for (xcb_window_t w : s_->c.Children(s_->c.Root())) s_->Select(w, kTopLevelMask);
    // In force before anything else is done: a change made right after is heard.
    s_->Sync();
}

DesktopWindowChanges::~DesktopWindowChanges() = default;

bool DesktopWindowChanges::Ok() const { return s_->c.Ok(); }

int DesktopWindowChanges::Fd() const { return Ok() ? s_->c.Functions().fileDescriptor(s_->c.Raw()) : -1; }

void DesktopWindowChanges::Ignore(uint64_t window) { s_->ignored = xcb_window_t(window); }

void DesktopWindowChanges::Watch(uint64_t window) {
    if (!Ok() || xcb_window_t(window) == s_->watched) return;
    // A window that has gone answers with an error, read and dropped by Take.
    if (s_->watched) s_->Select(s_->watched, kTopLevelMask);
    s_->watched = xcb_window_t(window);
    if (s_->watched) s_->Select(s_->watched, kWatchedMask);
    s_->Sync();
}

int DesktopWindowChanges::Take() {
    if (!Ok()) return 0;
    const Xcb& x = s_->c.Functions();
    int relevant = 0;
    while (xcb_generic_event_t* e = x.pollForEvent(s_->c.Raw())) {
        switch (e->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                if (p->window == s_->c.Root())
                    relevant += p->atom == s_->active || p->atom == s_->stacking || p->atom == s_->clientList;
                else if (p->window == s_->watched)
                    relevant += p->atom == s_->netState || p->atom == s_->wmState;
                break;
            }
            case XCB_CREATE_NOTIFY: {
                const auto* c = reinterpret_cast<const xcb_create_notify_event_t*>(e);
                // Nothing to see before it is mapped; from now on its focus is heard too.
                if (c->parent == s_->c.Root()) {
                    s_->Select(c->window, kTopLevelMask);
                    s_->Sync();
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
            case XCB_DESTROY_NOTIFY:
            case XCB_REPARENT_NOTIFY:
            case XCB_GRAVITY_NOTIFY:
            case XCB_CIRCULATE_NOTIFY:
                relevant += StructureEventWindow(e) != s_->ignored;
                break;
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT:
                relevant += reinterpret_cast<const xcb_focus_in_event_t*>(e)->event != s_->ignored;
                break;
            default: break;  // errors of windows that went away, and the rest
        }
        std::free(e);
    }
    return relevant;
}

}  // namespace zplat

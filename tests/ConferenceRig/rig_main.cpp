// The conference rig's cases see only their own machine: before any thread starts, the process
// moves into a network namespace of its own (and a user namespace when not root), brings lo up
// and a veth pair with one private address whose ends both stay inside. Prosody, the stand-in
// and the bots are its children and share that namespace.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <string>

#include "support/HangWatch.h"
#include "support/LeakCheckAtEnd.h"

namespace {

constexpr char kRigBridgeAddress[] = "10.253.7.1";

// "--drag-source": a second X client for the Participants panel's test (its own process, on
// the display DISPLAY names), a small green window at the screen's top left whose press
// starts a drag offering the panel's participant formats naming "intruder@localhost/x", as any
// program on the desktop may. It says on stderr where to press and how the drag ended, then
// quits.
class RigMainDragWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0, 160, 0)); }
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (!isExposed() || told_) return;
        told_ = true;
        const QPoint at = mapToGlobal(QPoint(width() / 2, height() / 2));
        std::fprintf(stderr, "drag source: press at %d,%d\n", at.x(), at.y());
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || dragging_) return;
        dragging_ = true;
        auto* data = new QMimeData;
        data->setData("zumi/participant-name", "Intruder");
        data->setData("zumi/participant-jid", "intruder@localhost/x");
        data->setData("zumi/room-jid", "elsewhere@conference.localhost");
        data->setText("intruder@localhost/x");
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // Said from inside the drag's own loop: pointer moves sent earlier may reach the window
        // before the drag takes them, and the test waits for this line before it moves.
        QTimer::singleShot(0, this, [] { std::fprintf(stderr, "drag source: dragging\n"); });
        const Qt::DropAction result = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        std::fprintf(stderr, "drag source: drop %s\n", result == Qt::IgnoreAction ? "refused" : "accepted");
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool told_ = false;
    bool dragging_ = false;
};

int RigMainDragSource(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    QGuiApplication app(argc, argv);
    RigMainDragWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 120, 120);
    window.show();
    // Bounded: a drag that never starts leaves no process behind.
    QTimer::singleShot(180000, &app, &QCoreApplication::quit);
    return app.exec();
}

bool RigMainIsolate() {
    int flags = CLONE_NEWNET;
    if (geteuid() != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) {
        std::fprintf(stderr, "conference rig: cannot make a private network namespace: %s\n", std::strerror(errno));
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "conference rig: cannot bring lo up: %s\n", std::strerror(errno));
        return false;
    }
    // A link of the namespace's own beside lo, both ends inside: the bridge offers its address
    // as a real bridge offers its host's, and the program users run, which leaves loopback
    // out of its candidates, reaches the bridge there. Run before any thread starts.
    const std::string link = std::string("ip link add zumirig0 type veth peer name zumirig1 && ip addr add ") +
                             kRigBridgeAddress + "/24 dev zumirig0 && ip link set zumirig0 up && ip link set zumirig1 up";
    if (std::system(link.c_str()) != 0) {
        std::fprintf(stderr, "conference rig: the namespace's own link does not come up\n");
        return false;
    }
    // The far end, zumirig1, is the router beyond the bridge's interface, to the networks a
    // test gives a program of its own (process/NetworkCut.h): libnice sends each UDP candidate's
    // packets out of its address's own interface (IP_UNICAST_IF), whatever the routing table
    // says, so the bridge's answers to such a program leave by zumirig0 and would wait there
    // for an ARP answer no one gives (TCP, which libnice does not pin, took the table's route,
    // and every such meeting ran over ICE-TCP). zumirig1 answers for what it has a route to
    // and forwards it on; what it forwards comes from an address of this namespace, which it
    // must accept, and at once, not after the proxy's usual delay of up to 0.8 s. Only the
    // cases with such a network need it (RigBridgeAddress says when it is missing).
    const std::string conf = "/proc/sys/net/ipv4/conf/zumirig1/";
    const std::string onward = "echo 1 > /proc/sys/net/ipv4/ip_forward && echo 1 > " + conf + "proxy_arp && echo 1 > " +
                               conf + "accept_local && echo 0 > " + conf +
                               "rp_filter && echo 0 > /proc/sys/net/ipv4/neigh/zumirig1/proxy_delay";
    if (std::system(onward.c_str()) != 0)
        std::fprintf(stderr, "conference rig: zumirig1 does not route on: the bridge's UDP will not reach a "
                             "program in a network of its own\n");
    setenv("ZUMI_RIG_BRIDGE_ADDRESS", kRigBridgeAddress, 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--drag-source") return RigMainDragSource(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests) && !RigMainIsolate()) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!::testing::GTEST_FLAG(list_tests)) zumi_test::InstallHangWatch();
    const int result = RUN_ALL_TESTS();
    zumi_test::CheckLeaksAtMainEnd();
    return result;
}

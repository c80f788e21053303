#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/WindowStack.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QPixmapCache>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <list>
#include <optional>
#include <thread>
#include <utility>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/Service/ZumiServiceManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/ClientTranslator.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {
// Thread id of the running "Qt Main Thread", 0 while none runs.
std::atomic<uint32_t> g_qtThreadId{0};

// Qt hands a posted event over under its own futex-based lock, which ThreadSanitizer cannot
// see; without this release/acquire pair it reports the event's construction racing with the
// Qt thread's first read of it whenever that thread takes the event without sleeping first.
std::atomic<uint64_t> g_guiEventsPosted{0};

// Once the quit began, queued calls to windows are dropped as the Qt thread reaches them: a
// flood of messages leaves thousands of them queued for the conversation (each one lays a row
// out), and the shutdown's own closures, posted behind them, would wait for every one. The
// windows are about to close, and what those calls show is already stored by the session.
// Closures (ours are custom events to the receiver, not a widget), timers and deferred
// deletes still run. This is notify(), not an application event filter: Qt passes events
// through those only on the thread it counts as its main one, which need not be this one.
class QuittingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        // The first read of a posted event happens here, before the handler's own acquire.
        (void)g_guiEventsPosted.load(std::memory_order_acquire);
        if (event->type() == QEvent::MetaCall && gApplicationQuitting.load(std::memory_order_relaxed) && receiver &&
            receiver->isWidgetType())
            return true;
        return QApplication::notify(receiver, event);
    }
};

// Qt does not let exceptions cross its event loop; a closure's exception ends here.
bool RunClosure(const std::function<void()>& function) {
    try {
        function();
        return true;
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("CustomGUIEventHandler::customEvent - exception escaped a closure: %1%") % e.what()).str(),
                0);
    } catch (...) {
        zumiLog("CustomGUIEventHandler::customEvent - unknown exception escaped a closure", 0);
    }
    return false;
}

QtMessageHandler g_previousQtMessageHandler = nullptr;
// Set once the display connection is reported broken.
std::atomic<bool> g_displayLost{false};
// Threads waiting in SendCustomEvent. Once the display is gone the Qt thread runs no more
// events: they are released unrun, and later sends are refused, so a stopping service that
// waits for such a thread is not held up.
std::mutex g_waitingSendsLock;
std::list<std::shared_ptr<SendCompletion>> g_waitingSends;

void ReleaseWaitingSends() {
    std::lock_guard<std::mutex> g(g_waitingSendsLock);
    for (const auto& completion : g_waitingSends) completion->Finish(false);
}

// How long the services get to stop once the display is gone.
constexpr std::chrono::seconds kDisplayLostStopBound{30};

// Qt's X11 platform reports a broken display connection with this warning and then calls
// exit(), on its own thread or on whichever thread's X call noticed. Static destruction would
// then run while every other thread (the session, calls, cameras) goes on using what it
// destroys. Instead the services stop, in start order as at a quit, on a thread of their own
// (a stopping service may join the thread that noticed), and the process ends without
// static destruction once they are stopped or the bound has passed. A thread that notices
// later never returns to the toolkit's exit().
[[noreturn]] void EndWithoutDisplay() {
    if (g_displayLost.exchange(true))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    zumiLog("The display connection is gone; stopping the services and ending", 0);
    ReleaseWaitingSends();
    ZumiServiceBase::EndWithoutRelease();
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread([stopped] {
        if (ZumiServiceManager* services = ZumiServiceManager::Instance()) services->StopAndWaitForAllServices();
        stopped->set_value();
    }).detach();
    const bool inTime = done.wait_for(kDisplayLostStopBound) == std::future_status::ready;
    zumiLog(inTime ? "Services stopped without a display, ending" : "Services still stopping without a display, ending",
            0);
    std::fflush(nullptr);
    ::_exit(1);
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_previousQtMessageHandler)
        g_previousQtMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (text.startsWith(QLatin1String("The X11 connection broke"))) EndWithoutDisplay();
}
}  // namespace

CustomPostEvent::CustomPostEvent(std::function<void()> f) : QEvent(EventType()), function(std::move(f)) {}

QEvent::Type CustomPostEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void SendCompletion::Finish(bool hasRun) {
    std::lock_guard<std::mutex> g(lock);
    if (finished) return;
    finished = true;
    ran = hasRun;
    done.notify_all();
}

bool SendCompletion::Wait() {
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [this] { return finished; });
    return ran;
}

CustomSendEvent::CustomSendEvent(std::shared_ptr<SendCompletion> c, std::function<void()> f)
    : QEvent(EventType()), completion(std::move(c)), function(std::move(f)) {}

CustomSendEvent::~CustomSendEvent() {
    // Discarded with its receiver before it ran: the sender learns it did not run.
    completion->Finish(false);
}

QEvent::Type CustomSendEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CustomGUIEventHandler::CustomGUIEventHandler(QtGUIThread* owner) : record(owner) {}

CustomGUIEventHandler::~CustomGUIEventHandler() = default;

void CustomGUIEventHandler::customEvent(QEvent* event) {
    (void)g_guiEventsPosted.load(std::memory_order_acquire);
    if (event->type() == CustomPostEvent::EventType()) {
        RunClosure(static_cast<CustomPostEvent*>(event)->function);
    } else if (event->type() == CustomSendEvent::EventType()) {
        auto* send = static_cast<CustomSendEvent*>(event);
        send->completion->Finish(RunClosure(send->function));
    }
}

QtGUIThread::QtGUIThread() = default;

QtGUIThread::~QtGUIThread() { Stop(); }

bool QtGUIThread::IsQtThread() const {
    const uint32_t id = QtThreadId();
    return id != 0 && id == zplat::CurrentThreadId();
}

void QtGUIThread::PostEvent(std::function<void()> function) {
    if (!function) {
        zumiLog("QtGUIThread::PostEvent - empty function refused", 0);
        return;
    }
    if (auto service = QtGUI::Instance())
        if (auto record = service->GetThreadRecord()) record->PostCustomEvent(std::move(function), true);
}

bool QtGUIThread::SendEvent(const std::function<void()>& function) {
    if (!function) {
        zumiLog("QtGUIThread::SendEvent - empty function refused", 0);
        return false;
    }
    auto service = QtGUI::Instance();
    if (!service) return false;
    auto record = service->GetThreadRecord();
    if (!record) return false;
    // A send that never completes (the Qt thread waiting for this one) is named in the
    // watchdog's dump of the waiting thread's brackets.
    std::optional<WatchdogScope> watchdog;
    if (watchdog_running()) watchdog.emplace("QtGUIThread::SendEvent", 0);
    return record->SendCustomEvent(function);
}

int QtGUIThread::PostCustomEvent(std::function<void()> function, bool force) {
    if (!force && IsQtThread()) {
        function();
        return 0;
    }
    std::lock_guard<std::mutex> g(receiverLock);
    if (!receiver) return -1;
    auto* event = new CustomPostEvent(std::move(function));
    g_guiEventsPosted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver, event, Qt::NormalEventPriority);
    return 0;
}

bool QtGUIThread::SendCustomEvent(const std::function<void()>& function) {
    if (IsQtThread()) {
        function();
        return true;
    }
    auto completion = std::make_shared<SendCompletion>();
    std::list<std::shared_ptr<SendCompletion>>::iterator waiting;
    {
        std::lock_guard<std::mutex> g(g_waitingSendsLock);
        if (g_displayLost.load()) return false;
        waiting = g_waitingSends.insert(g_waitingSends.end(), completion);
    }
    {
        std::lock_guard<std::mutex> g(receiverLock);
        if (receiver) {
            auto* event = new CustomSendEvent(completion, function);
            g_guiEventsPosted.fetch_add(1, std::memory_order_release);
            QCoreApplication::postEvent(receiver, event, Qt::NormalEventPriority);
        } else {
            completion->Finish(false);
        }
    }
    const bool ran = completion->Wait();
    std::lock_guard<std::mutex> g(g_waitingSendsLock);
    g_waitingSends.erase(waiting);
    return ran;
}

void QtGUIThread::Start() {
    thread = std::make_unique<ZumiWorkerThread>([this] { Run(); }, 1, "Qt Main Thread");
    thread->wake();
    startSemaphore.acquire();
}

void QtGUIThread::Stop() {
    if (!thread) return;
    // Without a display the Qt thread may be the one that waits for the services to stop:
    // it is left to the end of the process.
    if (g_displayLost.load()) {
        (void)thread.release();
        return;
    }
    PostCustomEvent([] { QCoreApplication::exit(0); }, true);
    // Waits until Run has returned (unless called on the Qt thread itself).
    thread.reset();
}

namespace {
const char kBaseStyleSheet[] =
    // The font size must be set for DPI scaling to work.
    "* { font-family: Arial, \"Microsoft YaHei\"; font-size: 8pt; }\n"
    "QToolTip { color: #000; background-color: #fff; border: 1px solid #B2B2B2; font-size: 10pt; padding: 2px; }\n"
    "QMenu { background-color: white; border: 1px solid #CCCCCC; }\n"
    // A menu with a background of its own is drawn by the style sheet alone: without rules for
    // its entries the highlighted one is drawn white on white. A light highlight keeps the
    // dark theme's black text of the highlighted entry readable as well.
    "QMenu::item { color: black; background-color: transparent; padding: 4px 24px 4px 24px; }\n"
    "QMenu::item:selected { color: black; background-color: #CCE4F7; }\n"
    "QMenu::item:disabled { color: #8C8C8C; }\n"
    "QMenu::separator { height: 1px; background: #CCCCCC; margin: 3px 6px; }\n"
    "QMenuBar { background-color: white; border: 1px solid #CCCCCC; }\n";

const char kDarkStyleSheet[] =
    "QWidget { background-color: #202020; }\n"
    "QLabel { background: transparent; color: white; }\n"
    "QCheckBox { background: transparent; color: white; }\n"
    "QPushButton { background: transparent; color: white; }\n"
    "QToolButton { background: transparent; color: white; }\n"
    "QMenu { background-color: #202020; color: white; border: 1px solid #CCCCCC; }\n"
    "QMenu::item { color: white; }\n"
    "QMenu::item:selected { color: black; }\n"
    "QTextBrowser { color: white; }\n"
    "QTextEdit { color: white; }\n"
    "QComboBox { background: #202020; color: white; }\n"
    "QListView::item { background: #202020; color: white; }\n"
    "QListView::item:selected { background: #155197; color: white; }\n"
    "QGroupBox::title { color: white; }\n"
    "QTabBar::tab { color: white; }\n";
}  // namespace

const char* BaseStyleSheet() { return kBaseStyleSheet; }
const char* DarkStyleSheet() { return kDarkStyleSheet; }

void QtGUIThread::Run() {
    zumiLog("Qt Main Thread Started", 2);
    // The platform plugin comes from the environment (QT_QPA_PLATFORM), never from argv.
    int argc = 1;
    char arg0[] = "zumi";
    char* argv[] = {arg0, nullptr};
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QGuiApplication::setDesktopSettingsAware(false);
    g_previousQtMessageHandler = qInstallMessageHandler(OnQtMessage);
    auto app = std::make_unique<QuittingApplication>(argc, argv);
    InstallClientTranslator(app.get());
    // Qt's main thread is the first thread that made a Qt object, not the one that makes the
    // application, and the X event reader wakes only that thread's loop. When another thread
    // came first, this loop sees clicks and keys only once something else wakes it.
    if (QCoreApplication::eventDispatcher() != QAbstractEventDispatcher::instance())
        zumiLog("Qt Main Thread: Qt's main thread is another thread, which made a Qt object first; "
                "window-system input waits until something else wakes this thread",
                0);
    QPixmapCache::setCacheLimit(65536);
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity, true);

    const QLocale locale = QLocale::system();
    zumiLog((ZumiFormat("Current System locale: %1%") % locale.name().toStdString()).str(), 2);
    QGuiApplication::setLayoutDirection(locale.textDirection());
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    zumiLog((ZumiFormat("Layout direction: %1%") % (rightToLeft ? "Right-to-left" : "Left-to-right")).str(), 2);
    RightToLeftLayout.store(rightToLeft);

    {
        std::lock_guard<std::mutex> g(receiverLock);
        receiver = new CustomGUIEventHandler(this);
    }
    // No shell hook for the task switcher here: the application's activation state is
    // what Qt reports on every platform.
    ApplicationActive.store(QGuiApplication::applicationState() == Qt::ApplicationActive);
    QObject::connect(app.get(), &QGuiApplication::applicationStateChanged, receiver,
                     [](Qt::ApplicationState state) { ApplicationActive.store(state == Qt::ApplicationActive); });
    TrackWindowActivation();
    const uint32_t self = zplat::CurrentThreadId();
    qtThreadId.store(self, std::memory_order_release);
    g_qtThreadId.store(self, std::memory_order_release);
    startSemaphore.release();

    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    const std::string theme = UIThemeName();
    app->setStyleSheet(QString::fromLatin1(kBaseStyleSheet));
    if (theme == "darkBlue") app->setStyleSheet(app->styleSheet() + QString::fromLatin1(kDarkStyleSheet));
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::All, QPalette::PlaceholderText, Qt::gray);
    if (theme == "lightBlue")
        palette.setColor(QPalette::All, QPalette::Link, QColor("#155197"));
    else if (theme == "darkBlue")
        palette.setColor(QPalette::All, QPalette::Link, QColor("#6CACF6"));
    QApplication::setPalette(palette);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName("Zumi");

    QApplication::exec();

    zumiLog("Qt Main Thread Terminated", 2);
    g_qtThreadId.store(0, std::memory_order_release);
    {
        // Pending events go with the receiver; waiting senders are released unrun.
        std::lock_guard<std::mutex> g(receiverLock);
        delete receiver;
        receiver = nullptr;
    }
    // The application's cached pixmaps go with it. The cache trims itself on a timer of the
    // thread that first used it, and a later Qt thread of the same process (a restarted
    // service) has no such timer: what an earlier application cached would stay for good.
    QPixmapCache::clear();
    app.reset();
    qInstallMessageHandler(g_previousQtMessageHandler);
    qtThreadId.store(0, std::memory_order_release);
}

bool IsInQtThread() {
    const uint32_t id = g_qtThreadId.load(std::memory_order_acquire);
    return id != 0 && id == zplat::CurrentThreadId();
}

#pragma once
// "Qt Main Thread" and the two ways other threads reach it: post a closure and go on, or
// send it and wait until it has run. Both travel as events to one receiver object that
// lives on the Qt thread.
#include <QEvent>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>

#include "Tools/dispatch/ZumiWorkerThread.h"

class QtGUIThread;

class CustomPostEvent : public QEvent {
public:
    explicit CustomPostEvent(std::function<void()> function);
    static QEvent::Type EventType();
    std::function<void()> function;
};

// Where a sender waits. Released once: after the closure ran, or when the event is
// destroyed unrun (the loop ended first), so a sender never waits for ever.
struct SendCompletion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
    void Finish(bool hasRun);
    bool Wait();
};

class CustomSendEvent : public QEvent {
public:
    CustomSendEvent(std::shared_ptr<SendCompletion> completion, std::function<void()> function);
    ~CustomSendEvent() override;
    static QEvent::Type EventType();
    std::shared_ptr<SendCompletion> completion;
    std::function<void()> function;
};

class CustomGUIEventHandler : public QObject {
public:
    explicit CustomGUIEventHandler(QtGUIThread* record);
    ~CustomGUIEventHandler() override;

protected:
    void customEvent(QEvent* event) override;

private:
    QtGUIThread* record;
};

class QtGUIThread {
public:
    QtGUIThread();
    ~QtGUIThread();
    QtGUIThread(const QtGUIThread&) = delete;
    QtGUIThread& operator=(const QtGUIThread&) = delete;

    // Through the running QtGUI service; dropped when it does not run.
    static void PostEvent(std::function<void()> function);
    // True when the function ran. False at once when the service does not run, or when the
    // Qt thread ended before it could run it.
    static bool SendEvent(const std::function<void()>& function);

    // force false on the Qt thread runs the function at once; otherwise it is queued.
    // Returns 0, or -1 when the Qt thread no longer takes work.
    int PostCustomEvent(std::function<void()> function, bool force);
    bool SendCustomEvent(const std::function<void()>& function);

    // Starts "Qt Main Thread" and returns once the application and receiver exist.
    void Start();
    // Ends the event loop and joins the thread.
    void Stop();

    uint32_t QtThreadId() const { return qtThreadId.load(std::memory_order_acquire); }
    bool IsQtThread() const;

private:
    // Body of "Qt Main Thread".
    void Run();

    std::binary_semaphore startSemaphore{0};
    std::unique_ptr<ZumiWorkerThread> thread;
    // Guards the receiver pointer: posts happen under it, so the receiver cannot be
    // destroyed between a poster's check and its post.
    std::mutex receiverLock;
    CustomGUIEventHandler* receiver = nullptr;
    std::atomic<uint32_t> qtThreadId{0};
};

// The calling thread is "Qt Main Thread" of the running QtGUI service.
bool IsInQtThread();

#define IS_IN_QT_THREAD() IsInQtThread()

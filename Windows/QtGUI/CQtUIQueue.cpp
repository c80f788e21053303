#include "Windows/QtGUI/CQtUIQueue.h"

#include <boost/exception/exception.hpp>
#include <exception>

#include "Windows/QtGUI/QtGUI.h"

using zmt::dispatch::internal::func;

namespace {
// Owns a task while it waits in the Qt event queue; deleted unrun if never delivered.
struct TaskHolder {
    explicit TaskHolder(func* t) : task(t) {}
    std::unique_ptr<func> task;
};

void RunTask(func* task) {
    // Exceptions must not unwind through Qt's event loop: report them here, with the
    // task's own policy deciding whether the process ends.
    try {
        task->run();
    } catch (const boost::exception& e) {
        zmt::dispatch::internal::report_boost_exception(task, true, e);
    } catch (const std::exception& e) {
        zmt::dispatch::internal::report_std_exception(task, true, e);
    } catch (...) {
        zmt::dispatch::internal::report_unknown_exception(task, true);
    }
}
}  // namespace

CQtUIQueue::CQtUIQueue() {
    pt_fatal_flag = false;
    b_fatal_flag = true;
}

void CQtUIQueue::submit(func* task) {
    auto holder = std::make_shared<TaskHolder>(task);
    // The service is looked up at every submission, so a queue made before the UI starts
    // (or across a restart) still reaches the running Qt thread.
    auto service = QtGUI::Instance();
    if (!service) return;
    auto record = service->GetThreadRecord();
    if (!record) return;
    record->PostCustomEvent(
        [holder] {
            std::unique_ptr<func> owned = std::move(holder->task);
            if (owned) RunTask(owned.get());
        },
        true);
}

std::shared_ptr<CQtUIQueue> GetQtUIQueue() {
    static const std::shared_ptr<CQtUIQueue> queue = std::make_shared<CQtUIQueue>();
    return queue;
}

// Every thread the program starts gets an alternate signal stack of its own as it begins: a
// thread that overflows its stack has no room left to run the crash handler in, and without
// such a stack the kernel ends the process with no dump. Threads are started by our code and
// by the libraries (Qt, GStreamer, GLib, libcurl), so the program defines pthread_create
// itself: the dynamic linker binds every library's call to the program's own definition
// first, and this one hands the work on to the next definition in line (the sanitizer
// runtime's, then the C library's) with a start routine that prepares the stack first.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <new>

#include "Tools/Debug/zumiCrashHandler.h"

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
};

void* StartWithSignalStack(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    ZumiCrashHandler::PrepareThread();
    return start.routine(start.arg);
}

CreateThread NextCreateThread() {
    static const CreateThread next = [] {
        // A sanitizer runtime linked into the program itself (as clang links it) cannot put its
        // pthread_create ahead of this one, so the next in line would be the C library's and
        // the runtime would never learn of the thread (its stack unscanned by the leak check,
        // its accesses unattributed). Such a runtime still offers its own under this name.
        if (void* sanitizer = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create"))
            return reinterpret_cast<CreateThread>(sanitizer);
        return reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    const CreateThread next = NextCreateThread();
    if (!next) return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start) return next(thread, attr, routine, arg);
    const int result = next(thread, attr, StartWithSignalStack, start);
    if (result != 0) delete start;
    return result;
}

// Qt's queued delivery hands each call (its event, the copies of its arguments) from the
// emitting thread to the receiver's through Qt's own futex-based mutex, which
// ThreadSanitizer cannot see inside the uninstrumented library: every delivery would be
// reported, often with the emitter's stack lost. Races with a Qt Core frame on a stack are
// therefore suppressed in this suite; the hub's, the manager's and the archive double's own
// data, which the tests reach directly from their threads, are still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\n"; }
#endif

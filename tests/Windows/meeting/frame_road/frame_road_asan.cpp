// Whole stacks for leak reports: GStreamer's start-up leaves a table from a library's
// load-time constructor, which the suppression of load-time tables matches only when the
// stack is walked in full (GLib has no frame pointers). Kept to this suite, as it slows
// every allocation.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

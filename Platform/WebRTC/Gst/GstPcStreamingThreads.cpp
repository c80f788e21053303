#include "Platform/WebRTC/Gst/GstPcStreamingThreads.h"

#include <memory>

namespace {

struct GstPcJoinedPool {
    GstTaskPool parent;
};
struct GstPcJoinedPoolClass {
    GstTaskPoolClass parent_class;
};

G_DEFINE_TYPE(GstPcJoinedPool, gst_pc_joined_pool, GST_TYPE_TASK_POOL)

// What a pushed task runs with: GStreamer's function and its data.
struct GstPcStreamingWork {
    GstTaskPoolFunction func;
    gpointer data;
};

// Nothing to prepare or clean: every thread is started for one task and joined with it.
void GstPcJoinedPoolPrepare(GstTaskPool*, GError**) {}
void GstPcJoinedPoolCleanup(GstTaskPool*) {}

// A GLib thread, as the default pool's are: the race checker's suppressions for the
// uninstrumented libraries under GStreamer keep matching its streaming threads.
gpointer GstPcJoinedPoolPush(GstTaskPool*, GstTaskPoolFunction func, gpointer data, GError** error) {
    auto* work = new GstPcStreamingWork{func, data};
    GThread* thread = g_thread_try_new(
        "streaming",
        [](gpointer w) -> gpointer {
            std::unique_ptr<GstPcStreamingWork> work(static_cast<GstPcStreamingWork*>(w));
            work->func(work->data);
            return nullptr;
        },
        work, error);
    if (!thread) delete work;
    return thread;
}

// GStreamer joins a task once its function has returned: the thread is at its very end, and
// the join waits for its thread-local state to be freed too.
void GstPcJoinedPoolJoin(GstTaskPool*, gpointer id) {
    auto* thread = static_cast<GThread*>(id);
    if (!thread) return;
    if (thread == g_thread_self())
        g_thread_unref(thread);
    else
        g_thread_join(thread);
}

void gst_pc_joined_pool_class_init(GstPcJoinedPoolClass* klass) {
    GstTaskPoolClass* pool = GST_TASK_POOL_CLASS(klass);
    pool->prepare = GstPcJoinedPoolPrepare;
    pool->cleanup = GstPcJoinedPoolCleanup;
    pool->push = GstPcJoinedPoolPush;
    pool->join = GstPcJoinedPoolJoin;
}

void gst_pc_joined_pool_init(GstPcJoinedPool*) {}

}  // namespace

namespace zrtc {

GstTaskPool* GstPcStreamingPool() {
    // One for the process, never freed: tasks of pipelines still stopping may hold it.
    static GstTaskPool* const pool = [] {
        auto* p = GST_TASK_POOL(g_object_new(gst_pc_joined_pool_get_type(), nullptr));
        gst_object_ref_sink(p);
        return p;
    }();
    return pool;
}

void GstPcAdoptStreamingTask(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return;
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    if (type != GST_STREAM_STATUS_TYPE_CREATE) return;
    const GValue* value = gst_message_get_stream_status_object(message);
    if (!value || !G_VALUE_HOLDS(value, GST_TYPE_TASK)) return;
    if (auto* task = GST_TASK(g_value_get_object(value))) gst_task_set_pool(task, GstPcStreamingPool());
}

}  // namespace zrtc

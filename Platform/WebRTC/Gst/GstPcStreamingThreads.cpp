#include "Platform/WebRTC/Gst/GstPcStreamingThreads.h"

#include <system_error>
#include <thread>

namespace {

struct GstPcJoinedPool {
    GstTaskPool parent;
};
struct GstPcJoinedPoolClass {
    GstTaskPoolClass parent_class;
};

G_DEFINE_TYPE(GstPcJoinedPool, gst_pc_joined_pool, GST_TYPE_TASK_POOL)

struct GstPcStreamingThread {
    std::thread thread;
};

// Nothing to prepare or clean: every thread is started for one task and joined with it.
void GstPcJoinedPoolPrepare(GstTaskPool*, GError**) {}
void GstPcJoinedPoolCleanup(GstTaskPool*) {}

gpointer GstPcJoinedPoolPush(GstTaskPool*, GstTaskPoolFunction func, gpointer data, GError** error) {
    try {
        return new GstPcStreamingThread{std::thread([func, data] { func(data); })};
    } catch (const std::system_error& e) {
        g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "no streaming thread: %s", e.what());
        return nullptr;
    }
}

// GStreamer joins a task once its function has returned: the thread is at its very end, and
// the join waits for its thread-local state to be freed too.
void GstPcJoinedPoolJoin(GstTaskPool*, gpointer id) {
    auto* t = static_cast<GstPcStreamingThread*>(id);
    if (!t) return;
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();
    else
        t->thread.join();
    delete t;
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

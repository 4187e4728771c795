#include "capture/BackgroundWork.h"

#include <gio/gio.h>

namespace stashwell::capture {
namespace {

struct Job {
  std::function<void()> work;
  std::function<void()> then;
};

}  // namespace

void RunOffMainLoop(std::function<void()> work, std::function<void()> then) {
  auto* job = new Job{std::move(work), std::move(then)};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        // Taken out here: what the two hold is let go on the main loop, whichever thread lets go
        // of the task last.
        std::function<void()> ran = std::move(done->work);
        std::function<void()> next = std::move(done->then);
        if (next) next();
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    static_cast<Job*>(data)->work();
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void RunOnOwnThread(std::function<void()> work, std::function<void()> then) {
  struct Own {
    std::function<void()> work;
    std::function<void()> then;
    GMainContext* context;
  };
  auto* own = new Own{std::move(work), std::move(then), g_main_context_ref_thread_default()};
  GThread* thread = g_thread_new("stashwell-stream", [](gpointer data) -> gpointer {
    auto* job = static_cast<Own*>(data);
    job->work();
    // Always through a source of the caller's context: never run here, whoever owns it now.
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        idle,
        [](gpointer done) {
          auto* finished = static_cast<Own*>(done);
          if (finished->then) finished->then();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer done) {
          auto* finished = static_cast<Own*>(done);
          g_main_context_unref(finished->context);
          delete finished;
        });
    g_source_attach(idle, job->context);
    g_source_unref(idle);
    return nullptr;
  }, own);
  g_thread_unref(thread);
}

}  // namespace stashwell::capture

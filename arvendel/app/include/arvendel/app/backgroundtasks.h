// Tasks that block for long (a switch waits for its whole run), each on a thread of its
// own rather than on the task scheduler's few workers. Threads are joined when their
// holder goes.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Arvendel {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs task on a new thread. Thread-safe.
  void Start(std::function<void()> task);
  // Waits until every task started so far has ended. Not from a task.
  void WaitAll();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  void ReapFinished();  // REQUIRES: m_lock held

  std::mutex m_lock;
  std::list<Task> m_tasks;
};

}  // namespace Arvendel

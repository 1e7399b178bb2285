/*
 * Runs each task on its own thread and joins it when its list entry is erased. Entries of ended
 * tasks go at the next start, the rest when everything is waited for.
 */
#include "arvendel/app/backgroundtasks.h"

namespace Arvendel {

BackgroundTasks::~BackgroundTasks() { WaitAll(); }

// An exception that leaves task ends the program, so task must catch its own.
void BackgroundTasks::Start(std::function<void()> task) {
  std::lock_guard lock(m_lock);
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_tasks.push_back({done, std::jthread([task = std::move(task), done] {
                       // done is set last, so reaping joins only threads about to exit and hardly
                       // blocks.
                       task();
                       done->store(true);
                     })});
}

void BackgroundTasks::WaitAll() {
  std::list<Task> tasks;
  {
    // Held only for the swap: a running task can still call Start while the joins wait.
    std::lock_guard lock(m_lock);
    tasks.swap(m_tasks);
  }
  tasks.clear();  // joins each thread
}

void BackgroundTasks::ReapFinished() {
  m_tasks.remove_if([](const Task& task) { return task.done->load(); });
}

}  // namespace Arvendel

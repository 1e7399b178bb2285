// Where a front end runs what the application and the view models hand it: its UI
// thread (the window program's dispatcher) or the calling thread (a terminal).
#pragma once

#include <functional>

namespace Arvendel::App {

// Runs a task; tasks given to one executor run one after another, in the order given.
using Executor = std::function<void(std::function<void()>)>;

// An executor that runs each task at once, on the thread that hands it over.
inline Executor InlineExecutor() {
  return [](std::function<void()> task) { task(); };
}

}  // namespace Arvendel::App

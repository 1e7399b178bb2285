// The life-cycle trace of the window subsystem: every controller, window and view model
// writes "[ARVENDEL]<class> created." when it is made and "[ARVENDEL]<class> destroyed."
// when it goes, to the debugger output.
#pragma once

namespace Arvendel {

void TraceCreated(const char* className);
void TraceDestroyed(const char* className);

// Writes both lines for the object it is a member (or base) of.
class LifecycleTrace {
 public:
  explicit LifecycleTrace(const char* className) : m_className(className) { TraceCreated(m_className); }
  ~LifecycleTrace() { TraceDestroyed(m_className); }
  LifecycleTrace(const LifecycleTrace&) = delete;
  LifecycleTrace& operator=(const LifecycleTrace&) = delete;

 private:
  const char* m_className;
};

}  // namespace Arvendel

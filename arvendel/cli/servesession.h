// The JSON-RPC 2.0 session of `arvendel-cli serve`: one request or notification a line
// on its input, answers and notifications one a line on its output. status, launch and
// cancel are answered at once; switch, verify and repair run on a thread of their own,
// one at a time, so that a cancel can arrive while they run. Their progress goes out as
// notifications ("stage", "progress") before the response that carries the result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "arvendel/app/application.h"
#include "jsonvalue.h"

namespace Arvendel::Cli {

// A request line longer than this is refused unread.
inline constexpr size_t kServeMaxLine = 64 * 1024;

// JSON-RPC error codes: the standard ones, and the server's own.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcOperationRunning = -32001;  // switch, verify or repair still runs

// Runs tasks one after another on a thread of its own: the session's executor, and the
// only writer of its output.
class SerialExecutor {
 public:
  SerialExecutor();
  // Runs what was handed over before it returns.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;
  void Post(std::function<void()> task);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  bool m_stopping = false;
  std::thread m_thread;
};

class ServeSession : public App::Observer {
 public:
  // programFolder: where the game is detected from when a request names none.
  ServeSession(std::string programFolder, std::ostream& out);
  ~ServeSession() override;

  // Answers the lines of in until it ends, then waits for the running operation.
  void Run(std::istream& in);
  // Answers one line (it may start an operation).
  void Handle(const std::string& line);
  // Stops the running operation (a termination request); thread-safe.
  void CancelRunning() { m_app.Cancel(); }

  void OnStage(App::Operation operation, Quovera::SwitchStage stage) override;
  void OnSwitchProgress(App::Operation operation, const Quovera::SwitchProgress& progress) override;
  void OnVerifyProgress(App::Operation operation, const Quovera::VerifyProgress& progress) override;

 private:
  using Id = std::optional<JsonValue>;  // nullopt: a notification, no response

  void Send(std::string line);  // on the executor
  void Respond(const Id& id, const std::string& result);
  void Fail(const Id& id, int code, const std::string& message);
  void Dispatch(const Id& id, const std::string& method, const JsonObject& params);
  void StartOperation(const Id& id, std::function<std::string()> operation);

  const std::string m_programFolder;
  std::ostream& m_out;
  SerialExecutor m_executor;  // destroyed after the application, whose tasks it runs
  App::Application m_app;
  std::atomic<bool> m_running{false};
  std::thread m_worker;
};

}  // namespace Arvendel::Cli

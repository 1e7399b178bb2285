#include "servesession.h"

#include <filesystem>
#include <istream>
#include <ostream>
#include <set>
#include <system_error>

#include "jsontext.h"
#include "servejson.h"

namespace Arvendel::Cli {
namespace {

enum class LineRead { kLine, kTooLong, kEnd };

// One line of in without its line end; a longer one than kServeMaxLine is skipped to its end.
LineRead ReadLine(std::istream& in, std::string& line) {
  line.clear();
  bool tooLong = false;
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') return tooLong ? LineRead::kTooLong : LineRead::kLine;
    if (line.size() >= kServeMaxLine) {
      tooLong = true;
      line.clear();
    }
    if (!tooLong) line += c;
  }
  if (tooLong) return LineRead::kTooLong;
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

std::string IdText(const std::optional<JsonValue>& id) { return id ? WriteJson(*id) : "null"; }

struct Method {
  const char* name;
  std::set<std::string, std::less<>> params;  // the names it takes
};

const Method kMethods[] = {
    {"status", {"game"}}, {"switch", {"game", "branch"}}, {"verify", {"game"}},
    {"repair", {"game"}}, {"cancel", {}},                 {"launch", {"game"}},
};

}  // namespace

SerialExecutor::SerialExecutor() {
  m_thread = std::thread([this] {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      if (m_tasks.empty()) return;
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void SerialExecutor::Post(std::function<void()> task) {
  {
    std::lock_guard lock(m_lock);
    m_tasks.push_back(std::move(task));
  }
  m_changed.notify_all();
}

ServeSession::ServeSession(std::string programFolder, std::ostream& out)
    : m_programFolder(std::move(programFolder)),
      m_out(out),
      m_app(nullptr, this, [this](std::function<void()> task) { m_executor.Post(std::move(task)); }) {
  m_app.Start();
}

ServeSession::~ServeSession() {
  if (m_worker.joinable()) m_worker.join();
}

void ServeSession::Run(std::istream& in) {
  std::string line;
  for (;;) {
    const LineRead read = ReadLine(in, line);
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      Fail(JsonValue{nullptr}, kRpcInvalidRequest, "Invalid Request: the line is longer than " +
                                                       std::to_string(kServeMaxLine) + " bytes");
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Handle(line);
  }
  if (m_worker.joinable()) m_worker.join();
}

void ServeSession::Send(std::string line) {
  m_executor.Post([this, line = std::move(line)] { m_out << line << "\n" << std::flush; });
}

void ServeSession::Respond(const Id& id, const std::string& result) {
  if (!id) return;
  Send("{\"jsonrpc\":\"2.0\",\"id\":" + IdText(id) + ",\"result\":" + result + "}");
}

void ServeSession::Fail(const Id& id, int code, const std::string& message) {
  if (!id) return;
  Send("{\"jsonrpc\":\"2.0\",\"id\":" + IdText(id) + ",\"error\":{\"code\":" + std::to_string(code) +
       ",\"message\":" + JsonString(message) + "}}");
}

void ServeSession::Handle(const std::string& line) {
  const std::optional<JsonValue> request = ParseJson(line);
  const JsonValue null{nullptr};
  if (!request) return Fail(null, kRpcParseError, "Parse error");
  const JsonObject* object = request->Object();
  if (object == nullptr) return Fail(null, kRpcInvalidRequest, "Invalid Request: not an object (batches are not taken)");

  Id id;
  if (const auto found = object->find("id"); found != object->end()) {
    const JsonValue& value = found->second;
    if (!value.IsNull() && value.String() == nullptr && value.AsNumber() == nullptr) {
      return Fail(null, kRpcInvalidRequest, "Invalid Request: id must be a string, a number or null");
    }
    id = value;
  }
  const Id answerTo = id ? id : Id(null);
  const auto version = object->find("jsonrpc");
  if (version == object->end() || version->second.String() == nullptr || *version->second.String() != "2.0") {
    return Fail(answerTo, kRpcInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  const auto method = object->find("method");
  if (method == object->end() || method->second.String() == nullptr) {
    return Fail(answerTo, kRpcInvalidRequest, "Invalid Request: method must be a string");
  }
  for (const auto& [key, value] : *object) {
    if (key != "jsonrpc" && key != "method" && key != "params" && key != "id") {
      return Fail(answerTo, kRpcInvalidRequest, "Invalid Request: unknown member " + key);
    }
  }
  static const JsonObject kNoParams;
  const JsonObject* params = &kNoParams;
  if (const auto found = object->find("params"); found != object->end()) {
    params = found->second.Object();
    if (params == nullptr) return Fail(id, kRpcInvalidParams, "Invalid params: params must be an object");
  }
  Dispatch(id, *method->second.String(), *params);
}

void ServeSession::Dispatch(const Id& id, const std::string& name, const JsonObject& params) {
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    if (name == m.name) method = &m;
  }
  if (method == nullptr) return Fail(id, kRpcMethodNotFound, "Method not found: " + name);
  for (const auto& [key, value] : params) {
    if (method->params.count(key) == 0) return Fail(id, kRpcInvalidParams, "Invalid params: unknown parameter " + key);
    if (value.String() == nullptr || value.String()->empty()) {
      return Fail(id, kRpcInvalidParams, "Invalid params: " + key + " must be a non-empty string");
    }
  }
  const auto text = [&params](const char* key) -> std::optional<std::string> {
    const auto found = params.find(key);
    return found == params.end() ? std::nullopt : std::optional<std::string>(*found->second.String());
  };
  if (name == "switch" && !text("branch")) return Fail(id, kRpcInvalidParams, "Invalid params: switch needs branch");

  if (name == "cancel") return Respond(id, std::string("{\"cancelled\":") + (m_app.Cancel() ? "true" : "false") + "}");
  if (m_running) return Fail(id, kRpcOperationRunning, "an operation is running; cancel it or wait for its response");

  // A game folder is the caller's: made absolute as --game is.
  std::string folder = m_programFolder;
  if (const std::optional<std::string> game = text("game")) {
    std::error_code failure;
    folder = std::filesystem::absolute(*game, failure).lexically_normal().string();
    if (failure) return Fail(id, kRpcInvalidParams, "Invalid params: cannot resolve game: " + failure.message());
  }
  const App::Status status = m_app.Detect(folder);
  if (name == "status") return Respond(id, StatusObject(status));
  if (name == "launch") {
    if (!status.ClientFound()) return Respond(id, "{\"started\":false,\"status\":" + StatusObject(status) + "}");
    return Respond(id, LaunchObject(m_app.Launch()));
  }
  if (name == "switch") {
    const std::string branch = *text("branch");
    return StartOperation(id, [this, branch] { return ResultObject(m_app.Switch(branch)); });
  }
  if (name == "verify") return StartOperation(id, [this] { return ResultObject(m_app.Verify()); });
  StartOperation(id, [this] { return ResultObject(m_app.Repair()); });
}

void ServeSession::StartOperation(const Id& id, std::function<std::string()> operation) {
  if (m_worker.joinable()) m_worker.join();
  m_running = true;
  // From here a cancel stops the operation, also before its thread has begun it.
  m_app.Expect();
  m_worker = std::thread([this, id, operation = std::move(operation)] {
    const std::string result = operation();
    m_running = false;
    Respond(id, result);
  });
}

void ServeSession::OnStage(App::Operation operation, Quovera::SwitchStage stage) {
  m_out << "{\"jsonrpc\":\"2.0\",\"method\":\"stage\",\"params\":" << StageParams(operation, stage) << "}\n"
        << std::flush;
}

void ServeSession::OnSwitchProgress(App::Operation operation, const Quovera::SwitchProgress& progress) {
  m_out << "{\"jsonrpc\":\"2.0\",\"method\":\"progress\",\"params\":" << SwitchProgressParams(operation, progress)
        << "}\n"
        << std::flush;
}

void ServeSession::OnVerifyProgress(App::Operation operation, const Quovera::VerifyProgress& progress) {
  m_out << "{\"jsonrpc\":\"2.0\",\"method\":\"progress\",\"params\":" << VerifyProgressParams(operation, progress)
        << "}\n"
        << std::flush;
}

}  // namespace Arvendel::Cli

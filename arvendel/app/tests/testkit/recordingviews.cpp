#include "recordingviews.h"

namespace Arvendel::test {

// The hook runs after the lock is released, because it may trigger further calls that land here
// again and std::mutex cannot be locked twice by one thread. That is also why the entry is copied
// into the list: the hook still needs the local one.
void CallLog::Add(std::string name, std::string args) {
  Call call{std::move(name), std::move(args), std::this_thread::get_id()};
  {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
  }
  if (m_onCall) m_onCall(call);
}

// Returns a copy, so a test can walk the list while a switch task keeps adding to it.
std::vector<Call> CallLog::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

std::vector<Call> CallLog::Calls(const std::string& name) const {
  std::vector<Call> named;
  // Filters a snapshot; calls added meanwhile are not seen and the lock is not held during the
  // loop.
  for (const Call& call : Calls()) {
    if (call.name == name) named.push_back(call);
  }
  return named;
}

size_t CallLog::Count(const std::string& name) const { return Calls(name).size(); }

// Empties the list but leaves the hook in place.
void CallLog::Clear() {
  std::lock_guard lock(m_lock);
  m_calls.clear();
}

namespace {

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string ContentText(const ViewModel::MainWindowContent& content) {
  std::string text = "internal=" + Flag(content.internalLayout) + " version=" +
                     (content.versionVisible ? content.versionText : "-") +
                     " warning=" + (content.warningVisible ? content.warningText : "-") +
                     " switch=" + Flag(content.switchEnabled) + ":" + content.switchText +
                     " repair=" + Flag(content.repairEnabled) + " path=" + (content.path ? *content.path : "-") +
                     " targets=" + Flag(content.targetsVisible);
  for (const ViewModel::BranchRow& row : content.rows) {
    text += " [" + row.id + ":" + row.name + (row.selected ? "*" : "") + "]";
  }
  return text;
}

class RecordingBaseWindow : public View::BaseWindow {
 public:
  explicit RecordingBaseWindow(CallLog& log) : m_log(log) {}
  bool Create() override {
    m_log.Add("base.Create");
    return true;
  }

 private:
  CallLog& m_log;
};

// Logs just Render, since the view model already logs Create and Show; logging them here would
// double the entries.
class RecordingMainView : public View::MainView {
 public:
  explicit RecordingMainView(CallLog& log) : m_log(log) {}
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool) override {}
  void Render(const ViewModel::MainWindowContent& content) override { m_log.Add("mainview.Render", ContentText(content)); }

 private:
  CallLog& m_log;
};

class RecordingProgressView : public View::ProgressView {
 public:
  explicit RecordingProgressView(CallLog& log) : m_log(log) {}
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool) override {}
  void Reset() override { m_log.Add("progressview.Reset"); }
  void Update(const std::string&, int) override {}
  void ShowStatus(const std::string&) override {}

 private:
  CallLog& m_log;
};

class RecordingAlertView : public View::AlertView {
 public:
  explicit RecordingAlertView(CallLog& log) : m_log(log) {}
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool) override {}
  void SetTexts(const std::string& title, const std::string& desc, const std::optional<std::string>& desc1) override {
    m_log.Add("alertview.SetTexts", title + "|" + desc + "|" + (desc1 ? *desc1 : "-"));
  }

 private:
  CallLog& m_log;
};

class RecordingMainViewModel : public ViewModel::MainViewModel {
 public:
  explicit RecordingMainViewModel(CallLog& log) : MainViewModel(std::make_unique<RecordingMainView>(log)), m_log(log) {}
  bool Create(View::BaseWindow& owner) override {
    m_log.Add("main.Create");
    return MainViewModel::Create(owner);
  }
  void Show(bool visible) override {
    m_log.Add("main.Show", Flag(visible));
    MainViewModel::Show(visible);
  }
  void Refresh(bool found) override {
    m_log.Add("main.Refresh", Flag(found));
    MainViewModel::Refresh(found);
  }
  void OnSwitch(const std::optional<std::string>& selected) override {
    m_log.Add("main.OnSwitch", selected ? *selected : "-");
    MainViewModel::OnSwitch(selected);
  }

 private:
  CallLog& m_log;
};

class RecordingProgressViewModel : public ViewModel::ProgressViewModel {
 public:
  explicit RecordingProgressViewModel(CallLog& log)
      : ProgressViewModel(std::make_unique<RecordingProgressView>(log)), m_log(log) {}
  bool Create(View::BaseWindow& owner) override {
    m_log.Add("progress.Create");
    return ProgressViewModel::Create(owner);
  }
  void Show(bool visible) override {
    m_log.Add("progress.Show", Flag(visible));
    ProgressViewModel::Show(visible);
  }
  void Refresh(bool found) override {
    m_log.Add("progress.Refresh", Flag(found));
    ProgressViewModel::Refresh(found);
  }
  void SetTarget(const Quovera::BranchInfo& target) override {
    m_log.Add("progress.SetTarget", target.Id + "|" + target.Name);
    ProgressViewModel::SetTarget(target);
  }
  void Update(const std::string& text, int percent) override {
    m_log.Add("progress.Update", text + "|" + std::to_string(percent));
    ProgressViewModel::Update(text, percent);
  }
  void ShowStatus(const std::string& text) override {
    m_log.Add("progress.ShowStatus", text);
    ProgressViewModel::ShowStatus(text);
  }
  void Finish(bool ok) override {
    m_log.Add("progress.Finish", Flag(ok));
    ProgressViewModel::Finish(ok);
  }

 private:
  CallLog& m_log;
};

class RecordingAlertViewModel : public ViewModel::AlertViewModel {
 public:
  explicit RecordingAlertViewModel(CallLog& log) : AlertViewModel(std::make_unique<RecordingAlertView>(log)), m_log(log) {}
  bool Create(View::BaseWindow& owner) override {
    m_log.Add("alert.Create");
    return AlertViewModel::Create(owner);
  }
  void Show(bool visible) override {
    m_log.Add("alert.Show", Flag(visible));
    AlertViewModel::Show(visible);
  }
  void Refresh(bool found) override {
    m_log.Add("alert.Refresh", Flag(found));
    AlertViewModel::Refresh(found);
  }
  void ShowMessage(const std::string& text, AlertMode mode) override {
    m_log.Add("alert.ShowMessage", text + "|" + std::to_string(static_cast<int>(mode)));
    AlertViewModel::ShowMessage(text, mode);
  }
  void ShowTexts(const std::string& desc, const std::string& desc1, bool infoTitle, AlertMode mode) override {
    m_log.Add("alert.ShowTexts",
              desc + "|" + desc1 + "|" + Flag(infoTitle) + "|" + std::to_string(static_cast<int>(mode)));
    AlertViewModel::ShowTexts(desc, desc1, infoTitle, mode);
  }
  void ShowSuccess() override {
    m_log.Add("alert.ShowSuccess");
    AlertViewModel::ShowSuccess();
  }
  void ShowFailure() override {
    m_log.Add("alert.ShowFailure");
    AlertViewModel::ShowFailure();
  }
  void OnConfirm() override {
    m_log.Add("alert.OnConfirm", std::to_string(static_cast<int>(Mode())));
    AlertViewModel::OnConfirm();
  }

 private:
  CallLog& m_log;
};

}  // namespace

// This and the other Make methods build a new object per call, all bound to the factory's one log.
std::unique_ptr<View::BaseWindow> RecordingViewFactory::MakeBaseWindow() {
  return std::make_unique<RecordingBaseWindow>(m_log);
}

std::shared_ptr<ViewModel::MainViewModel> RecordingViewFactory::MakeMainViewModel() {
  return std::make_shared<RecordingMainViewModel>(m_log);
}

std::shared_ptr<ViewModel::ProgressViewModel> RecordingViewFactory::MakeProgressViewModel() {
  return std::make_shared<RecordingProgressViewModel>(m_log);
}

std::shared_ptr<ViewModel::AlertViewModel> RecordingViewFactory::MakeAlertViewModel() {
  return std::make_shared<RecordingAlertViewModel>(m_log);
}

}  // namespace Arvendel::test

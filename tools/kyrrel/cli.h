// The command-line layer shared by every command of `kyrrel`: how a command declares
// its options, how arguments are parsed against that declaration, the exit codes, and
// the two ways a command ends early (a usage error, a failure).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kyrrel_tool {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // the work failed, or (verify) damage was found
inline constexpr int kExitUsage = 2;        // the command line was wrong
inline constexpr int kExitCannotCheck = 3;  // verify: the package could not be checked at all

// A command line that does not fit the command: reported with the usage, exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Work that failed: reported as "kyrrel <command>: <message>", exit 1 (or the code given).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, int exitCode = kExitFailure)
      : std::runtime_error(message), m_exitCode(exitCode) {}
  int ExitCode() const { return m_exitCode; }

 private:
  int m_exitCode;
};

struct OptionSpec {
  std::string_view name;       // long name without "--"
  char shortName = 0;          // 0: none
  std::string_view valueName;  // empty: a flag without a value
  std::string_view help;
};

class ParsedArguments;

struct CommandSpec {
  std::string_view name;
  std::string_view synopsis;     // after "kyrrel <name> "
  std::string_view summary;      // one line, for the command list
  std::string_view description;  // the body of --help (several lines)
  std::vector<OptionSpec> options;
  size_t minPositionals = 0;
  size_t maxPositionals = SIZE_MAX;
  // "--" ends the options and everything after it is kept as a command to run.
  bool takesCommand = false;
  int (*run)(const ParsedArguments& arguments) = nullptr;
};

class ParsedArguments {
 public:
  bool Has(std::string_view option) const { return m_values.count(std::string(option)) != 0; }
  // The value of an option given with one; nullopt when it was not given.
  std::optional<std::string> Value(std::string_view option) const;
  // A whole number in [min, max] (decimal, or with a K/M suffix for KiB/MiB); fallback
  // when the option was not given. Anything else is a usage error.
  uint64_t Number(std::string_view option, uint64_t fallback, uint64_t min, uint64_t max) const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }
  const std::vector<std::string>& Command() const { return m_command; }
  const CommandSpec& Spec() const { return *m_spec; }

 private:
  friend ParsedArguments Parse(const CommandSpec& spec, const std::vector<std::string>& args);
  const CommandSpec* m_spec = nullptr;
  std::map<std::string, std::string> m_values;  // flags map to ""
  std::vector<std::string> m_positionals;
  std::vector<std::string> m_command;
};

// Parses the arguments after the command name. Throws UsageError. "--help" is handled
// by the caller before parsing (HelpRequested).
ParsedArguments Parse(const CommandSpec& spec, const std::vector<std::string>& args);
bool HelpRequested(const std::vector<std::string>& args);

// "usage: kyrrel <name> <synopsis>" and the full help text of a command.
std::string UsageLine(const CommandSpec& spec);
std::string HelpText(const CommandSpec& spec);

// The options every command takes.
inline const OptionSpec kVerboseOption{"verbose", 'v', "", "show the library's diagnostic lines on standard error"};

}  // namespace kyrrel_tool

/*
 * Turns the words after a command name into ParsedArguments by the rules of a CommandSpec, and
 * builds the usage and help text from that same spec. Parse sorts words into option values,
 * positionals and, after "--", either a command to run or more positionals, then checks the number
 * of positionals. Commands read the result through Value and Number. HelpRequested has to run
 * first, because Parse accepts just the options of the spec and "--help" is added only to the help
 * text. The result keeps a pointer to the spec, which must outlive it.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>

namespace kyrrel_tool {
namespace {

const OptionSpec* FindOption(const CommandSpec& spec, std::string_view name) {
  for (const OptionSpec& option : spec.options)
    if (option.name == name) return &option;
  return nullptr;
}

const OptionSpec* FindShort(const CommandSpec& spec, char name) {
  for (const OptionSpec& option : spec.options)
    if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

}  // namespace

std::optional<std::string> ParsedArguments::Value(std::string_view option) const {
  const auto it = m_values.find(std::string(option));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

// The whole text must be used up: "64K" parses 64, leaves 'K' and gives 65536, while "64KB" leaves
// two characters, keeps scale 1 and is refused.
uint64_t ParsedArguments::Number(std::string_view option, uint64_t fallback, uint64_t min, uint64_t max) const {
  const std::optional<std::string> text = Value(option);
  if (!text) return fallback;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [rest, error] = std::from_chars(text->data(), end, value);
  uint64_t scale = 1;
  if (rest + 1 == end && (*rest == 'K' || *rest == 'k')) scale = 1024;
  if (rest + 1 == end && (*rest == 'M' || *rest == 'm')) scale = 1024 * 1024;
  const bool whole = error == std::errc() && !text->empty() && (rest == end || scale != 1);
  // value is compared with max / scale before the multiplication, so value * scale cannot
  // overflow. With max 1000000, "1M" is refused because 1000000 / 1048576 is 0.
  if (!whole || value > max / scale || value * scale < min || value * scale > max)
    throw UsageError("--" + std::string(option) + " wants a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + *text + "'");
  return value * scale;
}

// Looks at each word before "--", even one that would be the value of an option. Words after "--"
// are skipped because they may belong to the command to run.
bool HelpRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

ParsedArguments Parse(const CommandSpec& spec, const std::vector<std::string>& args) {
  ParsedArguments parsed;
  parsed.m_spec = &spec;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (spec.takesCommand) {
        parsed.m_command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        if (parsed.m_command.empty()) throw UsageError("nothing to run after '--'");
      } else {
        parsed.m_positionals.insert(parsed.m_positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    args.end());
      }
      break;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> inlineValue;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      // The first '=' splits name and value, so "--output=a=b" gives "output" and "a=b".
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      option = FindOption(spec, name);
      if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
      if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
      option = FindShort(spec, arg[1]);
      if (option == nullptr) throw UsageError("unknown option '" + arg + "'");
    } else {
      // A lone "-" and words such as "-ab" also land here: short options cannot be joined or carry
      // their value in the same word.
      parsed.m_positionals.push_back(arg);
      continue;
    }
    const std::string name(option->name);
    if (option->valueName.empty()) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      parsed.m_values[name] = "";
    } else if (inlineValue) {
      parsed.m_values[name] = *inlineValue;
    } else {
      if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value (" + std::string(option->valueName) + ")");
      // The next word is taken as it is, even when it starts with a dash. An option given twice
      // keeps its last value.
      parsed.m_values[name] = args[++i];
    }
  }
  const size_t count = parsed.m_positionals.size();
  if (count < spec.minPositionals) throw UsageError("missing arguments");
  // The index is in range because count is larger than maxPositionals; it names the first word too
  // many.
  if (count > spec.maxPositionals) throw UsageError("too many arguments: '" + parsed.m_positionals[spec.maxPositionals] + "'");
  return parsed;
}

std::string UsageLine(const CommandSpec& spec) {
  return "usage: kyrrel " + std::string(spec.name) + " " + std::string(spec.synopsis);
}

std::string HelpText(const CommandSpec& spec) {
  std::string text = UsageLine(spec) + "\n\n" + std::string(spec.summary) + "\n";
  if (!spec.description.empty()) text += "\n" + std::string(spec.description) + "\n";
  text += "\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& option : spec.options) {
    // The four spaces are as wide as "-o, ", so long names line up whether or not there is a short
    // one.
    std::string left = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    left += "--" + std::string(option.name);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    rows.emplace_back(left, std::string(option.help));
  }
  rows.emplace_back("-h, --help", "show this help");
  // The widest left column sets the start of the help texts. If "-o, --output DIR" (16 characters)
  // is the widest, "-h, --help" (10) gets 8 spaces after it and the widest row gets 2.
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, help] : rows) text += "  " + left + std::string(width - left.size() + 2, ' ') + help + "\n";
  return text;
}

}  // namespace kyrrel_tool

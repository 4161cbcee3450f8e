// The command-line definition of qnmk-keytool and the small table-driven
// parser that reads arguments against it.
//
// The definition is data: a tree of commands, each with its options in the
// order they are declared (the order of help and of the record fields). The
// parser turns the arguments into matches (the command path and each option's
// typed values, defaults filled in) or into a ParseExit (help or a usage
// error, already formatted); the conversion then turns matches into a Cli.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli.hpp"

namespace qnmk::keytool {

enum class ValueType : std::uint8_t {
  Text,  // valid UTF-8
  Path,  // the argument's bytes as given
  U8,
  U32,
  U64,
  None,  // a flag takes no value
};

enum class OptionKind : std::uint8_t {
  Required,    // the parser refuses a run without it
  Defaulted,   // absent: its default text is parsed like a given value
  Optional,    // absent: no value
  Repeatable,  // any number of occurrences, values kept in order
  Flag,        // no value; true when given, false otherwise
};

struct OptionDef {
  std::string id;
  std::string long_name;   // without the leading "--"
  std::string value_name;  // shown as <VALUE_NAME>
  ValueType type = ValueType::Text;
  OptionKind kind = OptionKind::Optional;
  std::string default_text;    // Defaulted only (may be empty)
  std::string help;            // may be empty
  std::string conflicts_with;  // the id of an option it may not be given with
};

struct CommandDef {
  std::string name;
  std::string about;       // short about: `-h` and command lists
  std::string long_about;  // `--help` and `help`; empty when the same as about
  std::string group;       // the argument group named after the record; no effect on parsing
  std::vector<OptionDef> options;
  std::vector<CommandDef> children;
  // Requires a child command and shows its help (on standard error, status 2)
  // when given none.
  bool requires_child = false;
};

// The whole definition: the root `qnmk-keytool`, its twelve commands in
// declaration order, their options and children.
CommandDef build_cli_command();

// The decimal texts of the integer defaults, rendered once per process.
const std::string& default_threshold();
const std::string& default_keys();
const std::string& default_count();
const std::string& default_seq();
const std::string& default_services();

// One typed value: text and paths as strings, integers widened to u64 (the
// parser has already held them to their width), a flag as a boolean.
using MatchValue = std::variant<std::string, std::uint64_t, bool>;

struct ArgMatches;

struct SubcommandMatch {
  std::string name;
  std::unique_ptr<ArgMatches> matches;
};

struct ArgMatches {
  // Present options by id, in declaration order; defaulted options and flags
  // are always present after a parse.
  std::vector<std::pair<std::string, std::vector<MatchValue>>> values;
  std::optional<SubcommandMatch> subcommand;

  // Moves the values stored under `id` out (empty when there are none).
  std::vector<MatchValue> take(std::string_view id);
  // Moves the matched child out.
  std::optional<SubcommandMatch> take_subcommand();
};

// Reads `args` (program name first) against `root`: the matches, or what to
// print and the exit status for help and usage errors.
std::variant<ArgMatches, ParseExit> parse_matches(const CommandDef& root, std::span<const std::string> args);

// The three conversion failures; they arise only when the definition and the
// conversion disagree.
struct ConversionError {
  std::string message;
};

std::expected<Cli, ConversionError> cli_from_matches(ArgMatches matches);
std::expected<AnnounceKeyCommand, ConversionError> announce_key_from_matches(ArgMatches matches);

// A conversion error laid out like a usage error against `root` (status 2).
ParseExit format_conversion_error(const CommandDef& root, const ConversionError& error);

// Help of the command at `path` (root first), as `-h` (short) or `--help`
// and `help` (long) show it.
std::string render_help(std::span<const CommandDef* const> path, bool long_help);

}  // namespace qnmk::keytool

// The parser engine: matching arguments against the definition, typed
// values, defaults, help and usage errors. It knows nothing of the twelve
// commands; those are data in cli.cpp.
#include "cli_parser.hpp"

#include <algorithm>
#include <limits>

#include "qnmk/common/unicode.hpp"

namespace qnmk::keytool {

// The match is moved out and its key stays behind with an empty list, so a second call with the
// same id returns the same empty vector as an id that was not stored.
std::vector<MatchValue> ArgMatches::take(std::string_view id) {
  for (auto& [key, list] : values) {
    if (key == id) return std::exchange(list, {});
  }
  return {};
}

// std::exchange leaves nullopt behind. Moving the optional out directly would leave it engaged,
// with a moved-from child inside.
std::optional<SubcommandMatch> ArgMatches::take_subcommand() { return std::exchange(subcommand, std::nullopt); }

namespace {

constexpr std::string_view kProgram = "qnmk-keytool";
constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kHint = "\n\nFor more information, try '--help'.\n";

using Path = std::vector<const CommandDef*>;

// Arguments are echoed in messages; bytes that are not UTF-8 are shown as
// U+FFFD so the message itself stays text.
std::string shown(std::string_view arg) { return lossy_utf8(arg); }

// A separate argument that starts with "-" (other than "-" alone) is taken
// for an option, never for a value.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

std::string option_usage(const OptionDef& o) {
  std::string s = "--" + o.long_name;
  if (o.type != ValueType::None) s += " <" + o.value_name + ">";
  return s;
}

// Needs a non-empty path, root first. Index 0 is skipped because kProgram already stands for the
// root.
std::string usage(std::span<const CommandDef* const> path) {
  std::string u(kProgram);
  for (std::size_t i = 1; i < path.size(); ++i) u += " " + path[i]->name;
  const CommandDef& cmd = *path.back();
  if (!cmd.children.empty()) return u + " <COMMAND>";
  // Flags, defaulted, optional and repeatable options fold into one [OPTIONS]; required ones are
  // spelled out after it. A required out and a defaulted network read as "[OPTIONS] --out <OUT>".
  const bool any_optional = std::any_of(cmd.options.begin(), cmd.options.end(),
                                        [](const OptionDef& o) { return o.kind != OptionKind::Required; });
  if (any_optional) u += " [OPTIONS]";
  for (const auto& o : cmd.options) {
    if (o.kind == OptionKind::Required) u += " " + option_usage(o);
  }
  return u;
}

// The message must come without a trailing newline, since the usage block and kHint bring their
// own spacing.
ParseExit usage_error(std::span<const CommandDef* const> path, const std::string& message) {
  return ParseExit{2, "", "error: " + message + "\n\nUsage: " + usage(path) + std::string(kHint)};
}

ParseExit help_exit(std::span<const CommandDef* const> path, bool long_help) {
  return ParseExit{0, render_help(path, long_help), ""};
}

// The right column starts two spaces after the widest left cell. With left cells of 10 and 14
// bytes, the padding is 6 and 2. Width counts bytes, so the columns line up for ASCII names. A row
// without right text gets no padding, which avoids trailing spaces.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    out += "  " + left;
    if (!right.empty()) {
      out.append(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

std::string help_of_help() {
  std::string out(kHelpCommandAbout);
  out += "\n\nUsage: ";
  out += kProgram;
  out += " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
  return out;
}

// The result points into the definition tree, so the tree must outlive any path built from it.
const CommandDef* find_child(const CommandDef& cmd, std::string_view name) {
  for (const auto& child : cmd.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

// Decimal digits only, held to [0, max]: no sign, prefix, space or
// saturation.
std::expected<std::uint64_t, std::string> parse_integer(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  // The whole text is checked for digits before any arithmetic, so an overlong text with a stray
  // letter is reported as an invalid digit, not as out of range.
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. For max 255 and value 25, digit 5 gives (255 - 5) /
    // 10 = 25 and passes, while digit 6 gives 249 / 10 = 24 and is refused. The subtraction cannot
    // wrap as long as max is at least 9; the smallest one passed is 255.
    if (value > (max - digit) / 10) return std::unexpected(std::string(text) + " is not in 0..=" + std::to_string(max));
    value = value * 10 + digit;
  }
  return value;
}

std::expected<MatchValue, std::string> typed_value(const OptionDef& o, std::string value) {
  // The integer cases differ just in this bound. They share the parse below, and the result stays
  // 64 bits wide whatever the option's type.
  std::uint64_t max = 0;
  switch (o.type) {
    case ValueType::Path:
      return MatchValue(std::move(value));
    case ValueType::Text:
      if (!is_valid_utf8(value)) {
        return std::unexpected("invalid UTF-8 was detected in the value of '" + option_usage(o) + "'");
      }
      return MatchValue(std::move(value));
    case ValueType::None:
      return MatchValue(true);
    case ValueType::U8:
      max = std::numeric_limits<std::uint8_t>::max();
      break;
    case ValueType::U32:
      max = std::numeric_limits<std::uint32_t>::max();
      break;
    case ValueType::U64:
      max = std::numeric_limits<std::uint64_t>::max();
      break;
  }
  auto n = parse_integer(value, max);
  if (!n) return std::unexpected("invalid value '" + shown(value) + "' for '" + option_usage(o) + "': " + n.error());
  return MatchValue(*n);
}

// The options of a leaf command, from the first argument after its name.
std::optional<ParseExit> parse_options(const Path& path, std::span<const std::string> rest, ArgMatches& matches) {
  const CommandDef& cmd = *path.back();
  const std::size_t n = cmd.options.size();
  std::vector<std::vector<MatchValue>> values(n);
  // Records what the command line gave, not what has a value. Defaults filled in later leave it
  // false, so they do not count as duplicates, trigger conflicts or satisfy a required option.
  std::vector<bool> seen(n, false);

  for (std::size_t j = 0; j < rest.size(); ++j) {
    const std::string& arg = rest[j];
    // Arguments are handled left to right and the first outcome wins: a bad argument before -h is
    // reported as an error, while -h before the end hides missing required options and conflicts.
    if (arg == "-h") return help_exit(path, false);
    if (arg == "--help") return help_exit(path, true);
    // Turns away bare words, short options, the empty string and "--" alone, so the substr below
    // leaves at least one character.
    if (arg.size() <= 2 || !arg.starts_with("--"))
      return usage_error(path, "unexpected argument '" + shown(arg) + "' found");

    const std::string_view body = std::string_view(arg).substr(2);
    const std::size_t eq = body.find('=');
    // Without "=", eq is npos and the name is the whole body. The split is at the first "=", so
    // "--out=a=b" yields the value "a=b" and "--out=" yields an empty value.
    const std::string_view name = body.substr(0, eq);
    const bool joined = eq != std::string_view::npos;
    if (name == "help") {
      // Only "--help=..." gets here.
      return usage_error(
          path, "unexpected value '" + shown(body.substr(eq + 1)) + "' for '--help' found; no more were expected");
    }
    std::size_t idx = 0;
    while (idx < n && cmd.options[idx].long_name != name) ++idx;
    if (idx == n) {
      // "--=x" has an empty name, so the argument is echoed whole rather than as a bare "--".
      const std::string what = name.empty() ? arg : "--" + std::string(name);
      return usage_error(path, "unexpected argument '" + shown(what) + "' found");
    }
    const OptionDef& o = cmd.options[idx];
    if (seen[idx] && o.kind != OptionKind::Repeatable) {
      return usage_error(path, "the argument '" + option_usage(o) + "' cannot be used multiple times");
    }
    seen[idx] = true;

    if (o.kind == OptionKind::Flag) {
      if (joined) {
        return usage_error(path, "unexpected value '" + shown(body.substr(eq + 1)) + "' for '" + option_usage(o) +
                                     "' found; no more were expected");
      }
      values[idx].emplace_back(true);
      continue;
    }
    // The joined form accepts values that start with "-". As a separate argument such a value is
    // refused, so "--out -x" ends in the missing-value error while "--out=-x" works.
    std::string value;
    if (joined) {
      value = std::string(body.substr(eq + 1));
    } else if (j + 1 < rest.size() && !looks_like_option(rest[j + 1])) {
      // Advancing j consumes the value, which keeps the loop from reading it as the next option.
      value = rest[++j];
    } else {
      return usage_error(path, "a value is required for '" + option_usage(o) + "' but none was supplied");
    }
    auto typed = typed_value(o, std::move(value));
    if (!typed) return usage_error(path, typed.error());
    values[idx].push_back(std::move(*typed));
  }

  for (std::size_t idx = 0; idx < n; ++idx) {
    const OptionDef& o = cmd.options[idx];
    if (seen[idx]) continue;
    if (o.kind == OptionKind::Flag) {
      values[idx].emplace_back(false);
    } else if (o.kind == OptionKind::Defaulted) {
      // Defaults take the same route as given values, so text "3" for a U32 option is stored as
      // the integer 3. An empty default is valid for text and stores one empty string; for an
      // integer it is an error.
      auto typed = typed_value(o, o.default_text);
      if (!typed) return usage_error(path, "the default of '" + option_usage(o) + "' is invalid: " + typed.error());
      values[idx].push_back(std::move(*typed));
    }
  }

  for (std::size_t idx = 0; idx < n; ++idx) {
    const OptionDef& o = cmd.options[idx];
    if (!seen[idx] || o.conflicts_with.empty()) continue;
    // Declaring the conflict on one of the two options is enough, because the scan covers the full
    // table whatever order they were given in.
    for (std::size_t other = 0; other < n; ++other) {
      if (seen[other] && cmd.options[other].id == o.conflicts_with) {
        return usage_error(path, "the argument '" + option_usage(o) + "' cannot be used with '" +
                                     option_usage(cmd.options[other]) + "'");
      }
    }
  }

  // Missing options are collected into one message, in declaration order, instead of stopping at
  // the first.
  std::string missing;
  for (std::size_t idx = 0; idx < n; ++idx) {
    if (cmd.options[idx].kind == OptionKind::Required && !seen[idx]) missing += "\n  " + option_usage(cmd.options[idx]);
  }
  if (!missing.empty()) return usage_error(path, "the following required arguments were not provided:" + missing);

  for (std::size_t idx = 0; idx < n; ++idx) {
    // Options without values get no entry, so take() returns an empty list for them. This is the
    // first write to matches; the error and help returns above leave it untouched.
    if (!values[idx].empty()) matches.values.emplace_back(cmd.options[idx].id, std::move(values[idx]));
  }
  return std::nullopt;
}

// The root's `help` command: the long help of the command path that follows.
ParseExit help_command(const CommandDef& root, std::span<const std::string> rest) {
  // With nothing after "help" the loop does not run and the root's own long help is shown.
  Path path{&root};
  for (std::size_t k = 0; k < rest.size(); ++k) {
    // "help" names itself just at the root, as in parse_matches. "help help" prints the fixed
    // text; a further word after it is reported as an unknown subcommand.
    if (path.size() == 1 && rest[k] == "help") {
      if (k + 1 == rest.size()) return ParseExit{0, help_of_help(), ""};
      return usage_error(Path{&root}, "unrecognized subcommand '" + shown(rest[k + 1]) + "'");
    }
    const CommandDef* child = find_child(*path.back(), rest[k]);
    if (child == nullptr) return usage_error(Path{&root}, "unrecognized subcommand '" + shown(rest[k]) + "'");
    path.push_back(child);
  }
  return help_exit(path, true);
}

}  // namespace

std::string render_help(std::span<const CommandDef* const> path, bool long_help) {
  const CommandDef& cmd = *path.back();
  const bool has_long = !cmd.long_about.empty();
  std::string out = long_help && has_long ? cmd.long_about : cmd.about;
  out += "\n\nUsage: " + usage(path) + "\n";

  if (!cmd.children.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& child : cmd.children) rows.emplace_back(child.name, child.about);
    // Listed at the root alone, the one level where parse_matches accepts the word "help".
    if (path.size() == 1) rows.emplace_back("help", std::string(kHelpCommandAbout));
    out += "\nCommands:\n";
    append_rows(out, rows);
  }

  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& o : cmd.options) {
    std::string right = o.help;
    if (o.kind == OptionKind::Defaulted) {
      if (!right.empty()) right += ' ';
      right += "[default: " + o.default_text + "]";
    }
    // The four spaces match the width of "-h, ", so the long names line up with "--help" in the
    // last row.
    rows.emplace_back("    " + option_usage(o), std::move(right));
  }
  std::string help_text = "Print help";
  // The pointer to the other form appears just when the two forms differ, that is, when a long
  // text exists.
  if (has_long) help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
  rows.emplace_back("-h, --help", std::move(help_text));
  out += "\nOptions:\n";
  append_rows(out, rows);
  return out;
}

std::variant<ArgMatches, ParseExit> parse_matches(const CommandDef& root, std::span<const std::string> args) {
  Path path{&root};
  ArgMatches top;
  // Points at the level being filled. Child matches live on the heap, so the pointer stays valid
  // while the parse descends.
  ArgMatches* current = &top;
  std::size_t i = args.empty() ? 0 : 1;  // args[0] is the program name

  while (!path.back()->children.empty()) {
    // Help for a missing command goes to standard error with status 2, so help_exit, which reports
    // success, does not fit here.
    if (i >= args.size()) return ParseExit{2, "", render_help(path, false)};
    const std::string& arg = args[i];
    if (arg == "-h") return help_exit(path, false);
    if (arg == "--help") return help_exit(path, true);
    if (path.size() == 1 && arg == "help") return help_command(root, args.subspan(i + 1));
    const CommandDef* child = find_child(*path.back(), arg);
    if (child == nullptr) {
      if (looks_like_option(arg)) return usage_error(path, "unexpected argument '" + shown(arg) + "' found");
      return usage_error(path, "unrecognized subcommand '" + shown(arg) + "'");
    }
    // The child must be stored before current moves into it; the leaf's options then land in the
    // innermost ArgMatches.
    current->subcommand = SubcommandMatch{child->name, std::make_unique<ArgMatches>()};
    current = current->subcommand->matches.get();
    path.push_back(child);
    ++i;
  }
  // i is at most args.size() here, since it advances only past an argument that exists. A command
  // with nothing after its name passes an empty span, which still fills defaults and reports
  // missing options.
  if (auto exit = parse_options(path, args.subspan(i), *current)) return std::move(*exit);
  return top;
}

// The path holds just the root, so the usage line is the general one, not that of the command
// being converted.
ParseExit format_conversion_error(const CommandDef& root, const ConversionError& error) {
  const CommandDef* path[] = {&root};
  return usage_error(path, error.message);
}

}  // namespace qnmk::keytool

// The command line of qnmk-keytool: its definition (every command, option,
// default and help text) and the conversion of the parser's matches into the
// record of one command.
#include "cli.hpp"

#include <limits>
#include <utility>

#include "cli_parser.hpp"

namespace qnmk::keytool {

namespace {

// The long name is the id with "_" written "-"; the value name is the id in
// upper case.
OptionDef option(std::string id, ValueType type, OptionKind kind, std::string help, std::string default_text = {}) {
  OptionDef o;
  // Each use on the command line gives one seed file, so the long name is singular. The id stays
  // plural, and command_from asks for it under that name.
  o.long_name = id == "finality_seeds" ? "finality-seed" : id;
  // Turns min_version into --min-version. Ids keep the underscore, and the Fields lookups use the
  // id, not this name.
  for (char& c : o.long_name) {
    if (c == '_') c = '-';
  }
  // Comes from the id, not the long name, so underscores stay (MIN_VERSION) and --finality-seed
  // shows FINALITY_SEEDS.
  o.value_name = id;
  for (char& c : o.value_name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Moved only now, because both names above are built from the id.
  o.id = std::move(id);
  o.type = type;
  o.kind = kind;
  o.default_text = std::move(default_text);
  o.help = std::move(help);
  return o;
}

// The only relation declared between options: `o` may not be given with the
// option `other_id`.
OptionDef conflicting(OptionDef o, std::string other_id) {
  // The relation is stored on one side only: in the table `anchor` names `signed_record`, and
  // `signed_record` names nothing.
  o.conflicts_with = std::move(other_id);
  return o;
}

CommandDef command(std::string name, std::string group, std::vector<OptionDef> options, std::string about) {
  CommandDef c;
  c.name = std::move(name);
  c.group = std::move(group);
  c.options = std::move(options);
  c.about = std::move(about);
  return c;
}

// Unlike command, this takes no options and marks a child as required, so `announce-key` alone
// isn't a complete command.
CommandDef parent(std::string name, std::string group, std::vector<CommandDef> children, std::string about) {
  CommandDef c;
  c.name = std::move(name);
  c.group = std::move(group);
  c.children = std::move(children);
  c.requires_child = true;
  c.about = std::move(about);
  return c;
}

// Has no full stop at its end, because build_cli_command adds ".\n\n" when it joins this text with
// kStakeMore.
constexpr const char* kStakeAbout =
    "Test networks: make stakes without the wallet app, to test staking, voting and finality headless. Prints a "
    "signed transaction in hex for `qnmk-cli sendrawtransaction`; nothing is sent from here";
constexpr const char* kStakeMore =
    "The stakes are owned by --key's address and pay their rewards there. Their block votes are signed by whichever "
    "node runs `qnmk-node --service-node` with the key whose public half is --voter. Regtest walk-through: "
    "docs/testing/regtest-staking.md.";

}  // namespace

// Defaults are held as text, as OptionDef stores them. to_string widens the uint8_t to int, so
// this is the digit "2", not the character with code 2. The static string lives until the program
// ends, so the reference stays valid.
const std::string& default_threshold() {
  static const std::string text = std::to_string(std::uint8_t{2});
  return text;
}
const std::string& default_keys() {
  static const std::string text = std::to_string(std::uint8_t{3});
  return text;
}
const std::string& default_count() {
  static const std::string text = std::to_string(std::uint32_t{3});
  return text;
}
// 1 is the sequence number of a node's first register. For an update or retire the user has to
// give a higher one.
const std::string& default_seq() {
  static const std::string text = std::to_string(std::uint32_t{1});
  return text;
}
// Zero means that no service bit is set.
const std::string& default_services() {
  static const std::string text = std::to_string(std::uint32_t{0});
  return text;
}

// Builds a new tree on each call. Command names here must match the comparisons in command_from,
// and option ids must match the strings it passes to Fields. Nothing ties the two at compile time:
// a misspelt id of a required option compiles and shows only as a conversion error when the
// command is run.
CommandDef build_cli_command() {
  using K = OptionKind;
  using T = ValueType;
  CommandDef root;
  root.name = "qnmk-keytool";
  root.group = "Cli";
  // Room for the twelve commands below, so the vector doesn't move them while it grows. A
  // different count would still work.
  root.children.reserve(12);
  root.children.push_back(
      command("new-key", "NewKey",
              {option("network", T::Text, K::Defaulted, "", "regtest"),
               option("out", T::Path, K::Required, "File to write the secret key to. Must not exist")},
              "Generate one key and print its address. The secret goes to --out"));
  root.children.push_back(command(
      "new-node-key", "NewNodeKey",
      {option("network", T::Text, K::Defaulted, "", "regtest"),
       option("out", T::Path, K::Required, "File to write the encrypted key to. Must not exist")},
      "A new helper node key (`qnmk-node --service-node`), written encrypted under a password (ADR 0109 #75): from QNMK_SERVICE_KEY_PASSWORD if set, else asked twice at the terminal. Prints the node key and its address. Mainnet takes only this kind"));
  root.children.push_back(command(
      "encrypt-node-key", "EncryptNodeKey",
      {option("network", T::Text, K::Defaulted, "", "regtest"),
       option("plain", T::Path, K::Required, "The plain key file (64 hex digits). Only read"),
       option("out", T::Path, K::Required, "File to write the encrypted key to. Must not exist")},
      "Encrypt an existing plain helper node key file (from `new-key`) into a new file, under a password as `new-node-key` takes it. The plain file is left as it is: remove it yourself once the new one works"));
  // The network has no default here, unlike in new-key. --out is Optional, so leaving it out
  // passes the parser for any network and reaches the record as an empty optional.
  root.children.push_back(
      command("fund-keys", "FundKeys",
              {option("network", T::Text, K::Required, ""),
               option("out", T::Path, K::Optional, "Directory for the `.secret` files (not needed for regtest)"),
               option("threshold", T::U8, K::Defaulted, "", default_threshold()),
               option("keys", T::U8, K::Defaulted, "", default_keys())},
              "Generate the dev-fund and liquidity-pool multisig keys for a network"));
  // A command with a child of its own, run as `announce-key new --out FILE`.
  // announce_key_from_matches converts this inner level.
  root.children.push_back(parent(
      "announce-key", "AnnounceKey",
      {command(
          "new", "New", {option("out", T::Path, K::Required, "")},
          "Make a new announcement key. The secret goes to --out (a new, user-only file); the public key is printed for the app")},
      "The team's announcement key (offline machine only)"));
  // The level and the time limits named in the help aren't tested by this table: the values are
  // plain text and numbers, and announce_sign_with judges them. `issued` is Optional, not
  // Defaulted, because its default is the clock's time when the command runs.
  root.children.push_back(command(
      "announce-sign", "AnnounceSign",
      {option("key", T::Path, K::Required, "The key file from `announce-key new`"),
       option("network", T::Text, K::Required, ""),
       option("id", T::U64, K::Required, "Higher than every earlier announcement's on this network"),
       option("level", T::Text, K::Required, "info, important or critical"), option("text", T::Text, K::Required, ""),
       option("issued", T::U64, K::Optional, "Unix seconds; now if left out"),
       option("expires", T::U64, K::Required, "Unix seconds, at most 180 days after issued"),
       option("min_version", T::Text, K::Optional, "Shown only to versions older than this (1.2.3)")},
      "Sign an announcement and print its JSON, to publish next to the update manifest. Refuses text the app would drop"));
  // Both children take only --out and differ by name, which command_from turns into different
  // alternatives of TeamKey.
  root.children.push_back(parent(
      "team-key", "TeamKey",
      {command("new", "New", {option("out", T::Path, K::Required, "File to write the secret key to. Must not exist")},
               "Make a new team key. Run offline. The secret goes to --out; its public half is printed"),
       command(
           "regtest", "Regtest", {option("out", T::Path, K::Required, "")},
           "Write regtest's public test key (worthless, regtest only) to --out, to post as the team on a local chain")},
      "The official channels' team key"));
  root.children.push_back(
      command("team-sign", "TeamSign",
              {option("key", T::Path, K::Required, "The team key file (from `team-key new`)"),
               option("network", T::Text, K::Required, ""),
               option("channel", T::Text, K::Required, "dev (Quenmark Developers), general, ideas or requests"),
               option("text", T::Text, K::Required, "")},
              "Sign a team post for one channel; prints the signed message in hex"));
  root.children.push_back(command(
      "new-finality-seed", "NewFinalitySeed",
      {option("network", T::Text, K::Defaulted, "", "regtest"),
       option("out", T::Path, K::Required, "File to write the seed to. Must not exist")},
      "Test networks: make a finality key's seed file (32 random bytes) and print the key. Give the file to `stake --finality-seed` and to `qnmk-node --finality-seed`, which signs that key's finality votes"));
  // The amount is Text, so it arrives in the record as typed. The fee rate's default is stated
  // only in the help: without the option the record holds an empty optional, not 2.
  // `new_finality_seed` is a flag and has no value type.
  root.children.push_back(command(
      "stake", "Stake",
      {option("network", T::Text, K::Defaulted, "", "regtest"),
       option("key", T::Path, K::Required,
              "The key file paying (from `new-key`): its coins fund the stakes, and its address owns them"),
       option(
           "coins", T::Path, K::Required,
           "That address's coins: save `qnmk-cli listunspent <address>` to a file and give it here. Only spendable ordinary coins are used"),
       option(
           "voter", T::Text, K::Required,
           "The public key (66 hex digits) that signs the stakes' block votes: a helper node's, as `new-key` printed it"),
       option(
           "finality_seeds", T::Path, K::Repeatable,
           "A finality key's seed file. Keep it: these stakes' finality signatures need it (`qnmk-node --finality-seed`). Give it once for one key on every stake, or once per stake for a key each: each key is one finality validator, and finality needs at least 3 (regtest)"),
       option(
           "new_finality_seed", T::None, K::Flag,
           "Make a new seed at each --finality-seed first (refused if a file exists). Without it the files must already exist"),
       option("count", T::U32, K::Defaulted, "How many stakes to make (regtest's voting starts at 3)", default_count()),
       option("amount", T::Text, K::Defaulted, "QNMK in each stake (at least the network's minimum, 10)", "10"),
       option("fee_rate", T::U64, K::Optional, "Fee rate in base units per byte (default 2; the node's floor is 1)")},
      kStakeAbout));
  // command fills only the short text, so the long one is set afterwards. back() is still `stake`
  // here, so this line has to stay directly after that push_back.
  root.children.back().long_about = std::string(kStakeAbout) + ".\n\n" + kStakeMore;
  // Key, coins and node key are all Optional because the two-machine steps each use only some of
  // them. Of the combinations the help rules out, this table declares only --anchor with
  // --signed-record; the others are merely described in the text.
  root.children.push_back(command(
      "node-record", "NodeRecord",
      {option("network", T::Text, K::Defaulted, "", "regtest"),
       option("action", T::Text, K::Required, "register, update or retire"),
       option("key", T::Path, K::Optional, "The key file paying the fee; its address takes the change"),
       option("coins", T::Path, K::Optional, "That address's coins: save `qnmk-cli listunspent <address>`"),
       option(
           "node_key", T::Path, K::Optional,
           "The helper node's key file (the one `qnmk-node --service-node` reads): it signs the record. If it is encrypted, its password comes from QNMK_SERVICE_KEY_PASSWORD or is asked for"),
       conflicting(
           option(
               "anchor", T::Text, K::Optional,
               "Two machines, step 1, where the node key is: sign only the record, for a transaction spending this coin (txid:vout) first; prints the record in hex. No --key or --coins"),
           "signed_record"),
       option(
           "signed_record", T::Text, K::Optional,
           "Two machines, step 2, where the paying key is: build the transaction around a record signed with --anchor (that coin must be in --coins). No --node-key"),
       option("height", T::U64, K::Required,
              "The chain's height now (`qnmk-cli getblockcount`): the record is valid for a voter period from it"),
       option(
           "seq", T::U32, K::Defaulted,
           "1 for a first register; one more than the node's last record for an update or retire (`qnmk-cli getservicenodes`)",
           default_seq()),
       option("commission", T::Text, K::Defaulted, "Percent of each delegated vote's reward, 0 to 10", "0"),
       option("reward_address", T::Text, K::Optional, "Where the commission is paid (a QNMK address)"),
       option("name", T::Text, K::Defaulted, "The name shown to people choosing a helper (at most 64 bytes)", ""),
       option("services", T::U32, K::Defaulted, "Service bits (opaque to consensus)", default_services()),
       option("fee_rate", T::U64, K::Optional, "Fee rate in base units per byte (default 2)")},
      "Register, update or retire a helper node (test networks): builds and signs one transaction carrying the record, signed by the node's key file, paid from --key's coins; prints it in hex for `qnmk-cli sendrawtransaction`. Registering needs the node's own stake under its key first (`stake --voter`)"));
  root.children.push_back(
      command("team-hide", "TeamHide",
              {option("key", T::Path, K::Required, "The team key file (from `team-key new`)"),
               option("network", T::Text, K::Required, ""),
               option("channel", T::Text, K::Required, "The channel the post is in: dev, general, ideas or requests"),
               option("post", T::Text, K::Required, "The post's ID, in hex (as the app or `team-sign` shows it)")},
              "Sign \"hide this post\" for one channel; prints the signed message in hex"));
  // A call without any subcommand is incomplete. cli_from_matches tests for this again before it
  // uses the match.
  root.requires_child = true;
  root.about = "Quenmark key utilities";
  return root;
}

namespace {

// Shared by the three places that take a subcommand out of the matches, so a missing one reads the
// same at each level.
constexpr std::string_view kNoSubcommand = "a subcommand is required but one was not provided";

// The answer for a name without a branch in the conversion, for example a command added to the
// table but not to command_from.
ConversionError unrecognized(const std::string& name) {
  return ConversionError{"the subcommand '" + name + "' wasn't recognized"};
}

// Takes an option's values out of the matches in the order the record's
// fields are built; the first required, defaulted or flag option without a
// value is remembered as the failure.
class Fields {
 public:
  // Keeps a reference, so the matches must outlive this object.
  explicit Fields(ArgMatches& matches) : matches_(matches) {}

  // Needs exactly one string. No value, several values or another type are remembered as a
  // failure, and the empty string returned then is only a filler: finish drops the record that
  // contains it.
  std::string text(std::string_view id) {
    auto values = matches_.take(id);
    if (values.size() == 1) {
      if (auto* s = std::get_if<std::string>(&values.front())) return std::move(*s);
    }
    missing(id);
    return {};
  }

  // An absent option is a normal result here and records no failure. Only a value of the wrong
  // type does.
  std::optional<std::string> optional_text(std::string_view id) {
    auto values = matches_.take(id);
    if (values.empty()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&values.front())) return std::move(*s);
    missing(id);
    return std::nullopt;
  }

  // An option never given leads to an empty list without a failure, so a caller that needs at
  // least one entry has to test for that itself. An entry of the wrong type is left out of the
  // list and makes the conversion fail.
  std::vector<std::string> list(std::string_view id) {
    std::vector<std::string> out;
    auto values = matches_.take(id);
    out.reserve(values.size());
    for (auto& v : values) {
      if (auto* s = std::get_if<std::string>(&v)) {
        out.push_back(std::move(*s));
      } else {
        missing(id);
      }
    }
    return out;
  }

  // A flag needs a bool in the matches even when the user didn't give it: no value at all counts
  // as a failure, not as false.
  bool flag(std::string_view id) {
    auto values = matches_.take(id);
    if (values.size() == 1) {
      if (auto* b = std::get_if<bool>(&values.front())) return *b;
    }
    missing(id);
    return false;
  }

  // Integers arrive as 64-bit values and are narrowed here. A value too large for T is a failure
  // and isn't cut down: 256 for the uint8_t `threshold` is refused, where a bare cast would give
  // 0.
  template <typename T>
  T integer(std::string_view id) {
    auto values = matches_.take(id);
    if (values.size() == 1) {
      if (auto* n = std::get_if<std::uint64_t>(&values.front()); n && *n <= std::numeric_limits<T>::max()) {
        return static_cast<T>(*n);
      }
    }
    missing(id);
    return T{};
  }

  // Keeps "not given" apart from zero: without the option the result is empty, and a given 0 comes
  // back as 0.
  std::optional<std::uint64_t> optional_u64(std::string_view id) {
    auto values = matches_.take(id);
    if (values.empty()) return std::nullopt;
    if (auto* n = std::get_if<std::uint64_t>(&values.front())) return *n;
    missing(id);
    return std::nullopt;
  }

  const std::optional<ConversionError>& error() const { return error_; }

 private:
  // Only the first failure is kept, so the message names the earliest bad field in the record's
  // order. A value of the wrong type or out of range gets the same wording as an absent one.
  void missing(std::string_view id) {
    if (!error_) error_ = ConversionError{"the following required argument was not provided: " + std::string(id)};
  }

  ArgMatches& matches_;
  std::optional<ConversionError> error_;
};

// The record is a finished argument when this body runs, so all its fields have been read and any
// failure is already stored. `fields` comes by reference, so it shows that failure whichever
// argument was evaluated first.
template <typename Record>
std::expected<Record, ConversionError> finish(const Fields& fields, Record record) {
  if (fields.error()) return std::unexpected(*fields.error());
  return record;
}

// `name` and `m` point into `sub`, which is held by value and so stays alive for the whole
// conversion. Each branch fills its record by position: the reads must follow the record's field
// order, and two swapped text fields would still compile.
std::expected<KeytoolCommand, ConversionError> command_from(SubcommandMatch sub) {
  const std::string& name = sub.name;
  ArgMatches& m = *sub.matches;
  Fields f(m);
  // Braced initialisers run in order, so fields are taken in table order.
  if (name == "new-key") return finish<KeytoolCommand>(f, NewKey{f.text("network"), f.text("out")});
  if (name == "new-node-key") return finish<KeytoolCommand>(f, NewNodeKey{f.text("network"), f.text("out")});
  if (name == "encrypt-node-key") {
    return finish<KeytoolCommand>(f, EncryptNodeKey{f.text("network"), f.text("plain"), f.text("out")});
  }
  if (name == "fund-keys") {
    // Both counts are read as uint8_t, so a number above 255 fails the conversion.
    return finish<KeytoolCommand>(f, FundKeys{f.text("network"), f.optional_text("out"),
                                              f.integer<std::uint8_t>("threshold"), f.integer<std::uint8_t>("keys")});
  }
  if (name == "announce-key") {
    // Moves the matches away although `f` still refers to them. That works because this branch
    // reads nothing through `f`; a read added after this line would find moved-from matches.
    auto child = announce_key_from_matches(std::move(m));
    if (!child) return std::unexpected(child.error());
    return KeytoolCommand(AnnounceKey{std::move(*child)});
  }
  if (name == "announce-sign") {
    return finish<KeytoolCommand>(f, AnnounceSign{f.text("key"), f.text("network"), f.integer<std::uint64_t>("id"),
                                                  f.text("level"), f.text("text"), f.optional_u64("issued"),
                                                  f.integer<std::uint64_t>("expires"), f.optional_text("min_version")});
  }
  if (name == "team-key") {
    auto child = m.take_subcommand();
    if (!child) return std::unexpected(ConversionError{std::string(kNoSubcommand)});
    // --out belongs to the child command, so a second Fields reads the child's matches. Errors
    // collect in `c`, which is why finish gets `c` and not `f`.
    Fields c(*child->matches);
    if (child->name == "new") return finish<KeytoolCommand>(c, TeamKey{team_key::New{c.text("out")}});
    if (child->name == "regtest") return finish<KeytoolCommand>(c, TeamKey{team_key::Regtest{c.text("out")}});
    return std::unexpected(unrecognized(child->name));
  }
  if (name == "team-sign") {
    return finish<KeytoolCommand>(f, TeamSign{f.text("key"), f.text("network"), f.text("channel"), f.text("text")});
  }
  if (name == "new-finality-seed") return finish<KeytoolCommand>(f, NewFinalitySeed{f.text("network"), f.text("out")});
  if (name == "stake") {
    // The seed files come as a list, in contrast to the single values around them. The count must
    // fit 32 bits, while the fee rate stays an optional 64-bit number.
    return finish<KeytoolCommand>(
        f, Stake{f.text("network"), f.text("key"), f.text("coins"), f.text("voter"), f.list("finality_seeds"),
                 f.flag("new_finality_seed"), f.integer<std::uint32_t>("count"), f.text("amount"),
                 f.optional_u64("fee_rate")});
  }
  if (name == "node-record") {
    // Seven of the fourteen fields may be absent and come through as empty optionals. Which of
    // them belong together isn't decided here.
    return finish<KeytoolCommand>(
        f, NodeRecord{f.text("network"), f.text("action"), f.optional_text("key"), f.optional_text("coins"),
                      f.optional_text("node_key"), f.optional_text("anchor"), f.optional_text("signed_record"),
                      f.integer<std::uint64_t>("height"), f.integer<std::uint32_t>("seq"), f.text("commission"),
                      f.optional_text("reward_address"), f.text("name"), f.integer<std::uint32_t>("services"),
                      f.optional_u64("fee_rate")});
  }
  if (name == "team-hide") {
    return finish<KeytoolCommand>(f, TeamHide{f.text("key"), f.text("network"), f.text("channel"), f.text("post")});
  }
  // Reached when no branch above knows the name.
  return std::unexpected(unrecognized(name));
}

}  // namespace

// Does for the inner level what cli_from_matches does for the outer one: takes the subcommand,
// then reads its fields. `child` owns the matches that `f` refers to, so it has to stay in scope
// until the record is built.
std::expected<AnnounceKeyCommand, ConversionError> announce_key_from_matches(ArgMatches matches) {
  auto child = matches.take_subcommand();
  if (!child) return std::unexpected(ConversionError{std::string(kNoSubcommand)});
  Fields f(*child->matches);
  if (child->name == "new") return finish<AnnounceKeyCommand>(f, announce_key::New{f.text("out")});
  return std::unexpected(unrecognized(child->name));
}

// Converts matches that are already parsed, apart from any argument list. The error is returned as
// plain data, and parse_command_line turns it into output.
std::expected<Cli, ConversionError> cli_from_matches(ArgMatches matches) {
  auto sub = matches.take_subcommand();
  if (!sub) return std::unexpected(ConversionError{std::string(kNoSubcommand)});
  auto command = command_from(std::move(*sub));
  if (!command) return std::unexpected(command.error());
  return Cli{std::move(*command)};
}

// Runs in two stages: parse_matches checks the arguments against the table, then cli_from_matches
// builds the typed record. The caller gets either a complete Cli or a ParseExit, never a
// half-filled record.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args) {
  // Declared outside the block so that the matches outlive the command tree, which is destroyed at
  // the closing brace. The matches must therefore not refer to anything inside the tree. The
  // optional allows an empty start before parsing.
  std::optional<ArgMatches> matches;
  {
    const CommandDef root = build_cli_command();
    auto parsed = parse_matches(root, args);
    // Whatever made the parser stop is passed on unchanged, and no conversion is tried.
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    matches.emplace(std::move(std::get<ArgMatches>(parsed)));
  }
  auto cli = cli_from_matches(std::move(*matches));
  // The first tree is gone by now, so a new one is built to format the message. Only a failed
  // conversion pays for this second build.
  if (!cli) return format_conversion_error(build_cli_command(), cli.error());
  return std::move(*cli);
}

}  // namespace qnmk::keytool

// The command line of qnmk-keytool: the parsed records of its twelve
// commands, and the parser that produces them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qnmk::keytool {

// One record per command; fields in the order of the command's options.
// Paths are the argument strings as given.

struct NewKey {
  std::string network;  // default "regtest"
  std::string out;
  bool operator==(const NewKey&) const = default;
};

struct NewNodeKey {
  std::string network;  // default "regtest"
  std::string out;
  bool operator==(const NewNodeKey&) const = default;
};

struct EncryptNodeKey {
  std::string network;  // default "regtest"
  std::string plain;
  std::string out;
  bool operator==(const EncryptNodeKey&) const = default;
};

struct FundKeys {
  std::string network;
  std::optional<std::string> out;
  std::uint8_t threshold = 2;
  std::uint8_t keys = 3;
  bool operator==(const FundKeys&) const = default;
};

namespace announce_key {
struct New {
  std::string out;
  bool operator==(const New&) const = default;
};
}  // namespace announce_key
using AnnounceKeyCommand = std::variant<announce_key::New>;

struct AnnounceKey {
  AnnounceKeyCommand command;
  bool operator==(const AnnounceKey&) const = default;
};

struct AnnounceSign {
  std::string key;
  std::string network;
  std::uint64_t id = 0;
  std::string level;
  std::string text;
  std::optional<std::uint64_t> issued;
  std::uint64_t expires = 0;
  std::optional<std::string> min_version;
  bool operator==(const AnnounceSign&) const = default;
};

namespace team_key {
struct New {
  std::string out;
  bool operator==(const New&) const = default;
};
struct Regtest {
  std::string out;
  bool operator==(const Regtest&) const = default;
};
}  // namespace team_key
using TeamKeyCommand = std::variant<team_key::New, team_key::Regtest>;

struct TeamKey {
  TeamKeyCommand command;
  bool operator==(const TeamKey&) const = default;
};

struct TeamSign {
  std::string key;
  std::string network;
  std::string channel;
  std::string text;
  bool operator==(const TeamSign&) const = default;
};

struct NewFinalitySeed {
  std::string network;  // default "regtest"
  std::string out;
  bool operator==(const NewFinalitySeed&) const = default;
};

struct Stake {
  std::string network;  // default "regtest"
  std::string key;
  std::string coins;
  std::string voter;
  std::vector<std::string> finality_seeds;
  bool new_finality_seed = false;
  std::uint32_t count = 3;
  std::string amount;  // default "10"
  std::optional<std::uint64_t> fee_rate;
  bool operator==(const Stake&) const = default;
};

struct NodeRecord {
  std::string network;  // default "regtest"
  std::string action;
  std::optional<std::string> key;
  std::optional<std::string> coins;
  std::optional<std::string> node_key;
  std::optional<std::string> anchor;
  std::optional<std::string> signed_record;
  std::uint64_t height = 0;
  std::uint32_t seq = 1;
  std::string commission;  // default "0"
  std::optional<std::string> reward_address;
  std::string name;  // default empty
  std::uint32_t services = 0;
  std::optional<std::uint64_t> fee_rate;
  bool operator==(const NodeRecord&) const = default;
};

struct TeamHide {
  std::string key;
  std::string network;
  std::string channel;
  std::string post;
  bool operator==(const TeamHide&) const = default;
};

// In declaration order: the order of the help text and of dispatch.
using KeytoolCommand = std::variant<NewKey, NewNodeKey, EncryptNodeKey, FundKeys, AnnounceKey, AnnounceSign, TeamKey,
                                    TeamSign, NewFinalitySeed, Stake, NodeRecord, TeamHide>;

struct Cli {
  KeytoolCommand command;
  bool operator==(const Cli&) const = default;
};

// What the parser does instead of yielding a command: help (status 0, on
// standard output) or a usage error or help shown for a missing command
// (status 2, on standard error).
struct ParseExit {
  int status = 2;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses the process arguments (program name first) against the command
// definition and converts the matches into a Cli.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args);

}  // namespace qnmk::keytool

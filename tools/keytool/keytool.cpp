#include "keytool.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "commands.hpp"
#include "output.hpp"

namespace qnmk::keytool {

Result<void> dispatch(Cli cli) {
  return std::visit(
      [](auto&& cmd) -> Result<void> {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, NewKey>) return run_new_key(std::move(cmd));
        else if constexpr (std::is_same_v<T, NewNodeKey>) return run_new_node_key(std::move(cmd));
        else if constexpr (std::is_same_v<T, EncryptNodeKey>) return run_encrypt_node_key(std::move(cmd));
        else if constexpr (std::is_same_v<T, FundKeys>) return run_fund_keys(std::move(cmd));
        else if constexpr (std::is_same_v<T, AnnounceKey>)
          return std::visit([](auto&& child) { return run_announce_key_new(std::move(child)); },
                            std::move(cmd.command));
        else if constexpr (std::is_same_v<T, AnnounceSign>) return run_announce_sign(std::move(cmd));
        else if constexpr (std::is_same_v<T, TeamKey>)
          return std::visit(
              [](auto&& child) -> Result<void> {
                using C = std::decay_t<decltype(child)>;
                if constexpr (std::is_same_v<C, team_key::New>) return run_team_key_new(std::move(child));
                else return run_team_key_regtest(std::move(child));
              },
              std::move(cmd.command));
        else if constexpr (std::is_same_v<T, TeamSign>) return run_team_sign(std::move(cmd));
        else if constexpr (std::is_same_v<T, NewFinalitySeed>) return run_new_finality_seed(std::move(cmd));
        else if constexpr (std::is_same_v<T, Stake>) return run_stake(std::move(cmd));
        else if constexpr (std::is_same_v<T, NodeRecord>) return run_node_record(std::move(cmd));
        else return run_team_hide(std::move(cmd));
      },
      std::move(cli.command));
}

Result<void> keytool_main(std::span<const std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    print_out(exit->out);
    print_err(exit->err);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit->status);
  }
  return dispatch(std::move(std::get<Cli>(parsed)));
}

}  // namespace qnmk::keytool

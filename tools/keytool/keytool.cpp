/*
 * Turns the argument list into one parsed command, moves it into its handler and turns the outcome
 * into text and an exit status. run_process calls keytool_main, which parses, checks standard
 * output and hands the command to dispatch. Handler failures travel back as Result values and are
 * printed in run_process, while a parse exit leaves through std::exit. On success standard output
 * is closed before 0 is returned, so buffered text that can't be written still makes the run fail.
 */
#include "keytool.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <type_traits>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

namespace qnmk::keytool {

Result<void> dispatch(Cli cli) {
  return std::visit(
      [](auto&& cmd) -> Result<void> {
        using T = std::decay_t<decltype(cmd)>;
        // The branch is picked at compile time from the alternative's type, and the last else
        // takes whatever isn't named above it. A new command needs its own branch before that one.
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
    // Copied so that a failed close can turn 0 into 1; a parse error keeps its own status.
    int status = exit->status;
    // Help that could not be written is no success.
    if (auto closed = close_standard_output(); !closed && status == 0) {
      print_err(closed.error().report());
      status = 1;
    }
    std::exit(status);
  }
  // A command whose report cannot reach anyone makes nothing.
  if (auto out = standard_output_status(); !out) return out;
  return dispatch(std::move(std::get<Cli>(parsed)));
}

int run_process(int argc, char** argv) noexcept {
  // Must come before anything opens a file: with descriptor 1 closed, the next file opened could
  // take that number and receive the report.
  guard_standard_streams();
  try {
    const std::vector<std::string> args(argv, argv + argc);
    auto result = keytool_main(args);
    // Closed here only after success, so a close failure can't replace the command's own error.
    if (result) result = close_standard_output();
    if (!result) {
      print_err(result.error().report());
      return 1;
    }
    // bad_alloc derives from std::exception, so its handler has to stand first.
    return 0;
  } catch (const std::bad_alloc&) {
    internal_error("out of memory");
  } catch (const std::exception& e) {
    internal_error(e.what());
  } catch (...) {
    internal_error("an unexpected failure ended the run");
  }
}

}  // namespace qnmk::keytool

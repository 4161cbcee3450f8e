// The handlers of the twelve commands. Each takes its option record and
// returns success or the command error that main reports.
#pragma once

#include "cli.hpp"
#include "qnmk/common/error.hpp"

namespace qnmk::keytool {

Result<void> run_new_key(NewKey opts);
Result<void> run_new_node_key(NewNodeKey opts);
Result<void> run_encrypt_node_key(EncryptNodeKey opts);
Result<void> run_fund_keys(FundKeys opts);
Result<void> run_announce_key_new(announce_key::New opts);
Result<void> run_announce_sign(AnnounceSign opts);
Result<void> run_team_key_new(team_key::New opts);
Result<void> run_team_key_regtest(team_key::Regtest opts);
Result<void> run_team_sign(TeamSign opts);
Result<void> run_new_finality_seed(NewFinalitySeed opts);
Result<void> run_stake(Stake opts);
Result<void> run_node_record(NodeRecord opts);
Result<void> run_team_hide(TeamHide opts);

}  // namespace qnmk::keytool

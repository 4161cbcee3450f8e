// The service-node record command: records signed on one machine or two,
// and the version-3 transaction that carries one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "cli.hpp"
#include "coins.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/sn_record.hpp"
#include "qnmk/wallet_core/node_key.hpp"

namespace qnmk::keytool {

// How the carried record gets its signature.
namespace record_source {
// Already signed for this anchor; the anchor coin must be the first input.
struct SignedRecord {
  OutPoint anchor;
};
// Signed here, for whatever coin becomes the first input.
struct NodeKey {
  const qnmk::NodeKey* key = nullptr;
};
}  // namespace record_source
using RecordSource = std::variant<record_source::SignedRecord, record_source::NodeKey>;

// "--commission": a percent with at most two decimals, in hundredths of a
// percent, 0 to 1000.
std::optional<std::uint16_t> parse_commission(std::string_view text);

// "--anchor": txid:vout.
std::optional<OutPoint> parse_anchor(std::string_view text);

// The record the options describe, unsigned.
Result<SnRecord> build_node_record(const NodeRecord& opts, Network network, const PublicKey33& node_key);

// The first coin, in file order, whose outpoint the record is validly signed for.
std::optional<OutPoint> find_record_anchor(std::span<const Coin> coins, Network network, const SnRecord& record);

Result<BuiltTransaction> build_record_transaction(Network network, const RecordSource& source,
                                                  const SnRecord& record, const SecpSecret& secret,
                                                  std::span<const Coin> coins, std::uint64_t fee_rate);

}  // namespace qnmk::keytool

/*
 * Builds and signs service-node records for test networks and puts them into transactions.
 * run_node_record has three paths: --anchor signs a record and prints it as hex, --signed-record
 * takes such a record and finds the coin it was signed for, and otherwise the record is built and
 * signed in the same run. A record's signature covers the outpoint of the transaction's first
 * input, so that coin must stay first throughout build_record_transaction. There the fee and the
 * chosen coins grow together until the coins pay for the signed length.
 */
#include "node_record.hpp"

#include <secp256k1.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/wallet_core/node_key_ops.hpp"

namespace qnmk::keytool {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// True for an empty string as well, so a caller that needs at least one digit checks for emptiness
// itself. parse_commission relies on this to accept a missing fraction.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<NodeKey> load_record_node_key(const std::string& path, Network network) {
  auto key = load_node_key(path, static_cast<std::uint8_t>(network));
  if (!key) return fail(path_error(path, display_node_key_error(key.error())));
  return std::move(*key);
}

// Rebuilds the lock that the node key alone would give and compares it with the reward lock.
bool is_node_keys_own_lock(const SnRecord& record) {
  return record.reward_lock == lock_hash(single_key_condition(record.node_key));
}

// The node key of --node-key and the unsigned record the options describe
// for it: what the anchor and the one-machine modes both start from.
struct NodeAndRecord {
  NodeKey node;
  SnRecord record;
};

// The key is loaded before the record is built, because the record names the node by that key's
// public half.
Result<NodeAndRecord> load_node_and_record(const NodeRecord& opts, Network network) {
  auto path = needed_error(opts.node_key, "--node-key");
  if (!path) return fail(path.error());
  auto node = load_record_node_key(*path, network);
  if (!node) return fail(node.error());
  auto record = build_node_record(opts, network, node->public_key);
  if (!record) return fail(record.error());
  return NodeAndRecord{std::move(*node), std::move(*record)};
}

}  // namespace

std::optional<std::uint16_t> parse_commission(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const std::size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  // The whole part is required and the fraction is not: "5" and "5." pass, while ".5", "2.505" and
  // "-1" are refused.
  if (whole.empty() || fraction.size() > 2 || !all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  std::uint32_t integer = 0;
  for (char c : whole) {
    integer = integer * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits is refused before integer can wrap around.
    if (integer > 0xFFFF) return std::nullopt;  // must fit u16
  }
  // A missing decimal counts as zero, so "2.5" gives 50 hundredths and 2 * 100 + 50 = 250, the
  // same as "2.50". "2.05" gives 205. "10" gives 1000, the highest value let through, and "10.01"
  // gives 1001 and is refused.
  std::uint32_t hundredths = 0;
  for (std::size_t i = 0; i < 2; ++i) hundredths = hundredths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  const std::uint32_t value = integer * 100 + hundredths;  // at most 6553599: no overflow in u32
  if (integer * 100 > 0xFFFF || value > 0xFFFF || value > 1000) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<OutPoint> parse_anchor(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto txid = hash32_from_hex(t.substr(0, colon));
  if (!txid) return std::nullopt;
  std::string_view index = t.substr(colon + 1);
  // One leading plus is accepted; a second one, or a second colon, fails the digit check below.
  if (index.starts_with('+')) index.remove_prefix(1);
  if (index.empty() || !all_digits(index)) return std::nullopt;
  std::uint64_t vout = 0;
  for (char c : index) {
    vout = vout * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps vout far below the 64-bit limit: 4294967295 is accepted,
    // 4294967296 is refused.
    if (vout > kU32Max) return std::nullopt;
  }
  return OutPoint{*txid, static_cast<std::uint32_t>(vout)};
}

Result<SnRecord> build_node_record(const NodeRecord& opts, Network network, const PublicKey33& node_key) {
  SnRecord record;
  if (opts.action == "register") record.action = SnRecordAction::Register;
  else if (opts.action == "update") record.action = SnRecordAction::Update;
  else if (opts.action == "retire") record.action = SnRecordAction::Retire;
  else return fail_message("--action is register, update or retire, not `" + opts.action + "`");
  if (opts.seq == 0) return fail_message("--seq starts at 1 (a register is 1; each later record one more)");
  const NetworkParams& params = network_params(network);
  std::uint64_t expiry = 0;
  // An overflowing sum is pinned to the largest value, so the 32-bit check below refuses it along
  // with every other expiry that is too high.
  if (__builtin_add_overflow(opts.height, params.voter_period, &expiry)) expiry = UINT64_MAX;
  if (expiry > kU32Max) {
    return fail(Error::context("--height is past what a record can name",
                               Error::message("number too large to fit in target type")));
  }
  record.node_key = node_key;
  record.seq = opts.seq;
  record.expiry_height = static_cast<std::uint32_t>(expiry);
  // Leaves before the reward address, name and commission are read, so a retire neither needs nor
  // checks those options.
  if (record.action == SnRecordAction::Retire) return record;  // zero lock, commission, services, empty name

  if (!opts.reward_address) return fail_message("--reward-address is needed: where the node's commission is paid");
  auto lock = decode_address(params.address_prefix, trim_white_space(*opts.reward_address));
  if (!lock) return fail(reward_address_error(display_address_error(lock.error())));
  record.reward_lock = *lock;

  const std::string_view name = trim_white_space(opts.name);
  // The limit counts bytes after trimming, not characters, so a name with accented letters reaches
  // it sooner.
  if (name.size() > SN_RECORD_NAME_MAX) {
    return fail_message("--name is at most " + std::to_string(SN_RECORD_NAME_MAX) + " bytes");
  }
  // Goes by code point, not by byte: in UTF-8 the letter À is C3 80, and a test of single bytes
  // would take 80 for a control character. The loop ends because next_code_point moves pos
  // forward.
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = next_code_point(name, pos);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return fail_message("--name can't hold control characters");
  }
  auto commission = parse_commission(opts.commission);
  if (!commission) return fail_message("--commission is a percent from 0 to 10, like 5 or 2.5");
  record.commission = *commission;
  record.name.assign(name.begin(), name.end());
  record.services = opts.services;
  return record;
}

// The record doesn't say which coin it was signed for, so each coin's outpoint is put into the
// digest in turn until the signature verifies. A key or signature that can't be parsed gives the
// same empty result as no match.
std::optional<OutPoint> find_record_anchor(std::span<const Coin> coins, Network network, const SnRecord& record) {
  // The library's static context is enough for parsing and verifying, so none has to be created or
  // freed.
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_pubkey key;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ec_pubkey_parse(ctx, &key, record.node_key.data(), record.node_key.size())) return std::nullopt;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx, &sig, record.signature.data())) return std::nullopt;
  const auto& magic = network_params(network).magic;
  for (const Coin& coin : coins) {
    const OutPoint outpoint{coin.txid, coin.vout};
    // The network's magic goes into the digest too, so a record signed for another network matches
    // none of these coins.
    const Hash32 digest = sn_record_digest(magic, outpoint, record);
    // Verification refuses a signature whose s is in the upper half.
    if (secp256k1_ecdsa_verify(ctx, &sig, digest.data(), &key) == 1) return outpoint;
  }
  return std::nullopt;
}

// Spends coins of the secret's owner and pays everything above the fee back to that same owner in
// a single output. With a NodeKey source, the key it points to must be set and must outlive the
// call.
Result<BuiltTransaction> build_record_transaction(Network network, const RecordSource& source,
                                                  const SnRecord& record, const SecpSecret& secret,
                                                  std::span<const Coin> coins, std::uint64_t fee_rate) {
  const NetworkParams& params = network_params(network);
  const Owner owner = owner_of(secret);
  std::vector<const Coin*> ordered = coins_largest_first(coins);

  const auto* signed_record = std::get_if<record_source::SignedRecord>(&source);
  if (signed_record) {
    const OutPoint& anchor = signed_record->anchor;
    auto it = std::find_if(ordered.begin(), ordered.end(),
                           [&](const Coin* c) { return c->vout == anchor.vout && c->txid == anchor.txid; });
    if (it == ordered.end()) return fail_message("the signed record's coin isn't among --coins");
    // Brings the anchor coin to the front and keeps the order of the rest: A, B, C with anchor C
    // becomes C, A, B.
    std::rotate(ordered.begin(), it, it + 1);
  }

  std::size_t selected = 0;  // the first `selected` coins of `ordered`
  std::uint64_t sum = 0;     // their total, kept as coins are added
  std::uint64_t fee = 0;
  // The transaction without its inputs, made once the first input is known:
  // coins are only added, so the first input never changes, and the record
  // signed for it is the same in every round.
  std::optional<Transaction> skeleton;
  std::optional<SignedLength> length;
  // Each round adds a coin, raises the fee or finishes. Say the first coin is 1000 and one input
  // needs a fee of 1200: fee becomes 1200, so a second coin of 900 is added and sum is 1900. Two
  // inputs need 1800, fee rises to that, and the next round signs with 100 left for the output.
  // The fee never falls, so the loop can't swing between two selections.
  for (;;) {
    // Equality isn't enough, because the output would then be zero. It also makes the first round
    // take a coin while both values are still 0; with no coins at all, that round reports that the
    // fee isn't covered.
    if (sum <= fee) {
      if (selected == ordered.size()) return fail_message("the address's spendable coins don't cover the fee");
      if (__builtin_add_overflow(sum, ordered[selected]->amount, &sum)) {
        return fail_message("the coins add up past the supply");
      }
      ++selected;
      continue;
    }
    if (!skeleton) {
      const OutPoint first{ordered[0]->txid, ordered[0]->vout};
      // Signing fills in this copy; the caller's record stays unsigned.
      SnRecord carried = record;
      if (signed_record) {
        if (first != signed_record->anchor) return fail_message("the signed record's coin must be the first input");
      } else {
        const auto& node = std::get<record_source::NodeKey>(source);
        if (auto s = sign_sn_record(*node.key, carried, first); !s) {
          return fail(signing_record_error(display_node_key_error(s.error())));
        }
      }
      skeleton.emplace();
      skeleton->version = 3;
      skeleton->lock_time = 0;
      skeleton->outputs.push_back(TxOutput{0, owner.lock, output_lock::Plain{}});  // the amount has a fixed width
      // The record is encoded after it is signed, so its full size is in the skeleton when the
      // length is measured.
      skeleton->extensions.push_back(TxExtension{2, encode_to_vec(carried, encode_sn_record)});
      length.emplace(*skeleton, owner.condition);
    }
    auto needed = needed_fee(length->with_inputs(selected), fee_rate);
    if (!needed) return fail(needed.error());
    // Goes back to the top instead of straight on, because the raised fee may no longer be covered
    // by the coins chosen so far.
    if (fee < *needed) {
      fee = *needed;
      continue;
    }
    // Tested once the fee has settled for the chosen coins, and before anything is signed with the
    // secret.
    if (fee > MAX_FEE) return fail_message("the fee would be over 1 QNMK: lower --fee-rate");
    // This round's transaction is the one returned: only now is it signed.
    Transaction tx = *skeleton;
    // Can't wrap below zero: the check at the top of the loop has made sure that sum is greater
    // than fee.
    tx.outputs[0].amount = sum - fee;
    if (auto s = add_signed_inputs(tx, std::span(ordered).first(selected), owner, secret, params); !s) {
      return fail(s.error());
    }
    // The signed length is the one computed; were it ever longer, the loop
    // goes on with the fee it needs, as for any transaction too short of fee.
    auto signed_needed = needed_fee(full_length(tx), fee_rate);
    if (!signed_needed) return fail(signed_needed.error());
    if (fee < *signed_needed) {
      fee = *signed_needed;
      continue;
    }
    return BuiltTransaction{std::move(tx), fee};
  }
}

Result<void> run_node_record(NodeRecord opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  if (*network == Network::Mainnet) return fail_message("`node-record` is for test networks only");

  // This mode comes first, so with --anchor given, --signed-record, --key and --coins aren't
  // looked at. It needs the node key but not the key that owns the coin, which may be on another
  // machine.
  if (opts.anchor) {
    auto anchor = parse_anchor(*opts.anchor);
    if (!anchor) return fail_message("--anchor is a coin as txid:vout (from `qnmk-cli listunspent`)");
    auto signer = load_node_and_record(opts, *network);
    if (!signer) return fail(signer.error());
    SnRecord& record = signer->record;
    if (auto s = sign_sn_record(signer->node, record, *anchor); !s) {
      return fail(signing_record_error(display_node_key_error(s.error())));
    }
    signer->node.erase();
    // The summary goes to standard error, so standard output holds just the hex line and can be
    // piped or copied whole.
    print_err(opts.action + " record for node " + hex_encode(record.node_key) + " (seq " +
              std::to_string(record.seq) + ", valid to block " + std::to_string(record.expiry_height) +
              "), signed for a transaction spending " + display_hash32(anchor->txid) + ":" +
              std::to_string(anchor->vout) + " first: give it as --signed-record where that coin's key is\n");
    print_out(hex_encode(encode_to_vec(record, encode_sn_record)) + "\n");
    return {};
  }

  auto key_path = needed_error(opts.key, "--key");
  if (!key_path) return fail(key_path.error());
  auto secret = read_secret_key_file(*key_path);
  if (!secret) return fail(secret.error());
  auto coins_path = needed_error(opts.coins, "--coins");
  if (!coins_path) return fail(coins_path.error());
  auto coins = load_coins_file(*coins_path);
  if (!coins) return fail(coins.error());
  const std::uint64_t fee_rate = opts.fee_rate.value_or(DEFAULT_FEE_RATE);

  SnRecord record;
  RecordSource source;
  std::optional<NodeKey> node;  // one-machine mode: the record is signed here
  if (opts.signed_record) {
    auto bytes = hex_decode(trim_white_space(*opts.signed_record));
    if (!bytes) {
      return fail(Error::context("--signed-record isn't hex", Error::message(display_hex_error(bytes.error()))));
    }
    auto decoded = decode_all(*bytes, [](Reader& r) { return decode_sn_record(r); });
    if (!decoded) return fail_message("--signed-record isn't a node record: " + display_codec_error(decoded.error()));
    record = std::move(*decoded);
    // This record arrives already signed, so its reward lock is compared with the node key's own
    // lock here, before any coin is tried.
    if (is_node_keys_own_lock(record)) {
      return fail_message("--signed-record: " +
                          display_node_key_error(NodeKeyError::of(NodeKeyError::Kind::RewardLockIsNodeKey)));
    }
    auto anchor = find_record_anchor(*coins, *network, record);
    if (!anchor) {
      return fail_message(
          "--signed-record isn't signed by its node key for any of these coins: sign it again with --anchor naming "
          "one of them");
    }
    source = record_source::SignedRecord{*anchor};
  } else {
    auto signer = load_node_and_record(opts, *network);
    if (!signer) return fail(signer.error());
    // The key moves into the outer optional before its address is taken: signer ends with this
    // block, while source must still point to a live key during the build below.
    node.emplace(std::move(signer->node));
    record = std::move(signer->record);
    source = record_source::NodeKey{&*node};
  }
  auto built = build_record_transaction(*network, source, record, *secret, *coins, fee_rate);
  // Wiped before the result is checked, so a failed build doesn't skip it. source still points to
  // this key and must not be used for signing after this.
  if (node) node->erase();
  if (!built) return fail(built.error());

  print_err("record for node " + hex_encode(record.node_key) + " (seq " + std::to_string(record.seq) +
            ", valid to block " + std::to_string(record.expiry_height) + "), fee " + format_amount(built->fee) +
            " QNMK\n");
  print_transaction_hex(built->transaction);
  return {};
}

}  // namespace qnmk::keytool

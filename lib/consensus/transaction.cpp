/*
 * Serializes transactions, derives their hashes and words their errors. encode_tx_without_witness
 * is the base: txid hashes it alone, wtxid hashes it with the witnesses appended, and sighash
 * builds on the txid and the coin being spent. Signatures can therefore be added after the txid is
 * known without changing it. The byte that leads each output lock and each version 3 witness tells
 * a reader which form follows.
 */
#include "qnmk/consensus/transaction.hpp"

#include <secp256k1.h>

#include <algorithm>

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

namespace {

// Upper limit on the number of keys that key_set_condition accepts.
constexpr std::size_t kMaxConditionKeys = 15;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Both lists carry their count, so a reader can tell where the keys end and the signatures begin.
// A signature is written with its key index and isn't reordered, so the same signatures in another
// order give another wtxid.
void write_plain_witness(const TxInput& in, Writer& w) {
  w.write_u8(in.condition.threshold);
  w.write_count(in.condition.keys.size());
  for (const auto& key : in.condition.keys) w.write_array(key);
  w.write_count(in.signatures.size());
  for (const auto& sig : in.signatures) {
    w.write_u8(sig.key_index);
    w.write_array(sig.signature);
  }
}

// The lead byte is 0 for a plain witness and 1 for a policy branch, both followed by the condition
// and signatures. A program uses its own kind as the lead byte, so its kinds share one number
// range with 0 and 1.
void write_v3_witness(const TxInput& in, Writer& w) {
  std::visit(Overloaded{
                 [&](const witness::Plain&) {
                   w.write_u8(0);
                   write_plain_witness(in, w);
                 },
                 [&](const witness::PolicyBranch& b) {
                   w.write_u8(1);
                   w.write_u8(b.branch_byte);
                   w.write_u32(b.branch_word);
                   w.write_count(b.branch_hashes.size());
                   for (const auto& h : b.branch_hashes) w.write_hash(h);
                   write_plain_witness(in, w);
                 },
                 [&](const witness::Program& p) {
                   // This form writes neither in.condition nor in.signatures; whatever they hold
                   // has no effect on the encoding.
                   w.write_u8(p.kind);
                   w.write_bytes(p.program);
                   w.write_count(p.items.size());
                   for (const auto& item : p.items) w.write_bytes(item);
                 },
             },
             in.witness);
}

}  // namespace

namespace output_lock {

// Copies the bytes into the object's fixed buffer, so the caller's memory needn't outlive it. More
// than kMax bytes gives nullopt and no truncation; an empty input is accepted with length 0. The
// length is narrowed to one byte, so kMax can't go above 255.
std::optional<Data> Data::make(ByteView bytes) {
  if (bytes.size() > kMax) return std::nullopt;
  Data d;
  std::copy(bytes.begin(), bytes.end(), d.buf_.begin());
  d.len_ = static_cast<std::uint8_t>(bytes.size());
  return d;
}

bool Data::operator==(const Data& o) const noexcept {
  // Only the first len_ bytes count; what lies behind them in the buffer is ignored. The lengths
  // are compared first, so the same range is valid for both sides.
  return len_ == o.len_ && std::equal(buf_.begin(), buf_.begin() + len_, o.buf_.begin());
}

// Has the same length rule as Data::make. The kind is stored without a check, so its range is for
// the caller to settle.
std::optional<Program> Program::make(std::uint8_t kind, ByteView program) {
  if (program.size() > kMax) return std::nullopt;
  Program p;
  p.kind_ = kind;
  std::copy(program.begin(), program.end(), p.buf_.begin());
  p.len_ = static_cast<std::uint8_t>(program.size());
  return p;
}

bool Program::operator==(const Program& o) const noexcept {
  // The kind takes part, so equal bytes under different kinds are different programs.
  return kind_ == o.kind_ && len_ == o.len_ && std::equal(buf_.begin(), buf_.begin() + len_, o.buf_.begin());
}

}  // namespace output_lock

std::string display_sn_record_error(SnRecordError e) {
  // There's no default case, so a compiler that warns on switches can point out an enumerator
  // without a text. The return after the switch is for values outside the enum.
  switch (e) {
    case SnRecordError::Undecodable:
      return "a delegation or service-node record doesn't decode, or breaks a format rule";
    case SnRecordError::InCoinbase: return "delegation and service-node records aren't allowed in a coinbase";
    case SnRecordError::TooEarly:
      return "delegation and service-node records aren't allowed before the delegation height";
    case SnRecordError::BadExpiry: return "a record's expiry is past, or more than an epoch ahead";
    case SnRecordError::BadSequence: return "a record's sequence number isn't the next one";
    case SnRecordError::BadRecordSignature: return "a record's signature is invalid";
    case SnRecordError::AlreadyRegistered: return "the service node is already registered";
    case SnRecordError::NotRegistered: return "the service node isn't registered, or is retiring";
    case SnRecordError::SelfStakeTooLow: return "the node's self-stake is below the minimum";
    case SnRecordError::NotAStake: return "a delegation names a coin that isn't an unspent stake";
    case SnRecordError::SelfDelegation: return "a stake can't be delegated to its own voting key";
    case SnRecordError::OverConcentration: return "the delegation would put the node over the concentration cap";
    case SnRecordError::DelegationOverflow: return "delegation state overflowed";
  }
  return "";
}

std::string display_tx_error(const TxError& e) {
  using K = TxError::Kind;
  // For errors about one input, e.value is that input's index, so value 2 with BadInputSignature
  // reads "input 2 has an invalid signature". UnsupportedTxVersion uses the same member for the
  // version.
  const auto input = [&](const char* rest) { return "input " + std::to_string(e.value) + rest; };
  switch (e.kind) {
    case K::UnsupportedTxVersion: return "unsupported transaction version " + std::to_string(e.value);
    case K::TxTooLarge: return "transaction is larger than the size limit";
    case K::TooManyInputsOrOutputs: return "too many inputs or outputs";
    case K::NoOutputs: return "transaction has no outputs";
    case K::ZeroAmount: return "output amount is zero";
    case K::OutputOverflow: return "output total overflows or exceeds the supply cap";
    case K::DuplicateInput: return "the same coin is spent twice in one transaction";
    case K::BadCondition: return "spend condition is malformed";
    case K::BadSignatureList: return "signature list is malformed";
    case K::MissingCoin: return input(" spends a coin that does not exist or is already spent");
    case K::ImmatureReward: return input(" spends a mining reward that is not yet mature");
    case K::ConditionMismatch: return input(" reveals a spend condition that does not match the coin");
    case K::BadPublicKey: return input(" has an invalid public key");
    case K::BadInputSignature: return input(" has an invalid signature");
    case K::InputOverflow: return "input total overflows";
    case K::OutputsExceedInputs: return "outputs are worth more than inputs";
    case K::LockedUntilLater: return "transaction is locked until a later block";
    case K::MisplacedCoinbase: return "coinbase transaction outside the first position of a block";
    case K::StakeTooSmall: return "a stake must be at least the minimum stake amount";
    case K::BadVotingKey: return "a stake's voting key is not a valid public key";
    case K::BadFinalityKey: return "a stake's finality key is not a valid BLS public key";
    case K::BadDepositSignature: return "a stake's deposit signature doesn't verify under its finality key";
    case K::MixedFinalityKeys: return "an unstaking transaction spends stakes of more than one finality key";
    case K::StillUnlocking: return input(" spends coins that are still unlocking from staking");
    case K::StakeMustUnlock:
      return "staked coins can only be moved into unlocking outputs, and not mixed with other coins";
    case K::UnlockingWithoutUnstake: return "only a transaction that unstakes coins may create unlocking outputs";
    case K::UnstakeFeeTooHigh: return "an unstaking transaction's fee is above the allowed maximum";
    case K::BadExtensions:
      return "extensions are malformed: too many or too large, out of order, or on a version 2 transaction";
    // Here the detail is in e.sn_record, which no other kind reads.
    case K::BadSnRecord: return display_sn_record_error(e.sn_record);
    case K::BadDataOutput:
      return "a data output must have amount zero and no lock, and a transaction may have at most one";
    case K::SpendsDataOutput: return input(" spends a data output, which is never spendable");
    case K::BadWitness:
      return "a witness is malformed: a policy branch out of place, a reserved version carrying more than its "
             "body, or anything but a plain witness on a version 2 transaction";
    case K::PolicyNotMature: return input(" spends through a policy branch whose waiting period isn't over");
    case K::UnstakeMustKeepLock: return input(" unstakes through a branch with a wait, so every output must keep its lock");
    case K::MalformedHashLock:
      return "a hash-locked spend is malformed: its program or its data isn't in the one valid form";
    case K::WrongHashSecret: return input(" claims a hash-locked coin with the wrong secret");
  }
  return "";
}

// Does none of the checks of key_set_condition; the key is taken as given, even if it's not a
// valid point.
SpendCondition single_key_condition(const PublicKey33& key) { return SpendCondition{{key}, 1}; }

// Makes the one accepted form of a key set. The vector is taken by value, so sorting doesn't
// disturb the caller's copy, and callers who list the same keys in different orders end up with
// the same condition and the same lock. Each failure gives the same BadCondition error.
std::expected<SpendCondition, TxError> key_set_condition(std::uint8_t threshold, std::vector<PublicKey33> keys) {
  const TxError bad{TxError::Kind::BadCondition};
  std::sort(keys.begin(), keys.end());  // std::array compares its uint8_t bytes unsigned, first first
  // A threshold of 0 is refused, and so is one above the number of keys, such as 2 with a single
  // key. Together they also rule out an empty list.
  if (threshold < 1 || keys.size() < threshold || keys.size() > kMaxConditionKeys) return std::unexpected(bad);
  // Sorting has put equal keys side by side, so comparing neighbours finds every duplicate: A, B,
  // A becomes A, A, B and fails at i = 1. Without this, one key could fill two places towards the
  // threshold.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!(keys[i - 1] < keys[i])) return std::unexpected(bad);
  }
  for (const auto& key : keys) {
    secp256k1_pubkey parsed;
    // Parsing fails for bytes that don't encode a point on the curve. The static context is enough
    // for it, as no signing is done.
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, key.data(), key.size())) {
      return std::unexpected(bad);
    }
  }
  return SpendCondition{std::move(keys), threshold};
}

// Hashes the keys in the order given, so the same keys in another order make another lock;
// key_set_condition sorts them for that reason. With three keys the input is 1 + 4 + 99 = 104
// bytes.
LockHash lock_hash(const SpendCondition& condition) {
  Writer w(1 + 4 + 33 * condition.keys.size());
  w.write_u8(condition.threshold);
  w.write_count(condition.keys.size());
  for (const auto& key : condition.keys) w.write_array(key);
  return tagged_hash(tags::LOCK, w.bytes());
}

// The lead byte is 0 for Plain, 1 for Staked, 2 for Unlocking and 3 for Data, while a Program
// supplies its own kind. These numbers go into the txid and the sighash, so renumbering them
// changes both.
void encode_output_lock(const OutputLock& lock, Writer& w) {
  std::visit(Overloaded{
                 [&](const output_lock::Plain&) { w.write_u8(0); },
                 [&](const output_lock::Staked& s) {
                   w.write_u8(1);
                   w.write_array(s.voting_key);
                   w.write_hash(s.owner_lock);
                   w.write_array(s.finality_key);
                   w.write_array(s.deposit_signature);
                 },
                 [&](const output_lock::Unlocking&) { w.write_u8(2); },
                 [&](const output_lock::Data& d) {
                   w.write_u8(3);
                   w.write_bytes(d.bytes());
                 },
                 [&](const output_lock::Program& p) {
                   w.write_u8(p.kind());
                   w.write_bytes(p.program());
                 },
             },
             lock);
}

// Inputs contribute only the outpoint they spend; condition, signatures and witness are left out.
// That lets sighash start from the txid without going in a circle.
void encode_tx_without_witness(const Transaction& tx, Writer& w) {
  w.write_u32(tx.version);
  w.write_count(tx.inputs.size());
  for (const auto& in : tx.inputs) {
    w.write_hash(in.prevout.txid);
    w.write_u32(in.prevout.vout);
  }
  w.write_count(tx.outputs.size());
  for (const auto& out : tx.outputs) {
    w.write_u64(out.amount);
    w.write_hash(out.lock);
    encode_output_lock(out.output_lock, w);
  }
  w.write_u32(tx.lock_time);
  // Any other version writes nothing here, not even a zero count, so extensions set on a version 2
  // transaction don't show in its txid.
  if (tx.version == 3) {
    w.write_count(tx.extensions.size());
    for (const auto& ext : tx.extensions) {
      w.write_u32(ext.kind);
      w.write_bytes(ext.data);
    }
  }
}

void encode_tx_full(const Transaction& tx, Writer& w) {
  encode_tx_without_witness(tx, w);
  // Witnesses follow in input order without a count of their own, since the input count is already
  // in the first part. For a version other than 3, in.witness is ignored and only the condition
  // and signatures are written.
  for (const auto& in : tx.inputs) {
    if (tx.version == 3) {
      write_v3_witness(in, w);
    } else {
      write_plain_witness(in, w);
    }
  }
}

Hash32 txid(const Transaction& tx) {
  Writer w;
  encode_tx_without_witness(tx, w);
  return tagged_hash(tags::TXID, w.bytes());
}

// Changes with every encoded witness byte, while txid stays the same. The two use different tags,
// so they're distinct hashes even for a transaction without inputs, where the encoded bytes are
// equal.
Hash32 wtxid(const Transaction& tx) {
  Writer w;
  encode_tx_full(tx, w);
  return tagged_hash(tags::WTXID, w.bytes());
}

// Covers the network magic, the whole transaction through its txid, the input's position, and the
// amount, lock and output lock of the coin spent. A signature over it thus fits one input on one
// network, and a signer who was told a wrong amount gets a digest that doesn't match.
Hash32 sighash(const std::array<std::uint8_t, 4>& magic, const Hash32& txid, std::uint32_t input_index,
               const TxOutput& spent) {
  // The parts ahead of the output lock take 4 + 32 + 4 + 8 + 32 = 80 bytes; the rest is room for
  // the lock, whose size depends on its form.
  Writer w(4 + 32 + 4 + 8 + 32 + 1 + 210);
  w.write_array(magic);
  w.write_hash(txid);
  w.write_u32(input_index);
  w.write_u64(spent.amount);
  w.write_hash(spent.lock);
  encode_output_lock(spent.output_lock, w);
  return tagged_hash(tags::SIGHASH, w.bytes());
}

}  // namespace qnmk

// Spend conditions, lock hashes and transactions: records, encodings, ids
// and the signature digest of one input.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/consensus/amount.hpp"
#include "qnmk/consensus/hash.hpp"

namespace qnmk {

using PublicKey33 = std::array<std::uint8_t, 33>;  // compressed secp256k1 public key
using BlsPublicKey = std::array<std::uint8_t, 48>;
using BlsSignature = std::array<std::uint8_t, 96>;
using CompactSignature = std::array<std::uint8_t, 64>;
using LockHash = Hash32;

// m-of-n keys. Built by key_set_condition: 1 <= m <= n <= 15, keys sorted
// ascending and distinct, each a valid public key.
struct SpendCondition {
  std::vector<PublicKey33> keys;
  std::uint8_t threshold = 1;
  bool operator==(const SpendCondition&) const = default;
};

struct OutPoint {
  Hash32 txid{};
  std::uint32_t vout = 0;
  auto operator<=>(const OutPoint&) const = default;
};

struct WitnessSignature {
  std::uint8_t key_index = 0;
  CompactSignature signature{};
  bool operator==(const WitnessSignature&) const = default;
};

// The kind of an input's witness; only version-3 transactions encode it.
namespace witness {
struct Plain {
  bool operator==(const Plain&) const = default;
};
struct PolicyBranch {
  std::uint8_t branch_byte = 0;
  std::uint32_t branch_word = 0;
  std::vector<Hash32> branch_hashes;
  bool operator==(const PolicyBranch&) const = default;
};
struct Program {
  std::uint8_t kind = 0;
  Bytes program;
  std::vector<Bytes> items;
  bool operator==(const Program&) const = default;
};
}  // namespace witness
using Witness = std::variant<witness::Plain, witness::PolicyBranch, witness::Program>;

struct TxInput {
  OutPoint prevout;
  SpendCondition condition;
  std::vector<WitnessSignature> signatures;
  Witness witness = witness::Plain{};
  bool operator==(const TxInput&) const = default;
};

// The kind and payload of an output.
namespace output_lock {
struct Plain {
  bool operator==(const Plain&) const = default;
};
struct Staked {
  PublicKey33 voting_key{};
  LockHash owner_lock{};
  BlsPublicKey finality_key{};
  BlsSignature deposit_signature{};
  bool operator==(const Staked&) const = default;
};
struct Unlocking {
  bool operator==(const Unlocking&) const = default;
};
// At most 80 bytes, held in a fixed array; `make` refuses more.
class Data {
 public:
  static constexpr std::size_t kMax = 80;
  static std::optional<Data> make(ByteView bytes);
  ByteView bytes() const noexcept { return {buf_.data(), len_}; }
  bool operator==(const Data& o) const noexcept;

 private:
  std::array<std::uint8_t, kMax> buf_{};
  std::uint8_t len_ = 0;
};
// A kind byte of its own and at most 64 bytes of program.
class Program {
 public:
  static constexpr std::size_t kMax = 64;
  static std::optional<Program> make(std::uint8_t kind, ByteView program);
  std::uint8_t kind() const noexcept { return kind_; }
  ByteView program() const noexcept { return {buf_.data(), len_}; }
  bool operator==(const Program& o) const noexcept;

 private:
  std::uint8_t kind_ = 0;
  std::array<std::uint8_t, kMax> buf_{};
  std::uint8_t len_ = 0;
};
}  // namespace output_lock
using OutputLock =
    std::variant<output_lock::Plain, output_lock::Staked, output_lock::Unlocking, output_lock::Data, output_lock::Program>;

struct TxOutput {
  Amount amount = 0;
  LockHash lock{};
  OutputLock output_lock = output_lock::Plain{};
  bool operator==(const TxOutput&) const = default;
};

struct TxExtension {
  std::uint32_t kind = 0;
  Bytes data;
  bool operator==(const TxExtension&) const = default;
};

struct Transaction {
  std::uint32_t version = 2;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  std::uint32_t lock_time = 0;
  std::vector<TxExtension> extensions;  // encoded only in version 3
  bool operator==(const Transaction&) const = default;
};

// The errors of the chain's service-node record rules (texts only here).
enum class SnRecordError : std::uint8_t {
  Undecodable, InCoinbase, TooEarly, BadExpiry, BadSequence, BadRecordSignature, AlreadyRegistered,
  NotRegistered, SelfStakeTooLow, NotAStake, SelfDelegation, OverConcentration, DelegationOverflow,
};

// The errors of the chain's transaction rules, in tag order. Only
// BadCondition is ever produced by this tool.
struct TxError {
  enum class Kind : std::uint8_t {
    UnsupportedTxVersion, TxTooLarge, TooManyInputsOrOutputs, NoOutputs, ZeroAmount, OutputOverflow,
    DuplicateInput, BadCondition, BadSignatureList, MissingCoin, ImmatureReward, ConditionMismatch,
    BadPublicKey, BadInputSignature, InputOverflow, OutputsExceedInputs, LockedUntilLater, MisplacedCoinbase,
    StakeTooSmall, BadVotingKey, BadFinalityKey, BadDepositSignature, MixedFinalityKeys, StillUnlocking,
    StakeMustUnlock, UnlockingWithoutUnstake, UnstakeFeeTooHigh, BadExtensions, BadSnRecord, BadDataOutput,
    SpendsDataOutput, BadWitness, PolicyNotMature, UnstakeMustKeepLock, MalformedHashLock, WrongHashSecret,
  };
  Kind kind;
  std::uint64_t value = 0;  // UnsupportedTxVersion: the version; "input {}" variants: the input index
  SnRecordError sn_record = SnRecordError::Undecodable;  // BadSnRecord

  bool operator==(const TxError&) const = default;
};

std::string display_tx_error(const TxError& e);
std::string display_sn_record_error(SnRecordError e);
inline Error to_error(const TxError& e) { return Error::message(display_tx_error(e)); }

SpendCondition single_key_condition(const PublicKey33& key);
// Sorts the keys, then checks 1 <= m <= n <= 15, distinctness and that each
// parses as a public key; any failure is BadCondition.
std::expected<SpendCondition, TxError> key_set_condition(std::uint8_t threshold, std::vector<PublicKey33> keys);
// tagged_hash("QNMK/lock/v0", threshold u8, key count u32, keys).
LockHash lock_hash(const SpendCondition& condition);

void encode_output_lock(const OutputLock& lock, Writer& w);
void encode_tx_without_witness(const Transaction& tx, Writer& w);
void encode_tx_full(const Transaction& tx, Writer& w);
Hash32 txid(const Transaction& tx);
Hash32 wtxid(const Transaction& tx);
// tagged_hash("QNMK/sighash/v1", magic, txid, index u32, spent output).
Hash32 sighash(const std::array<std::uint8_t, 4>& magic, const Hash32& txid, std::uint32_t input_index,
               const TxOutput& spent);

}  // namespace qnmk

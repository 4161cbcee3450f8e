// The finality state and its root: the scalar fields, then one chunked-list
// root per set. This tool hashes only the empty genesis state, so the sets
// are plain standard containers, iterated in their own order. Fields are
// named by position: only their widths and order matter here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/chunks.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

// A u64, 32 bytes and a u32: the form of scalar fields 4-6, 7-9 and 11-13.
struct FfgCheckpoint {
  std::uint64_t word = 0;
  Hash32 hash{};
  std::uint32_t index = 0;
  bool operator==(const FfgCheckpoint&) const = default;
};

// 188 bytes encoded with field 3 absent, 196 with it present.
struct FfgStateFields {
  std::uint8_t field1 = 0;
  std::uint8_t field2 = 0;
  std::optional<std::uint64_t> field3;
  FfgCheckpoint fields4_6;
  FfgCheckpoint fields7_9;
  std::uint8_t field10 = 0;
  FfgCheckpoint fields11_13;
  std::array<std::uint64_t, 5> fields14_18{};
  std::array<std::uint32_t, 3> fields19_21{};
  bool operator==(const FfgStateFields&) const = default;
};

// 59 bytes: 48 bytes, u64, u8, u8, u8.
struct FfgValidator {
  BlsPublicKey key{};
  std::uint64_t word = 0;
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::uint8_t byte3 = 0;
  bool operator==(const FfgValidator&) const = default;
};

// A stakes value: 48 bytes, u64, u8, u32, u32, 32 bytes, u64, u64, u64.
struct FfgStake {
  BlsPublicKey key{};
  std::uint64_t word1 = 0;
  std::uint8_t byte = 0;
  std::uint32_t index1 = 0;
  std::uint32_t index2 = 0;
  Hash32 hash{};
  std::uint64_t word2 = 0;
  std::uint64_t word3 = 0;
  std::uint64_t word4 = 0;
  bool operator==(const FfgStake&) const = default;
};

// An unbonding value: 48 bytes, 32 bytes, u64, u64.
struct FfgUnbonding {
  BlsPublicKey key{};
  Hash32 hash{};
  std::uint64_t word1 = 0;
  std::uint64_t word2 = 0;
  bool operator==(const FfgUnbonding&) const = default;
};

// Map keys of 32 bytes and a u32 are OutPoints, ordered by their bytes, then
// the u32.
struct FfgState {
  FfgStateFields fields;
  std::vector<FfgValidator> validators;
  std::map<OutPoint, FfgStake> stakes;
  std::map<OutPoint, FfgUnbonding> unbonding;
  std::map<BlsPublicKey, std::uint32_t> proven;
  std::set<BlsPublicKey> banned;
};

struct FfgSetRoots {
  ChunkedList validators;
  ChunkedList stakes;
  ChunkedList unbonding;
  ChunkedList proven;
  ChunkedList banned;
};

inline constexpr std::size_t FFG_VALIDATOR_ITEM_SIZE = 59;
inline constexpr std::size_t FFG_STAKE_ITEM_SIZE = 157;
inline constexpr std::size_t FFG_UNBONDING_ITEM_SIZE = 132;
inline constexpr std::size_t FFG_PROVEN_ITEM_SIZE = 52;

void encode_ffg_state_fields(const FfgStateFields& fields, Writer& w);
void encode_validator_entry(const FfgValidator& validator, Writer& w);
void encode_stake_entry(const OutPoint& key, const FfgStake& stake, Writer& w);
Bytes encode_unbonding_entry(const OutPoint& key, const FfgUnbonding& unbonding);

ChunkedList validators_chunks(const std::vector<FfgValidator>& validators, const ChunkTags& tags);
ChunkedList stakes_chunks(const std::map<OutPoint, FfgStake>& stakes, const ChunkTags& tags);
ChunkedList unbonding_chunks(const std::map<OutPoint, FfgUnbonding>& unbonding, const ChunkTags& tags);
ChunkedList proven_chunks(const std::map<BlsPublicKey, std::uint32_t>& proven, const ChunkTags& tags);
ChunkedList banned_chunks(const std::set<BlsPublicKey>& banned, const ChunkTags& tags);

// The five lists in the order validators, stakes, unbonding, proven, banned.
FfgSetRoots ffg_set_roots(const FfgState& state);
// tagged_hash("QNMK/ffg-state/v1", scalar encoding, the five list roots).
Hash32 ffg_state_hash(const FfgStateFields& fields, const FfgSetRoots& roots);
Hash32 ffg_state_root(const FfgState& state);

}  // namespace qnmk

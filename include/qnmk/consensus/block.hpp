// Blocks: the header, the seal, the block's lists, their encodings and
// hashes, the stake change sets, the commitment root, and the merkle tree
// that the commitment root is built with.
//
// The only block this tool builds is a genesis block, but every encoding is
// complete: each one changes the commitments or the block id as soon as a
// block carries that data. Fields whose role this tool never uses are named
// by their position in the encoding.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

// ---- Merkle tree -----------------------------------------------------------

// tagged_hash("QNMK/merkle/leaf", v) for each value.
std::vector<Hash32> merkle_leaves(std::span<const Hash32> values);
// One level up: pairs from the left hashed under "QNMK/merkle/node"; a last
// node without a partner is carried up unchanged.
std::vector<Hash32> merkle_level(std::span<const Hash32> nodes);
// No values: 32 zero bytes, with no hashing. Otherwise the leaves, levelled
// up until one node remains.
Hash32 merkle_root(std::span<const Hash32> values);

// ---- Records ---------------------------------------------------------------

// Always 217 bytes on the wire, fields written one by one (no padding).
struct BlockHeader {
  std::uint32_t version = 0;
  Hash32 first_hash{};  // the block filter's key is derived from it
  Hash32 commitment_root{};
  Hash32 filter_header{};
  Hash32 stake_root{};
  Hash32 fifth_hash{};
  std::uint64_t time = 0;  // Unix seconds
  std::uint32_t bits = 0;  // compact proof-of-work target
  std::uint8_t header_byte = 0;
  std::uint64_t nonce = 0;
  Hash32 sixth_hash{};
  bool operator==(const BlockHeader&) const = default;
};

inline constexpr std::size_t BLOCK_HEADER_SIZE = 217;

namespace seal {
struct None {
  bool operator==(const None&) const = default;
};
struct ParentHeader {
  Bytes field1;
  Hash32 field2{};
  std::vector<Hash32> field3;
  std::uint32_t field4 = 0;
  std::vector<Hash32> field5;
  std::uint32_t field6 = 0;
  std::array<std::uint8_t, 80> field7{};  // raw, no length
  bool operator==(const ParentHeader&) const = default;
};
struct ParentBlob {
  Bytes field1;
  Bytes field2;
  std::uint64_t field3 = 0;
  std::vector<Hash32> field4;
  std::uint32_t field5 = 0;
  std::uint32_t field6 = 0;
  std::vector<Hash32> field7;
  bool operator==(const ParentBlob&) const = default;
};
}  // namespace seal
// Tag byte 0, 1, 2 in this order.
using Seal = std::variant<seal::None, seal::ParentHeader, seal::ParentBlob>;

struct BlockExtension {
  std::uint32_t kind = 0;
  Bytes data;
  bool operator==(const BlockExtension&) const = default;
};

// Always 137 bytes on the wire.
struct Vote {
  Hash32 field1{};
  std::uint32_t field2 = 0;
  Hash32 field3{};
  std::uint8_t field4 = 0;
  std::uint32_t field5 = 0;
  CompactSignature field6{};
  bool operator==(const Vote&) const = default;
};

// The five fields that attestations and evidence groups share: u64, u64,
// 32 bytes, u64, 32 bytes.
struct FfgVoteFields {
  std::uint64_t word1 = 0;
  std::uint64_t word2 = 0;
  Hash32 hash1{};
  std::uint64_t word3 = 0;
  Hash32 hash2{};
  bool operator==(const FfgVoteFields&) const = default;
};

// 192 bytes plus the length of `field7`.
struct Attestation {
  std::uint32_t field1 = 0;
  FfgVoteFields vote;  // fields 2 to 6
  Bytes field7;
  BlsSignature field8{};
  bool operator==(const Attestation&) const = default;
};

struct EvidenceGroup {
  std::vector<BlsPublicKey> keys;  // field 1: a count, then 48 bytes each
  FfgVoteFields vote;              // fields 2 to 6
  BlsSignature signature{};        // field 7
  bool operator==(const EvidenceGroup&) const = default;
};

struct Evidence {
  EvidenceGroup first;   // fields 1 to 7
  EvidenceGroup second;  // fields 8 to 14
  std::vector<std::pair<BlsPublicKey, BlsSignature>> pairs;  // field 15
  bool operator==(const Evidence&) const = default;
};

struct Block {
  BlockHeader header;
  Seal seal = seal::None{};
  std::vector<Transaction> transactions;
  std::vector<Vote> votes;
  std::vector<BlockExtension> extensions;
  std::vector<Attestation> attestations;
  std::vector<Evidence> evidence;
  bool operator==(const Block&) const = default;
};

struct StakeChangeSets {
  std::vector<OutPoint> unlocking_inputs;  // sorted
  std::vector<OutPoint> staked_outputs;    // (txid, output index), sorted
  std::vector<Hash32> extension_txids;     // block order
  bool operator==(const StakeChangeSets&) const = default;
};

// ---- Encodings and hashes --------------------------------------------------

void encode_block_header(const BlockHeader& header, Writer& w);
// sha256d of the 217-byte encoding.
Hash32 block_header_hash(const BlockHeader& header);

void encode_seal(const Seal& seal, Writer& w);
void encode_seal_parent_header(const seal::ParentHeader& fields, Writer& w);
void encode_seal_parent_blob(const seal::ParentBlob& fields, Writer& w);
// Plain SHA-256 of the seal's encoding.
Hash32 seal_hash(const Seal& seal);

void encode_vote(const Vote& vote, Writer& w);
void encode_attestation(const Attestation& attestation, Writer& w);
void encode_evidence(const Evidence& evidence, Writer& w);

// Each: tagged_hash(list tag, count u32, each element's encoding).
Hash32 votes_hash(std::span<const Vote> votes);
Hash32 block_ext_hash(std::span<const BlockExtension> extensions);
Hash32 attestations_hash(std::span<const Attestation> attestations);
Hash32 evidence_hash(std::span<const Evidence> evidence);

// The coins a block moves into and out of stakes, and the transactions that
// carry service-node or delegation extensions (kinds 2 and 3).
StakeChangeSets stake_change_sets(const Block& block);
Hash32 stake_change_hash(const StakeChangeSets& sets);

// Every wtxid in block order, the stake change hash, the extension list hash
// (only when there is an extension), then the attestation, evidence and
// vote list hashes.
std::vector<Hash32> block_commitments(const Block& block, const StakeChangeSets& sets);
// merkle_root of block_commitments.
Hash32 commitment_root(const Block& block);

}  // namespace qnmk

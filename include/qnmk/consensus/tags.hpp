// Every tag of tagged_hash in one place, each used by name.
#pragma once

#include <string_view>

namespace qnmk::tags {

// Spend conditions and transactions.
inline constexpr std::string_view LOCK = "QNMK/lock/v0";
// The view's length leaves out the literal's terminating zero, so this tag is exactly 12 bytes;
// changing any one of them changes every id hashed under it.
inline constexpr std::string_view TXID = "QNMK/txid/v1";
inline constexpr std::string_view WTXID = "QNMK/wtxid/v1";
// The digest under this tag takes in the network magic, the txid, the input index and the spent
// output, so a signature made for input 0 does not fit input 1 or another network.
inline constexpr std::string_view SIGHASH = "QNMK/sighash/v1";

// Service-node records.
inline constexpr std::string_view SN_RECORD = "QNMK/sn-record/v1";

// Merkle trees.
inline constexpr std::string_view MERKLE_LEAF = "QNMK/merkle/leaf";
// Kept different from the leaf tag so that the hash of two joined children cannot also pass as the
// hash of a leaf with the same bytes.
inline constexpr std::string_view MERKLE_NODE = "QNMK/merkle/node";

// Service-node registry.
inline constexpr std::string_view SN_REGISTRY = "QNMK/sn-registry/v2";
// Differs from the next tag by a single letter, and both are plain string views, so the compiler
// does not catch a swap.
inline constexpr std::string_view SN_NODE = "QNMK/sn-node/v1";
inline constexpr std::string_view SN_NODES = "QNMK/sn-nodes/v1";
inline constexpr std::string_view SN_NODES_CHUNK = "QNMK/sn-nodes-chunk/v1";
inline constexpr std::string_view SN_PENDING = "QNMK/sn-pending/v2";
// A chunk tag carries its own version: this one is at v1 while the SN_PENDING tag is at v2.
inline constexpr std::string_view SN_PENDING_CHUNK = "QNMK/sn-pending-chunk/v1";
inline constexpr std::string_view SN_TOMBS = "QNMK/sn-tombs/v2";
inline constexpr std::string_view SN_TOMBS_CHUNK = "QNMK/sn-tombs-chunk/v1";

// Block lists and commitments.
inline constexpr std::string_view VOTES = "QNMK/votes/v1";
inline constexpr std::string_view BLOCK_EXT = "QNMK/block-ext/v1";
inline constexpr std::string_view STAKE_CHANGE = "QNMK/stake-change/v2";
// The hyphen after "ffg" keeps this apart from tags built on FFG_PREFIX, which have "/" as their
// ninth character, whatever message name follows.
inline constexpr std::string_view FFG_ATTESTATIONS = "QNMK/ffg-attestations/v1";
inline constexpr std::string_view FFG_EVIDENCE = "QNMK/ffg-evidence/v1";

// Block filter.
inline constexpr std::string_view FILTER = "QNMK/filter/v1";
inline constexpr std::string_view FILTER_KEY = "QNMK/filter-key/v1";
inline constexpr std::string_view FILTER_HEADER = "QNMK/filter-header/v1";

// Finality state.
inline constexpr std::string_view FFG_STATE = "QNMK/ffg-state/v1";
inline constexpr std::string_view FFG_VALIDATORS = "QNMK/ffg-validators/v2";
inline constexpr std::string_view FFG_VALIDATORS_CHUNK = "QNMK/ffg-validators-chunk/v1";
inline constexpr std::string_view FFG_STAKES = "QNMK/ffg-stakes/v2";
inline constexpr std::string_view FFG_STAKES_CHUNK = "QNMK/ffg-stakes-chunk/v1";
inline constexpr std::string_view FFG_UNBONDING = "QNMK/ffg-unbonding/v2";
inline constexpr std::string_view FFG_UNBONDING_CHUNK = "QNMK/ffg-unbonding-chunk/v1";
inline constexpr std::string_view FFG_PROVEN = "QNMK/ffg-proven/v2";
inline constexpr std::string_view FFG_PROVEN_CHUNK = "QNMK/ffg-proven-chunk/v1";
inline constexpr std::string_view FFG_BANNED = "QNMK/ffg-banned/v2";
inline constexpr std::string_view FFG_BANNED_CHUNK = "QNMK/ffg-banned-chunk/v1";

// Finality digests: this prefix and the message's name, no version.
inline constexpr std::string_view FFG_PREFIX = "QNMK/ffg/";

// Genesis block and stake root.
inline constexpr std::string_view BLOCK_ID = "QNMK/block-id/v1";
inline constexpr std::string_view STAKE_ROOT = "QNMK/stake-root/v3";
// One letter away from STAKE_ROOT in name and value, but at v2 where that is at v3.
inline constexpr std::string_view STAKE_REST = "QNMK/stake-rest/v2";
inline constexpr std::string_view STAKE_REST_CHUNK = "QNMK/stake-rest-chunk/v1";

}  // namespace qnmk::tags

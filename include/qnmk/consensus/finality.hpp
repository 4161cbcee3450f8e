// Finality digests, bound to a message name, a network and its genesis
// block, and the two BLS operations that stake deposits need: signing a
// 32-byte digest and deriving a public key (minimal-public-key scheme on
// BLS12-381, proof-of-possession ciphersuite). Nothing here verifies.
#pragma once

#include <blst.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

// The ciphersuite tag of every signature, without a terminator.
inline constexpr std::string_view BLS_POP_DST = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";
static_assert(BLS_POP_DST.size() == 43);

// The message name of a stake deposit.
inline constexpr std::string_view DEPOSIT_MESSAGE = "deposit";

inline constexpr std::size_t DEPOSIT_PAYLOAD_SIZE = 120;
using DepositPayload = std::array<std::uint8_t, DEPOSIT_PAYLOAD_SIZE>;

// tagged_hash("QNMK/ffg/" + name, magic, genesis id, domain u32, payload).
Hash32 ffg_digest(std::string_view name, const std::array<std::uint8_t, 4>& magic, const Hash32& genesis_id,
                  std::uint32_t domain, ByteView payload);
// ffg_digest under the network's magic, genesis block id (genesis_id) and
// finality domain.
Hash32 network_ffg_digest(const NetworkParams& params, std::string_view name, ByteView payload);
// The finality key, the two values in argument order, the amount u64.
DepositPayload deposit_payload(const BlsPublicKey& finality_key, const Hash32& first, const Hash32& second,
                               std::uint64_t amount);

// Hash-to-G2 of the message under BLS_POP_DST, times the secret: 96 bytes.
BlsSignature bls_sign(const blst_scalar& secret, std::span<const std::uint8_t, 32> message);
// The G1 generator times the secret: 48 bytes.
BlsPublicKey bls_public_key(const blst_scalar& secret);

}  // namespace qnmk

/*
 * Makes the digests for finality messages, and BLS public keys and signatures. ffg_digest ties a
 * payload to a message name, a network's magic, its genesis block and a domain, so a digest made
 * for one of these doesn't serve for another.
 */
#include "qnmk/consensus/finality.hpp"

#include <blst_aux.h>

#include <algorithm>
#include <string>

#include "qnmk/consensus/genesis.hpp"
#include "qnmk/consensus/tags.hpp"

namespace qnmk {

Hash32 ffg_digest(std::string_view name, const std::array<std::uint8_t, 4>& magic, const Hash32& genesis_id,
                  std::uint32_t domain, ByteView payload) {
  std::string tag;
  tag.reserve(tags::FFG_PREFIX.size() + name.size());
  tag.append(tags::FFG_PREFIX).append(name);
  // 40 is the magic's 4 bytes, the genesis id's 32 and the domain's 4.
  Writer w(40 + payload.size());
  w.write_array(magic);
  w.write_hash(genesis_id);
  w.write_u32(domain);
  w.write_array(payload);
  return tagged_hash(tag, w.bytes());
}

Hash32 network_ffg_digest(const NetworkParams& params, std::string_view name, ByteView payload) {
  return ffg_digest(name, params.magic, genesis_id(params), params.finality_domain, payload);
}

DepositPayload deposit_payload(const BlsPublicKey& finality_key, const Hash32& first, const Hash32& second,
                               std::uint64_t amount) {
  Writer w(DEPOSIT_PAYLOAD_SIZE);
  w.write_array(finality_key);
  w.write_hash(first);
  w.write_hash(second);
  w.write_u64(amount);
  DepositPayload out{};
  // The copy runs to the end of what was written, so the four writes must add up to exactly
  // DEPOSIT_PAYLOAD_SIZE.
  std::copy(w.bytes().begin(), w.bytes().end(), out.begin());
  return out;
}

BlsSignature bls_sign(const blst_scalar& secret, std::span<const std::uint8_t, 32> message) {
  blst_p2 hash;
  // Signatures are points in G2 and public keys points in G1. The closing null and 0 mean no
  // augmentation.
  blst_hash_to_g2(&hash, message.data(), message.size(), reinterpret_cast<const byte*>(BLS_POP_DST.data()),
                  BLS_POP_DST.size(), nullptr, 0);
  blst_p2_affine sig;
  // The null skips blst's uncompressed output; only the affine point is needed for compressing.
  blst_sign_pk2_in_g1(nullptr, &sig, &hash, &secret);
  BlsSignature out{};
  blst_p2_affine_compress(out.data(), &sig);
  return out;
}

BlsPublicKey bls_public_key(const blst_scalar& secret) {
  blst_p1_affine pk;
  blst_sk_to_pk2_in_g1(nullptr, &pk, &secret);
  BlsPublicKey out{};
  blst_p1_affine_compress(out.data(), &pk);
  return out;
}

}  // namespace qnmk

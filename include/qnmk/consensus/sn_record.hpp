// Service-node records: the signed statement by which a service node
// registers, updates its terms or retires; its encodings, decoder and the
// digest its node key signs.
#pragma once

#include <array>
#include <cstdint>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

enum class SnRecordAction : std::uint8_t { Register = 0, Update = 1, Retire = 2 };

// The longest name the decoder accepts.
inline constexpr std::size_t SN_RECORD_NAME_MAX = 64;
// Body bytes before the name: action, key, seq, expiry, reward lock,
// commission, services and the name's length.
inline constexpr std::size_t SN_RECORD_BODY_FIXED = 84;

struct SnRecord {
  SnRecordAction action = SnRecordAction::Register;
  PublicKey33 node_key{};
  std::uint32_t seq = 0;
  std::uint32_t expiry_height = 0;
  LockHash reward_lock{};
  std::uint16_t commission = 0;  // hundredths of a percent
  std::uint32_t services = 0;    // passed through, no meaning here
  Bytes name;                    // at most 64 bytes; only the decoder holds it to that
  CompactSignature signature{};  // r then s; zero until signed

  bool operator==(const SnRecord&) const = default;
};

// Every field but the signature (84 + name length bytes).
void encode_sn_record_body(const SnRecord& record, Writer& w);
// The wire form: the body, then the 64 signature bytes.
void encode_sn_record(const SnRecord& record, Writer& w);
// One record in wire form; the first codec failure is returned unchanged.
CodecResult<SnRecord> decode_sn_record(Reader& r);

// tagged_hash("QNMK/sn-record/v1", magic, anchor txid, anchor index u32, body).
Hash32 sn_record_digest(const std::array<std::uint8_t, 4>& magic, const OutPoint& anchor, const SnRecord& record);

}  // namespace qnmk

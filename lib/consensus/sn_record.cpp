/*
 * Encodes and decodes service-node records and makes the digest of a record. The body is written
 * by one function, which both the full encoding and the digest use, so the two can't drift apart.
 * The decoder must read the fields in the order in which the encoders write them.
 */
#include "qnmk/consensus/sn_record.hpp"

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

namespace {

// Holds the longest preimage (magic, anchor, and the body of a record with
// the longest name: 188 bytes) without growing.
constexpr std::size_t kDigestPreimageReserve = 200;
static_assert(4 + 32 + 4 + SN_RECORD_BODY_FIXED + SN_RECORD_NAME_MAX <= kDigestPreimageReserve);

}  // namespace

// Leaves the signature out, so that the digest can be computed before a signature exists. The
// fields ahead of the name take 80 bytes; the name is the one part that varies in length.
void encode_sn_record_body(const SnRecord& record, Writer& w) {
  w.write_u8(static_cast<std::uint8_t>(record.action));
  w.write_array(record.node_key);
  w.write_u32(record.seq);
  w.write_u32(record.expiry_height);
  w.write_hash(record.reward_lock);
  w.write_u16(record.commission);
  w.write_u32(record.services);
  w.write_bytes(record.name);
}

void encode_sn_record(const SnRecord& record, Writer& w) {
  encode_sn_record_body(record, w);
  w.write_array(record.signature);
}

// Stops at the first field that fails and passes on its error, so no partial record gets out.
// Beyond the reads themselves, only the action is checked here. Bytes after the signature stay in
// the reader, for the caller to accept or refuse.
CodecResult<SnRecord> decode_sn_record(Reader& r) {
  SnRecord record;
  auto action = r.read_u8();
  if (!action) return std::unexpected(action.error());
  // Checked before the cast, so that no unknown number becomes an enum value. The test takes
  // Retire for the highest action; one added after it would be refused until this line changes.
  if (*action > static_cast<std::uint8_t>(SnRecordAction::Retire)) {
    return std::unexpected(CodecError::invalid_value("unknown node record action"));
  }
  record.action = static_cast<SnRecordAction>(*action);

  auto node_key = r.read_array<33>();
  if (!node_key) return std::unexpected(node_key.error());
  record.node_key = *node_key;
  auto seq = r.read_u32();
  if (!seq) return std::unexpected(seq.error());
  record.seq = *seq;
  auto expiry = r.read_u32();
  if (!expiry) return std::unexpected(expiry.error());
  record.expiry_height = *expiry;
  auto reward_lock = r.read_array<32>();
  if (!reward_lock) return std::unexpected(reward_lock.error());
  record.reward_lock = *reward_lock;
  auto commission = r.read_u16();
  if (!commission) return std::unexpected(commission.error());
  record.commission = *commission;
  auto services = r.read_u32();
  if (!services) return std::unexpected(services.error());
  record.services = *services;
  auto name = r.read_bytes(SN_RECORD_NAME_MAX);
  if (!name) return std::unexpected(name.error());
  record.name = std::move(*name);
  auto signature = r.read_array<64>();
  if (!signature) return std::unexpected(signature.error());
  record.signature = *signature;
  return record;
}

// Covers the network magic and the anchor outpoint ahead of the body, so the same record gives
// another digest on another network or for another anchor.
Hash32 sn_record_digest(const std::array<std::uint8_t, 4>& magic, const OutPoint& anchor, const SnRecord& record) {
  Writer w(kDigestPreimageReserve);
  w.write_array(magic);
  w.write_hash(anchor.txid);
  w.write_u32(anchor.vout);
  encode_sn_record_body(record, w);
  return tagged_hash(tags::SN_RECORD, w.bytes());
}

}  // namespace qnmk

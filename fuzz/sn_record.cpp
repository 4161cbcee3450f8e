// Service-node records in wire form: decode_all against a model of the
// layout (which failure, where), and the round trips both ways.
#include "fuzz_check.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/sn_record.hpp"

using namespace qnmk;

namespace {

// The expected outcome of decode_all for the input.
std::optional<CodecError> model(ByteView b) {
  if (b.empty()) return CodecError::unexpected_end();
  if (b[0] > 2) return CodecError::invalid_value("unknown node record action");
  // The name's length follows the services word, at 80.
  if (b.size() < SN_RECORD_BODY_FIXED) return CodecError::unexpected_end();
  const std::uint64_t len = fuzz::le32_at(b, SN_RECORD_BODY_FIXED - 4);
  if (len > SN_RECORD_NAME_MAX) return CodecError::length_over_max(len, SN_RECORD_NAME_MAX);
  if (b.size() < SN_RECORD_BODY_FIXED + len + 64) return CodecError::unexpected_end();
  if (b.size() > SN_RECORD_BODY_FIXED + len + 64) return CodecError::trailing_bytes();
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input = fuzz::bytes_of(data, size);
  const auto record = decode_all(input, decode_sn_record);
  const auto expected = model(input);
  if (expected) {
    FUZZ_CHECK(!record);
    // The InvalidValue text is compared by its content, not its address.
    FUZZ_CHECK(record.error().kind == expected->kind && record.error().len == expected->len &&
               record.error().max == expected->max);
    FUZZ_CHECK(display_codec_error(record.error()) == display_codec_error(*expected));
    return 0;
  }
  FUZZ_CHECK(record);
  FUZZ_CHECK(record->name.size() <= SN_RECORD_NAME_MAX);

  // The format is canonical: encoding the record gives the input back, and
  // the body is the wire form without its signature.
  const Bytes wire = encode_to_vec(*record, encode_sn_record);
  FUZZ_CHECK(wire.size() == input.size() && std::equal(wire.begin(), wire.end(), input.begin()));
  const Bytes body = encode_to_vec(*record, encode_sn_record_body);
  FUZZ_CHECK(body.size() == SN_RECORD_BODY_FIXED + record->name.size());
  FUZZ_CHECK(std::equal(body.begin(), body.end(), wire.begin()));
  const auto again = decode_all(wire, decode_sn_record);
  FUZZ_CHECK(again && *again == *record);

  // The digest leaves the signature out.
  const OutPoint anchor{record->reward_lock, record->seq};
  const auto& magic = network_params(Network::Regtest).magic;
  SnRecord unsigned_record = *record;
  unsigned_record.signature = {};
  FUZZ_CHECK(sn_record_digest(magic, anchor, *record) == sn_record_digest(magic, anchor, unsigned_record));
  return 0;
}

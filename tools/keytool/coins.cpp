#include "coins.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk::keytool {

namespace {

constexpr std::string_view kNotJson = "the coins file isn't JSON";
constexpr std::string_view kNotList = "the coins file isn't a list (save `qnmk-cli listunspent <address>`)";

// One member of interest of an element, as far as the rules need it.
struct Member {
  enum class Kind { Absent, String, True, Unsigned, Other } kind = Kind::Absent;
  std::string text;          // String
  std::uint64_t number = 0;  // Unsigned
};

// Streams the coins file through nlohmann's SAX interface, so that a large
// file costs memory for its coins only, never for a whole document tree.
// Element errors are remembered, not raised: a file that isn't JSON further
// on must still be reported as such.
class CoinsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(Member::Kind::Other); }
  bool boolean(bool v) override { return scalar(v ? Member::Kind::True : Member::Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Member::Kind::Other); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 2 && current_) {
      current_->kind = Member::Kind::Unsigned;
      current_->number = v;
      current_ = nullptr;
      return true;
    }
    return scalar(Member::Kind::Other);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Member::Kind::Other); }
  bool string(string_t& v) override {
    if (depth_ == 2 && current_) {
      current_->kind = Member::Kind::String;
      current_->text = std::move(v);
      current_ = nullptr;
      return true;
    }
    return scalar(Member::Kind::Other);
  }
  bool binary(binary_t&) override { return scalar(Member::Kind::Other); }

  bool start_object(std::size_t) override {
    open_container();
    if (depth_ == 2) element_ = Element{};
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != 2) return true;
    current_ = member_for(k);
    // A later duplicate key replaces an earlier one.
    if (current_) *current_ = Member{};
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) finish_element();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) top_is_array_ = true;
    open_container();
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  Result<std::vector<Coin>> result(bool parsed) {
    if (!parsed) return fail(Error::context(std::string(kNotJson), Error::message(reader_text(error_))));
    if (!top_is_array_) return fail_message(std::string(kNotList));
    if (element_error_) return fail_message(*element_error_);
    return std::move(coins_);
  }

 private:
  struct Element {
    Member kind, spendable, txid, vout, amount_units;
  };

  // nlohmann's texts begin with "[json.exception.parse_error.101] ".
  static std::string reader_text(const std::string& what) {
    auto pos = what.find("] ");
    return pos == std::string::npos ? what : what.substr(pos + 2);
  }

  void open_container() {
    // A container as a member value is neither a string, true nor a number.
    if (depth_ == 2 && current_) {
      current_->kind = Member::Kind::Other;
      current_ = nullptr;
    }
    ++depth_;
  }

  bool scalar(Member::Kind kind) {
    if (depth_ == 2 && current_) {
      current_->kind = kind;
      current_ = nullptr;
    }
    return true;
  }

  Member* member_for(const std::string& k) {
    if (k == "kind") return &element_.kind;
    if (k == "spendable") return &element_.spendable;
    if (k == "txid") return &element_.txid;
    if (k == "vout") return &element_.vout;
    if (k == "amount_units") return &element_.amount_units;
    return nullptr;
  }

  void finish_element() {
    current_ = nullptr;
    if (element_error_) return;
    const Element& e = element_;
    if (e.kind.kind != Member::Kind::String || e.kind.text != "pay") return;
    if (e.spendable.kind != Member::Kind::True) return;
    std::optional<Hash32> txid;
    if (e.txid.kind == Member::Kind::String) txid = hash32_from_hex(e.txid.text);
    if (!txid) {
      element_error_ = "a coin without a txid";
      return;
    }
    if (e.vout.kind != Member::Kind::Unsigned || e.vout.number > 0xFFFFFFFFu) {
      element_error_ = "a coin without a vout";
      return;
    }
    if (e.amount_units.kind != Member::Kind::Unsigned) {
      element_error_ = "a coin without amount_units";
      return;
    }
    coins_.push_back(Coin{*txid, static_cast<std::uint32_t>(e.vout.number), e.amount_units.number});
  }

  int depth_ = 0;
  bool top_is_array_ = false;
  Element element_;
  Member* current_ = nullptr;
  std::vector<Coin> coins_;
  std::optional<std::string> element_error_;
  std::string error_;
};

}  // namespace

Result<std::vector<Coin>> read_coins_file(std::string_view text) {
  CoinsReader reader;
  // nlohmann skips a UTF-8 byte-order mark; JSON white space does not include it.
  if (text.starts_with("\xef\xbb\xbf")) {
    return fail(Error::context(std::string(kNotJson),
                               Error::message("syntax error at line 1, column 1: a byte-order mark is not JSON")));
  }
  const bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  // A top-level array element that is a plain value sits at depth 1 and is
  // skipped by the rules above; only objects at depth 2 are elements.
  return reader.result(parsed);
}

Result<std::vector<Coin>> load_coins_file(const std::string& path) {
  auto text = read_file_capped(path, COINS_FILE_LIMIT);
  if (!text) return fail(text.error());
  // The text's buffer wipes its whole capacity when it goes, right here.
  return read_coins_file(text->view());
}

void sort_coins_largest_first(std::vector<const Coin*>& coins) {
  std::stable_sort(coins.begin(), coins.end(), [](const Coin* a, const Coin* b) { return a->amount > b->amount; });
}

std::vector<const Coin*> coins_largest_first(std::span<const Coin> coins) {
  std::vector<const Coin*> ordered;
  ordered.reserve(coins.size());
  for (const Coin& c : coins) ordered.push_back(&c);
  sort_coins_largest_first(ordered);
  return ordered;
}

std::uint64_t sum_coin_amounts(std::span<const Coin> coins) {
  std::uint64_t sum = 0;
  for (const Coin& c : coins) sum += c.amount;
  return sum;
}

Owner owner_of(const SecpSecret& secret) {
  Owner owner;
  owner.condition = single_key_condition(public_key_of(secret));
  owner.lock = lock_hash(owner.condition);
  return owner;
}

TxInput unsigned_input_for_coin(const Coin& coin, const SpendCondition& condition) {
  TxInput input;
  input.prevout = OutPoint{coin.txid, coin.vout};
  input.condition = condition;
  input.witness = witness::Plain{};
  return input;
}

TxOutput spent_output_for_coin(const Coin& coin, const LockHash& owner_lock) {
  return TxOutput{coin.amount, owner_lock, output_lock::Plain{}};
}

SignedLength::SignedLength(const Transaction& skeleton, const SpendCondition& condition) {
  base_ = full_length(skeleton);
  Transaction one = skeleton;
  TxInput input = unsigned_input_for_coin(Coin{}, condition);
  // What collect_input_signatures gives: one entry per key up to the threshold.
  input.signatures.assign(condition.threshold, WitnessSignature{});
  one.inputs.push_back(std::move(input));
  per_input_ = full_length(one) - base_;
}

Result<void> add_signed_inputs(Transaction& tx, std::span<const Coin* const> coins, const Owner& owner,
                               const SecpSecret& secret, const NetworkParams& params) {
  const std::size_t first = tx.inputs.size();
  tx.inputs.reserve(first + coins.size());
  for (const Coin* c : coins) tx.inputs.push_back(unsigned_input_for_coin(*c, owner.condition));
  // The paying key's public key and the owner lock are derived once for all inputs.
  const InputSigner signer(owner.condition, std::span<const SecpSecret>(&secret, 1));
  const Hash32 tx_id = txid(tx);
  for (std::size_t k = 0; k < coins.size(); ++k) {
    auto s = signer.sign(tx, first + k, tx_id, spent_output_for_coin(*coins[k], owner.lock), params);
    if (!s) return fail_message("signing input " + std::to_string(first + k) + ": " + display_sign_error(s.error()));
  }
  return {};
}

std::uint64_t full_length(const Transaction& tx) {
  Writer w = Writer::counting();
  encode_tx_full(tx, w);
  return w.size();
}

void print_transaction_hex(const Transaction& tx) {
  static constexpr std::size_t kPieceBytes = 32 * 1024;  // 64 KiB of hex a piece
  static std::array<char, 2 * kPieceBytes> hex;
  const auto print_hex = [](ByteView bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
      const ByteView piece = bytes.subspan(at, std::min(kPieceBytes, bytes.size() - at));
      hex_encode_into(piece, std::span<char>(hex.data(), 2 * piece.size()));
      print_out(std::string_view(hex.data(), 2 * piece.size()));
    }
  };
  // The encoding is printed as it is made: it is never held whole.
  Writer w(print_hex, kPieceBytes);
  encode_tx_full(tx, w);
  w.flush();
  print_out("\n");
}

Result<std::uint64_t> needed_fee(std::uint64_t length, std::uint64_t rate) {
  std::uint64_t fee = 0;
  if (__builtin_mul_overflow(length, rate, &fee)) return fail_message("--fee-rate is too high");
  return fee;
}

}  // namespace qnmk::keytool

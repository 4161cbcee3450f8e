// The coins file reader (a streaming reader) against a model over the
// whole document tree: which elements count, which member ends the read,
// and the coins in file order. Accepted coins written back as a file read
// back the same.
#include <nlohmann/json.hpp>

#include <string>

#include "coins.hpp"
#include "fuzz_check.hpp"
#include "qnmk/consensus/hash.hpp"

using namespace qnmk;
using namespace qnmk::keytool;

namespace {

// The coins, or the message the read must end with.
std::variant<std::vector<Coin>, std::string> model(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf")) return std::string("the coins file isn't JSON");
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::string("the coins file isn't JSON");
  if (!doc.is_array()) return std::string("the coins file isn't a list (save `qnmk-cli listunspent <address>`)");
  std::vector<Coin> coins;
  for (const nlohmann::json& e : doc) {
    if (!e.is_object()) continue;
    const auto kind = e.find("kind");
    const auto spendable = e.find("spendable");
    if (kind == e.end() || !kind->is_string() || kind->get<std::string>() != "pay") continue;
    if (spendable == e.end() || !spendable->is_boolean() || !spendable->get<bool>()) continue;
    const auto txid = e.find("txid");
    std::optional<Hash32> id;
    if (txid != e.end() && txid->is_string()) id = hash32_from_hex(txid->get<std::string>());
    if (!id) return std::string("a coin without a txid");
    const auto vout = e.find("vout");
    if (vout == e.end() || !vout->is_number_unsigned() || vout->get<std::uint64_t>() > 0xFFFFFFFFu) {
      return std::string("a coin without a vout");
    }
    const auto amount = e.find("amount_units");
    if (amount == e.end() || !amount->is_number_unsigned()) return std::string("a coin without amount_units");
    coins.push_back(Coin{*id, static_cast<std::uint32_t>(vout->get<std::uint64_t>()), amount->get<std::uint64_t>()});
  }
  return coins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto coins = read_coins_file(text);
  const auto want = model(text);
  if (const auto* message = std::get_if<std::string>(&want)) {
    FUZZ_CHECK(!coins && coins.error().text() == *message);
    return 0;
  }
  FUZZ_CHECK(coins && *coins == std::get<std::vector<Coin>>(want));

  std::string file = "[";
  for (const Coin& c : *coins) {
    if (file.size() > 1) file += ',';
    file += R"({"kind":"pay","spendable":true,"txid":")" + display_hash32(c.txid) + R"(","vout":)" +
            std::to_string(c.vout) + R"(,"amount_units":)" + std::to_string(c.amount) + "}";
  }
  file += "]";
  const auto again = read_coins_file(file);
  FUZZ_CHECK(again && *again == *coins);

  // Largest first, equal amounts in file order.
  const auto ordered = coins_largest_first(*coins);
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    FUZZ_CHECK(ordered[i - 1]->amount > ordered[i]->amount ||
               (ordered[i - 1]->amount == ordered[i]->amount && ordered[i - 1] < ordered[i]));
  }
  return 0;
}

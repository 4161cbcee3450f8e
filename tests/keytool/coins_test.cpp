/*
 * Feeds hand-built JSON lists to the coins reader and checks which elements become Coin values, in
 * which order, and which message a refused list gives. Content rules are tested through
 * read_coins_file, which takes the text itself; the size limit and the encoding are tested through
 * load_coins_file, which takes a path. Other tests cover what happens to the coins afterwards:
 * ordering them by amount, adding them up, and predicting the length of a transaction that spends
 * them, which is compared with one that is really signed.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "coins.hpp"
#include "file_helpers.hpp"
#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk::keytool {
namespace {

const std::string kTxidA(64, 'a');
const std::string kTxidB = std::string(63, '0') + "1";

// The txid is put in quotes, but vout and amount are pasted in as raw JSON, so a case can pass
// text that no integer argument could carry, such as 4294967296, 1.0, -0 or a quoted "1". The
// extra members come last, so a member repeated there is the later of the two; the tests of
// repeated members depend on that order.
std::string coin(const std::string& txid, const std::string& vout, const std::string& amount,
                 const std::string& extra = R"("kind":"pay","spendable":true)") {
  return "{\"txid\":\"" + txid + "\",\"vout\":" + vout + ",\"amount_units\":" + amount + "," + extra + "}";
}

struct Refusal {
  const char* name;
  std::string text;
  std::string message;
  // True when the error must carry at least one cause below its own text; here that is expected of
  // the broken-JSON cases alone.
  bool has_cause;
};

// The cases fix an order of checks: JSON syntax first, then that the value is a list, then the
// txid, vout and amount of a coin. The bad coin "zz" in an unclosed list must give the JSON
// message, so a syntax error further on wins over a bad coin before it. The element with no txid,
// vout or amount must be refused for its txid, even though a complete coin precedes it.
TEST(CoinsFile, RefusalsNameTheFirstProblem) {
  const std::string complete = coin(kTxidA, "0", "5");
  // The numeric cases sit just outside the accepted range: 4294967296 is one more than 32 bits
  // hold, and 18446744073709551616 one more than 64 bits hold. The spelling counts as well as the
  // value, since 1.0, -0 and 1e3 are whole numbers and are still refused.
  const std::vector<Refusal> cases = {
      {"empty text", "", "the coins file isn't JSON", true},
      {"array followed by more", "[]x", "the coins file isn't JSON", true},
      {"two values", "[] []", "the coins file isn't JSON", true},
      {"byte-order mark", "\xef\xbb\xbf[]", "the coins file isn't JSON", true},
      {"bad coin, then broken JSON", "[" + coin("zz", "0", "5") + ",", "the coins file isn't JSON", true},
      {"object holding the array", "{\"coins\":[" + complete + "]}",
       "the coins file isn't a list (save `qnmk-cli listunspent <address>`)", false},
      {"string", "\"[]\"", "the coins file isn't a list (save `qnmk-cli listunspent <address>`)", false},
      {"null", "null", "the coins file isn't a list (save `qnmk-cli listunspent <address>`)", false},
      {"txid checked first", "[" + complete + R"(,{"kind":"pay","spendable":true}])", "a coin without a txid", false},
      {"txid 63 digits", "[" + coin(std::string(63, 'a'), "0", "5") + "]", "a coin without a txid", false},
      {"txid 65 digits", "[" + coin(std::string(65, 'a'), "0", "5") + "]", "a coin without a txid", false},
      {"txid behind 0x", "[" + coin("0x" + std::string(62, 'a'), "0", "5") + "]", "a coin without a txid", false},
      {"txid a number", R"([{"txid":5,"vout":0,"amount_units":5,"kind":"pay","spendable":true}])",
       "a coin without a txid", false},
      {"vout 2^32", "[" + coin(kTxidA, "4294967296", "5") + "]", "a coin without a vout", false},
      {"vout -1", "[" + coin(kTxidA, "-1", "5") + "]", "a coin without a vout", false},
      {"vout 1.0", "[" + coin(kTxidA, "1.0", "5") + "]", "a coin without a vout", false},
      {"vout -0", "[" + coin(kTxidA, "-0", "5") + "]", "a coin without a vout", false},
      {"vout a string", "[" + coin(kTxidA, "\"1\"", "5") + "]", "a coin without a vout", false},
      {"vout missing", "[{\"txid\":\"" + kTxidA + R"(","amount_units":5,"kind":"pay","spendable":true}])",
       "a coin without a vout", false},
      {"amount 2^64", "[" + coin(kTxidA, "0", "18446744073709551616") + "]", "a coin without amount_units", false},
      {"amount 1e3", "[" + coin(kTxidA, "0", "1e3") + "]", "a coin without amount_units", false},
      {"amount negative", "[" + coin(kTxidA, "0", "-5") + "]", "a coin without amount_units", false},
      {"amount an object", "[" + coin(kTxidA, "0", "{\"a\":1}") + "]", "a coin without amount_units", false},
  };
  for (const Refusal& c : cases) {
    auto r = read_coins_file(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.message) << c.name;
    EXPECT_EQ(!r.error().causes().empty(), c.has_cause) << c.name;
  }
}

// Of the eleven elements, the first and the last two are kept. The filter on kind and spendable is
// exact: "Pay" and the string "true" do not pass. It also comes before the field checks, because
// the stake coin with a nonsense txid, vout and amount is skipped instead of making the whole list
// fail.
TEST(CoinsFile, KeepsSpendablePayCoinsInFileOrder) {
  const std::string text = "[\n " +
                           coin(kTxidA, "4294967295", "18446744073709551615") + ",\n " +
                           coin(kTxidB, "3", "0", R"("kind":"Pay","spendable":true)") + ", " +
                           coin(kTxidB, "4", "7", R"("kind":"pay","spendable":"true")") + ", " +
                           coin(kTxidB, "5", "7", R"("kind":"pay","spendable":false)") + ", " +
                           coin("nonsense", "\"x\"", "\"y\"", R"("kind":"stake","spendable":true)") + ", " +
                           R"(5, "pay", [1,2], {"kind":"pay"}, )" +
                           coin(std::string(64, 'B'), "0", "0", R"("kind":"pay","spendable":true,"note":{"txid":1})") +
                           ", " + coin(kTxidA, "4294967295", "1") + "\r\n]\t";
  auto coins = read_coins_file(text);
  ASSERT_TRUE(coins) << coins.error().report();
  ASSERT_EQ(coins->size(), 3u);
  // Both numbers are the largest their types hold, one below the values refused in the test above.
  EXPECT_EQ((*coins)[0], (Coin{*hash32_from_hex(kTxidA), 4294967295u, 18446744073709551615ull}));
  // Upper-case digits read as the same bytes as lower-case ones.
  EXPECT_EQ((*coins)[1], (Coin{*hash32_from_hex(std::string(64, 'b')), 0, 0}));
  // The same outpoint twice gives two coins.
  EXPECT_EQ((*coins)[2], (Coin{*hash32_from_hex(kTxidA), 4294967295u, 1}));
}

TEST(CoinsFile, MembersAreJsonValues) {
  // Escapes are read as JSON reads them; of a member given twice, the last
  // one counts; objects inside inner arrays are not elements of the list.
  const std::string text = "[" + coin(kTxidA, "1", "2", R"("k\u0069nd":"p\u0061y","spendable":true)") + ", " +
                           coin(kTxidA, "2", "2", R"("kind":"pay","spendable":true,"spendable":false)") + ", " +
                           coin(kTxidA, "3", "2", R"("kind":"stake","spendable":true,"kind":"pay")") + ", " +
                           "[" + coin(kTxidA, "4", "2") + "], " + coin(kTxidA, "5", "9", R"("kind":"pay","spendable":true,"vout":6)") + "]";
  auto coins = read_coins_file(text);
  ASSERT_TRUE(coins) << coins.error().report();
  const Hash32 a = *hash32_from_hex(kTxidA);
  // Vouts 1, 3 and 6 remain. Coin 2 ends with spendable false, coin 3 ends with kind "pay", coin 4
  // sits in an inner array, and coin 5 has its vout 5 replaced by the later 6.
  EXPECT_EQ(*coins, (std::vector<Coin>{{a, 1, 2}, {a, 3, 2}, {a, 6, 9}}));
  // A later valid txid does not rescue an earlier bad one, nor the reverse.
  auto twice = read_coins_file("[" + coin(kTxidA, "1", "2", "\"kind\":\"pay\",\"spendable\":true,\"txid\":\"x\"") + "]");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "a coin without a txid");
}

TEST(CoinsFile, EmptyListsAreValid) {
  // The third text holds elements but no spendable pay coin, and it must give the same empty
  // result as a list with nothing in it, not an error.
  for (const std::string text : {"[]", " [ ] ", R"([{"kind":"pay","spendable":false}, 3])"}) {
    auto coins = read_coins_file(text);
    ASSERT_TRUE(coins) << text;
    EXPECT_TRUE(coins->empty()) << text;
  }
}

TEST(CoinsFile, LargestFirstKeepsFileOrderOnTies) {
  const std::vector<Coin> coins = {{Hash32{1}, 0, 5}, {Hash32{2}, 0, 7}, {Hash32{3}, 0, 5}};
  // Pointers are sorted while the coins stay where they are, so comparing addresses tells the two
  // coins of amount 5 apart and shows that the first of them stays ahead.
  std::vector<const Coin*> order = {&coins[0], &coins[1], &coins[2]};
  sort_coins_largest_first(order);
  EXPECT_EQ(order, (std::vector<const Coin*>{&coins[1], &coins[0], &coins[2]}));
  EXPECT_EQ(sum_coin_amounts(coins), 17u);
}

TEST(BuilderPieces, SignedLengthIsTheLengthOfTheSignedTransaction) {
  const SecpSecret payer = test::secret_of(7);
  const Owner owner = owner_of(payer);
  const std::vector<Coin> coins = {{Hash32{1}, 0, 500}, {Hash32{2}, 9, 700}, {Hash32{3}, 1, 900}};
  const std::vector<const Coin*> refs = {&coins[0], &coins[1], &coins[2]};
  // An input's share, byte by byte: txid 32, vout 4; threshold 1, key count
  // 4, key 33, signature count 4, key index 1, signature 64; version 3 adds
  // the witness kind byte.
  const std::uint64_t v2_input = 32 + 4 + 1 + 4 + 33 + 4 + 1 + 64;
  for (std::uint32_t version : {2u, 3u}) {
    Transaction skeleton;
    skeleton.version = version;
    skeleton.outputs.push_back(TxOutput{1, owner.lock, output_lock::Plain{}});
    // The extension belongs to the part of the transaction that is counted once, however many
    // inputs are added.
    if (version == 3) skeleton.extensions.push_back(TxExtension{2, Bytes(150, 0xee)});
    const SignedLength length(skeleton, owner.condition);
    // Subtracting the length without inputs cancels the fixed part and leaves one input's share:
    // 143 bytes in version 2 and 144 in version 3.
    EXPECT_EQ(length.with_inputs(1) - length.with_inputs(0), v2_input + (version == 3 ? 1 : 0));
    for (std::size_t k = 0; k <= refs.size(); ++k) {
      // Each round starts again from the bare skeleton, so the k inputs do not pile up on those of
      // the round before. The round with k = 0 checks the length without inputs.
      Transaction tx = skeleton;
      ASSERT_TRUE(add_signed_inputs(tx, std::span(refs).first(k), owner, payer, network_params(Network::Regtest)));
      ASSERT_EQ(tx.inputs.size(), k);
      EXPECT_EQ(full_length(tx), length.with_inputs(k)) << "version " << version << ", " << k << " inputs";
      for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(tx.inputs[i].prevout, (OutPoint{refs[i]->txid, refs[i]->vout}));
        // The same signature as sign_input gives on its own.
        Transaction alone = tx;
        ASSERT_TRUE(sign_input(alone, i, TxOutput{refs[i]->amount, owner.lock, output_lock::Plain{}},
                               owner.condition, std::span(&payer, 1), network_params(Network::Regtest)));
        // Whole inputs are compared, signature included, so signing the same transaction again
        // with the same key has to give identical bytes.
        EXPECT_EQ(alone.inputs[i], tx.inputs[i]);
      }
    }
  }
}

TEST(CoinsFile, SizeLimitIsSixteenMebibytes) {
  test::TempDir dir;
  // A valid list padded with white space to exactly the limit is read; one
  // byte more is refused before it is parsed.
  std::string text = "[]";
  // The padding goes after the closing bracket, where JSON allows white space, so size is the one
  // thing that can get this text refused.
  text.resize(COINS_FILE_LIMIT, ' ');
  test::write_file(dir.file("limit.json"), text);
  auto coins = load_coins_file(dir.file("limit.json"));
  ASSERT_TRUE(coins) << coins.error().report();
  EXPECT_TRUE(coins->empty());
  text.push_back(' ');
  test::write_file(dir.file("over.json"), text);
  auto over = load_coins_file(dir.file("over.json"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), dir.file("over.json") + " is too large");
  // UTF-16 with its byte-order mark is not UTF-8.
  test::write_file(dir.file("utf16.json"), std::string("\xff\xfe[\0]\0", 6));
  auto utf16 = load_coins_file(dir.file("utf16.json"));
  ASSERT_FALSE(utf16);
  EXPECT_EQ(utf16.error().text(), "reading " + dir.file("utf16.json"));
  EXPECT_EQ(utf16.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});
}

}  // namespace
}  // namespace qnmk::keytool

/*
 * Checks how a node record is made from option text, signed for one coin (its anchor) and carried
 * in a transaction that spends that coin first. The first tests take option parsing, record
 * building and anchor search one at a time. The transaction tests then compare
 * build_record_transaction with fixed expectations and with reference_record, a plain loop that
 * must give the same result or the same error text. The last tests run the tool itself on key and
 * coin files. Small secret numbers tie it together: 3 is the node key, 7 the payer and 9 the
 * reward address.
 */
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coins.hpp"
#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "node_record.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key.hpp"
#include "qnmk/wallet_core/node_key_ops.hpp"

namespace qnmk::keytool {
namespace {

using test::coin;
using test::run_tool;
using test::secret_hex;
using test::secret_of;
using test::TempDir;

// Goes from secret to public key, single-key condition, lock hash and then address text. The
// network changes only the last step, so one secret gives the same lock but a different address
// text on each network.
std::string address_for(std::uint8_t last, Network network) {
  return *address_of(lock_hash(single_key_condition(public_key_of(secret_of(last)))), network_params(network));
}

// A baseline that builds without error on regtest, so that a test changes just the field it is
// about. The reward address comes from secret 9 because the node key's own address (secret 3) is
// refused at signing. For testnet the reward address has to be replaced too, since its prefix is
// checked against the network.
NodeRecord options(std::string action) {
  NodeRecord o;
  o.network = "regtest";
  o.action = std::move(action);
  o.height = 100;
  o.seq = 1;
  o.commission = "0";
  o.reward_address = address_for(9, Network::Regtest);
  return o;
}

// Checks a record's signature straight through libsecp256k1 rather than with the wallet code that
// made it. The digest takes in the network magic and the anchor, so a record signed for another
// coin or network gives false, as does a key or signature that doesn't parse.
bool verifies(const SnRecord& record, const OutPoint& anchor, Network network) {
  // The static context is enough for parsing and verifying; signing would need a context of its
  // own.
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_pubkey pk;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ec_pubkey_parse(ctx, &pk, record.node_key.data(), 33)) return false;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx, &sig, record.signature.data())) return false;
  const Hash32 digest = sn_record_digest(network_params(network).magic, anchor, record);
  return secp256k1_ecdsa_verify(ctx, &sig, digest.data(), &pk) == 1;
}

TEST(NodeRecordOptions, CommissionTexts) {
  // The result is in hundredths of a percent: "2.5" gives 250, while "2.05" gives 205, so a single
  // decimal digit counts as tenths. "655" and "656" sit on either side of the 16-bit limit once
  // multiplied by 100 (65500 and 65600); both must be refused, not wrapped into range. The
  // no-break space literal is split so that the hex escape doesn't swallow the digit after it.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"0", 0},          {"5", 500},        {"2.5", 250},   {"2.05", 205},      {"10", 1000},
      {"10.00", 1000},   {"5.", 500},       {"007", 700},   {" 2.5\t", 250},    {"\xc2\xa0" "1", 100},
      {".5", std::nullopt},    {"+5", std::nullopt},   {"-1", std::nullopt},     {"10.01", std::nullopt},
      {"2.555", std::nullopt}, {"1,5", std::nullopt},  {"5 .5", std::nullopt},   {"656", std::nullopt},
      {"655", std::nullopt},   {"", std::nullopt},     {"1.2.3", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_commission(text), expected) << "`" << text << "`";
}

// Outer whitespace and one plus sign before the output number are accepted, but a space after the
// colon is not. The number must fit 32 bits: 4294967295 passes and 4294967296 is refused.
TEST(NodeRecordOptions, AnchorTexts) {
  const std::string txid(64, 'A');
  const Hash32 id = *hash32_from_hex(txid);
  EXPECT_EQ(parse_anchor(txid + ":7"), (OutPoint{id, 7}));
  EXPECT_EQ(parse_anchor(" " + txid + ":+7\n"), (OutPoint{id, 7}));
  EXPECT_EQ(parse_anchor(txid + ":4294967295"), (OutPoint{id, 4294967295u}));
  // The shortened and the 0x-prefixed txid pin the length at exactly 64 hex digits, with no prefix
  // allowed.
  for (const std::string& bad : {txid + ":", txid + ":-1", txid + ":4294967296", txid, txid + ":1:2", txid + ": 1",
                                txid.substr(1) + ":1", "0x" + txid + ":1", txid + ":++1"}) {
    EXPECT_FALSE(parse_anchor(bad)) << bad;
  }
}

TEST(NodeRecordOptions, BuildsTheRecordInOrder) {
  const PublicKey33 node = public_key_of(secret_of(3));
  NodeRecord o = options("register");
  o.name = "  helper one \n";
  o.commission = "2.5";
  o.services = 5;
  auto r = build_node_record(o, Network::Regtest, node);
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->action, SnRecordAction::Register);
  EXPECT_EQ(r->node_key, node);
  EXPECT_EQ(r->seq, 1u);
  // Expiry is the height plus a span that depends on the network: 100 + 10 on regtest here, 100 +
  // 144 on testnet below.
  EXPECT_EQ(r->expiry_height, 110u);
  EXPECT_EQ(r->reward_lock, lock_hash(single_key_condition(public_key_of(secret_of(9)))));
  EXPECT_EQ(r->commission, 250);
  EXPECT_EQ(r->services, 5u);
  EXPECT_EQ(std::string(r->name.begin(), r->name.end()), "helper one");
  // Building leaves the signature all zero; sign_sn_record fills it in later, once the anchor is
  // known.
  EXPECT_EQ(r->signature, CompactSignature{});

  NodeRecord t = options("update");
  t.network = "testnet";
  t.reward_address = address_for(9, Network::Testnet);
  EXPECT_EQ(build_node_record(t, Network::Testnet, node)->expiry_height, 244u);

  // Retire ignores what it doesn't carry, even when it is invalid.
  NodeRecord retire = options("retire");
  // Each of these four values differs from what the record must hold, and the address, the name
  // and the commission would be refused for a register. The checks below therefore show that
  // retire skips them rather than parsing and then clearing them.
  retire.reward_address = "nonsense";
  retire.name = std::string(100, 'x');
  retire.commission = "50";
  retire.services = 9;
  auto rr = build_node_record(retire, Network::Regtest, node);
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->reward_lock, Hash32{});
  EXPECT_EQ(rr->commission, 0);
  EXPECT_EQ(rr->services, 0u);
  EXPECT_TRUE(rr->name.empty());

  NodeRecord top = options("register");
  // The highest height that still works on regtest: 4294967285 + 10 is 4294967295, the largest
  // 32-bit value.
  top.height = 4294967285u;
  EXPECT_EQ(build_node_record(top, Network::Regtest, node)->expiry_height, 4294967295u);
  // Trimming comes first, so a name of spaces alone becomes an empty name and is not an error.
  top.name = "   ";
  EXPECT_TRUE(build_node_record(top, Network::Regtest, node)->name.empty());
  top.name = std::string(64, 'n');
  EXPECT_EQ(build_node_record(top, Network::Regtest, node)->name.size(), 64u);
}

// Several cases break two rules at once, and the expected message shows which check runs first:
// action before seq, seq before height, reward address before name, name before commission.
// Reordering the checks in build_node_record would change what the user sees and fail here.
TEST(NodeRecordOptions, RefusalsInOrder) {
  const PublicKey33 node = public_key_of(secret_of(3));
  struct Case {
    NodeRecord opts;
    std::string message;
    std::vector<std::string> causes;
  };
  // Takes the options by value, so each case changes its own copy of the baseline.
  auto with = [](NodeRecord o, auto change) {
    change(o);
    return o;
  };
  // Height 4294967286 is one too many, as adding 10 gives 2^32. A retire is held to the height
  // limit as well, although it skips the address, name and commission. The control character cases
  // cover a tab and U+0085, which takes two bytes in UTF-8, so a test of single ASCII bytes would
  // not be enough.
  const std::vector<Case> cases = {
      {with(options("Register"), [](NodeRecord& o) { o.seq = 0; }), "--action is register, update or retire, not `Register`", {}},
      {with(options("register"), [](NodeRecord& o) { o.seq = 0; o.height = UINT64_MAX; }),
       "--seq starts at 1 (a register is 1; each later record one more)", {}},
      {with(options("register"), [](NodeRecord& o) { o.height = 4294967286u; }),
       "--height is past what a record can name", {"number too large to fit in target type"}},
      {with(options("retire"), [](NodeRecord& o) { o.height = UINT64_MAX; }),
       "--height is past what a record can name", {"number too large to fit in target type"}},
      {with(options("update"), [](NodeRecord& o) { o.reward_address.reset(); o.name = std::string(70, 'x'); }),
       "--reward-address is needed: where the node's commission is paid", {}},
      {with(options("update"), [](NodeRecord& o) { o.reward_address = address_for(9, Network::Testnet); }),
       "--reward-address: address is for a different network (expected prefix `rqnmk`)", {}},
      {with(options("update"), [](NodeRecord& o) { o.name = std::string(65, 'x'); o.commission = "x"; }),
       "--name is at most 64 bytes", {}},
      {with(options("update"), [](NodeRecord& o) { o.name = "a\tb"; }), "--name can't hold control characters", {}},
      {with(options("update"), [](NodeRecord& o) { o.name = "a\xc2\x85" "b"; }), "--name can't hold control characters", {}},
      {with(options("update"), [](NodeRecord& o) { o.commission = "10.5"; }),
       "--commission is a percent from 0 to 10, like 5 or 2.5", {}},
  };
  for (const Case& c : cases) {
    auto r = build_node_record(c.opts, Network::Regtest, node);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_EQ(r.error().causes(), c.causes) << c.message;
  }
  // Format characters are not controls.
  NodeRecord fmt = options("register");
  // U+200B, the zero width space. The literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  fmt.name = "a\xe2\x80\x8b" "b";
  EXPECT_TRUE(build_node_record(fmt, Network::Regtest, node));
}

// A record doesn't store its anchor. find_record_anchor has to recover it by finding the coin
// whose outpoint makes the signature verify, so a change to the network, the coin list, the signed
// fields or the key must give no match.
TEST(NodeRecordAnchor, FindsTheCoinTheRecordIsSignedFor) {
  const NodeKey node = node_key_from_secret(2, secret_of(3));
  auto record = build_node_record(options("register"), Network::Regtest, node.public_key);
  ASSERT_TRUE(record);
  // The anchor coin is listed twice on purpose: a duplicate must not stop the search from finding
  // it.
  const std::vector<Coin> coins = {coin(1, 0, 5), coin(2, 1, 9), coin(2, 1, 9), coin(3, 0, 1)};
  const OutPoint anchor{coins[1].txid, 1};
  ASSERT_TRUE(sign_sn_record(node, *record, anchor));
  EXPECT_EQ(find_record_anchor(coins, Network::Regtest, *record), anchor);
  EXPECT_FALSE(find_record_anchor(coins, Network::Testnet, *record)) << "signed for regtest";
  EXPECT_FALSE(find_record_anchor(std::vector<Coin>{coins[0], coins[3]}, Network::Regtest, *record));
  SnRecord changed = *record;
  // The signature was made over seq 1, so the digest for seq 2 no longer fits it with any of the
  // coins.
  changed.seq = 2;
  EXPECT_FALSE(find_record_anchor(coins, Network::Regtest, changed));
  SnRecord bad_key = *record;
  // A 33-byte public key starts with 2 or 3, so with 4 it no longer parses. That has to end as no
  // match, not as a crash.
  bad_key.node_key[0] = 4;
  EXPECT_FALSE(find_record_anchor(coins, Network::Regtest, bad_key));

  // The same signature with s replaced by n - s is as valid mathematically,
  // but only the low form is accepted.
  const std::array<std::uint8_t, 32> order = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                              0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  SnRecord high_s = *record;
  int borrow = 0;
  // Subtracts s from the group order byte by byte, starting at the last byte because both numbers
  // are big-endian. In a compact signature r fills bytes 0 to 31 and s bytes 32 to 63. For example
  // 0x41 - 0x50 is -15, which is stored as 0xF1 with a borrow of 1 for the next byte to the left.
  for (int i = 31; i >= 0; --i) {
    const int d = order[i] - record->signature[32 + i] - borrow;
    high_s.signature[32 + i] = static_cast<std::uint8_t>(d & 0xFF);
    borrow = d < 0 ? 1 : 0;
  }
  secp256k1_ecdsa_signature parsed, lowered;
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &parsed, high_s.signature.data()));
  // Normalize returns 1 only when it had to change s, which proves the subtraction gave the high
  // form. Getting the first signature back below proves that it is the true twin, so the refusal
  // after it can't be due to a slip in the arithmetic.
  ASSERT_EQ(secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &lowered, &parsed), 1) << "was high";
  CompactSignature back{};
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, back.data(), &lowered);
  ASSERT_EQ(back, record->signature);
  EXPECT_FALSE(find_record_anchor(coins, Network::Regtest, high_s));
  // An r of the group order does not parse as a signature.
  SnRecord bad_r = *record;
  // Overwrites only r, the first 32 bytes. Compact parsing refuses an r or s that is not below the
  // group order.
  std::copy(order.begin(), order.end(), bad_r.signature.begin());
  EXPECT_FALSE(find_record_anchor(coins, Network::Regtest, bad_r));
}

// Starting values shared by the transaction tests. A NodeKey source holds a pointer to node, so
// this object has to outlive each source made from it.
struct Built {
  SecpSecret payer = secret_of(7);
  NodeKey node = node_key_from_secret(2, secret_of(3));
  std::vector<Coin> coins;
};

// Checks that the transaction spends exactly these coins in this order, and that each input
// carries one valid signature by the payer. It has to return void because the ASSERT macros return
// from the function they stand in; a failed ASSERT leaves this helper, not the test that called
// it.
void expect_inputs_signed(const Transaction& tx, const std::vector<Coin>& spent, const SecpSecret& payer,
                          Network network = Network::Regtest) {
  const Owner owner = owner_of(payer);
  // Taken from the finished transaction, yet used for the digest the inputs were signed over. This
  // works only while adding signatures leaves the txid as it was.
  const Hash32 id = txid(tx);
  ASSERT_EQ(tx.inputs.size(), spent.size());
  for (std::size_t i = 0; i < spent.size(); ++i) {
    EXPECT_EQ(tx.inputs[i].prevout, (OutPoint{spent[i].txid, spent[i].vout}));
    // The digest binds the input's index and the amount and lock of the coin it spends, so a
    // signature moved to another input or made for a wrong amount fails below.
    const Hash32 digest = sighash(network_params(network).magic, id, static_cast<std::uint32_t>(i),
                                  TxOutput{spent[i].amount, owner.lock, output_lock::Plain{}});
    secp256k1_pubkey pk;
    secp256k1_ecdsa_signature sig;
    ASSERT_TRUE(secp256k1_ec_pubkey_parse(secp256k1_context_static, &pk, owner.condition.keys[0].data(), 33));
    ASSERT_EQ(tx.inputs[i].signatures.size(), 1u);
    ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig,
                                                        tx.inputs[i].signatures[0].signature.data()));
    EXPECT_TRUE(secp256k1_ecdsa_verify(secp256k1_context_static, &sig, digest.data(), &pk)) << "input " << i;
  }
}

TEST(NodeRecordTransaction, OneMachineSignsForTheLargestCoin) {
  Built b;
  // Two coins tie for largest. The one listed first, at index 1, must win, and its output number 3
  // must turn up in the record's anchor.
  b.coins = {coin(1, 0, 500), coin(2, 3, 900000), coin(3, 1, 900000)};
  auto record = build_node_record(options("register"), Network::Regtest, b.node.public_key);
  ASSERT_TRUE(record);
  auto built = build_record_transaction(Network::Regtest, record_source::NodeKey{&b.node}, *record, b.payer, b.coins,
                                        DEFAULT_FEE_RATE);
  ASSERT_TRUE(built) << built.error().report();
  const Transaction& tx = built->transaction;
  EXPECT_EQ(tx.version, 3u);
  expect_inputs_signed(tx, {b.coins[1]}, b.payer);
  ASSERT_EQ(tx.outputs.size(), 1u);
  EXPECT_EQ(tx.outputs[0].amount, 900000 - built->fee);
  EXPECT_EQ(tx.outputs[0].lock, owner_of(b.payer).lock);
  Writer w;
  encode_tx_full(tx, w);
  // The fee is the full encoded size, signatures included, times the rate. It therefore can't be
  // known until a signed transaction has been measured.
  EXPECT_EQ(built->fee, w.size() * DEFAULT_FEE_RATE);
  ASSERT_EQ(tx.extensions.size(), 1u);
  EXPECT_EQ(tx.extensions[0].kind, 2u);
  auto carried = decode_all(tx.extensions[0].data, [](Reader& r) { return decode_sn_record(r); });
  ASSERT_TRUE(carried);
  EXPECT_TRUE(verifies(*carried, OutPoint{b.coins[1].txid, 3}, Network::Regtest));
  // With the signature cleared, the carried record must equal the one passed in. This shows that
  // signing changes nothing else and that the caller's record stays unsigned.
  SnRecord unsigned_copy = *carried;
  unsigned_copy.signature = {};
  EXPECT_EQ(unsigned_copy, *record);

  // On testnet the record and the inputs are signed for testnet.
  const NodeKey testnet_node = node_key_from_secret(1, secret_of(3));
  // The network field stays at regtest here, and the build must still succeed: the Network
  // argument decides, not the field.
  NodeRecord t = options("register");
  t.reward_address = address_for(9, Network::Testnet);
  auto testnet_record = build_node_record(t, Network::Testnet, testnet_node.public_key);
  ASSERT_TRUE(testnet_record);
  auto testnet = build_record_transaction(Network::Testnet, record_source::NodeKey{&testnet_node}, *testnet_record,
                                          b.payer, b.coins, DEFAULT_FEE_RATE);
  ASSERT_TRUE(testnet) << testnet.error().report();
  expect_inputs_signed(testnet->transaction, {b.coins[1]}, b.payer, Network::Testnet);
  auto testnet_carried =
      decode_all(testnet->transaction.extensions[0].data, [](Reader& r) { return decode_sn_record(r); });
  ASSERT_TRUE(testnet_carried);
  EXPECT_TRUE(verifies(*testnet_carried, OutPoint{b.coins[1].txid, 3}, Network::Testnet));
}

TEST(NodeRecordTransaction, SignedRecordPutsItsAnchorFirst) {
  Built b;
  b.coins = {coin(1, 0, 900000), coin(2, 0, 100), coin(3, 0, 500000)};
  auto record = build_node_record(options("update"), Network::Regtest, b.node.public_key);
  // The anchor is the coin worth 100, too little for the fee by itself. It still has to be input
  // 0, and the 900000 coin is then added ahead of the 500000 one.
  const OutPoint anchor{b.coins[1].txid, 0};
  ASSERT_TRUE(sign_sn_record(b.node, *record, anchor));
  auto built = build_record_transaction(Network::Regtest, record_source::SignedRecord{anchor}, *record, b.payer,
                                        b.coins, DEFAULT_FEE_RATE);
  ASSERT_TRUE(built) << built.error().report();
  // The smallest coin first, then the rest largest first as the fee needs.
  expect_inputs_signed(built->transaction, {b.coins[1], b.coins[0]}, b.payer);
  Writer rec;
  encode_sn_record(*record, rec);
  // The record was signed elsewhere, so its bytes must go in unchanged. Signing it again would
  // need the node key, which this source doesn't hold.
  EXPECT_EQ(built->transaction.extensions[0].data, rec.bytes());

  auto missing = build_record_transaction(Network::Regtest, record_source::SignedRecord{OutPoint{Hash32{9}, 0}},
                                          *record, b.payer, b.coins, DEFAULT_FEE_RATE);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the signed record's coin isn't among --coins");
}

TEST(NodeRecordTransaction, FeeRules) {
  Built b;
  auto record = build_node_record(options("register"), Network::Regtest, b.node.public_key);
  ASSERT_TRUE(record);
  const record_source::NodeKey source{&b.node};
  // A rate of 0 pays nothing and takes one coin.
  b.coins = {coin(1, 0, 1), coin(2, 0, 1)};
  auto free = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, 0);
  ASSERT_TRUE(free) << free.error().report();
  EXPECT_EQ(free->fee, 0u);
  EXPECT_EQ(free->transaction.inputs.size(), 1u);
  EXPECT_EQ(free->transaction.outputs[0].amount, 1u);

  // Learn the fee of one input; a coin worth exactly that is not enough.
  b.coins = {coin(1, 0, 1000000)};
  auto probe = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, 1);
  ASSERT_TRUE(probe);
  // A coin equal to the fee would leave an output of 0. The sum has to be strictly more than the
  // fee, so one unit extra is enough.
  b.coins = {coin(1, 0, probe->fee)};
  auto exact = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, 1);
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().text(), "the address's spendable coins don't cover the fee");
  b.coins = {coin(1, 0, probe->fee + 1)};
  auto one_more = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, 1);
  ASSERT_TRUE(one_more);
  EXPECT_EQ(one_more->transaction.outputs[0].amount, 1u);

  // The cap: exactly 1 QNMK is paid, more is refused.
  b.coins = {coin(1, 0, 50 * COIN)};
  const std::uint64_t size = probe->fee;  // at rate 1 the fee is the size
  // Rounding down gives the highest rate whose fee stays within the cap, and one more passes it.
  // This counts on the transaction having the same size whatever the amounts are.
  auto paid = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, MAX_FEE / size);
  ASSERT_TRUE(paid);
  auto over = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, MAX_FEE / size + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "the fee would be over 1 QNMK: lower --fee-rate");
  // A 39-byte name makes the one-input transaction 400 bytes: at 250000 a
  // byte the fee is exactly the cap, and it is paid.
  NodeRecord named = options("register");
  named.name = std::string(39, 'n');
  auto named_record = build_node_record(named, Network::Regtest, b.node.public_key);
  ASSERT_TRUE(named_record);
  auto at_cap = build_record_transaction(Network::Regtest, source, *named_record, b.payer, b.coins, 250000);
  ASSERT_TRUE(at_cap) << at_cap.error().report();
  EXPECT_EQ(full_length(at_cap->transaction), 400u);
  EXPECT_EQ(at_cap->fee, MAX_FEE);
  auto past_cap = build_record_transaction(Network::Regtest, source, *named_record, b.payer, b.coins, 250001);
  ASSERT_FALSE(past_cap);
  EXPECT_EQ(past_cap.error().text(), "the fee would be over 1 QNMK: lower --fee-rate");
  // Size times this rate no longer fits 64 bits. That has its own message, separate from the cap,
  // and must not wrap round to a small fee.
  auto huge = build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, UINT64_MAX);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "--fee-rate is too high");

  // A fee above the first coin pulls in the second, whose amount overflows the sum.
  b.coins = {coin(1, 0, 1ull << 63), coin(2, 0, 1ull << 63)};
  auto overflow =
      build_record_transaction(Network::Regtest, source, *record, b.payer, b.coins, (1ull << 63) / size + 1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().text(), "the coins add up past the supply");
}

TEST(NodeRecordTransaction, RewardToTheNodeKeysOwnAddressFailsWhenSigned) {
  Built b;
  NodeRecord o = options("register");
  o.reward_address = address_for(3, Network::Regtest);  // the node key's own
  // Building accepts the node key's own address; the refusal comes from sign_sn_record, and
  // build_record_transaction passes it on with a prefix.
  auto record = build_node_record(o, Network::Regtest, b.node.public_key);
  ASSERT_TRUE(record);
  b.coins = {coin(1, 0, COIN)};
  auto built = build_record_transaction(Network::Regtest, record_source::NodeKey{&b.node}, *record, b.payer, b.coins,
                                        DEFAULT_FEE_RATE);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "signing the record: " + display_node_key_error(NodeKeyError::of(
                                                               NodeKeyError::Kind::RewardLockIsNodeKey)));
}

// The record transaction's loop written out step by step: every round sums
// the selected coins afresh, signs the record for the first input and every
// input with sign_input, and measures the signed transaction.
Result<BuiltTransaction> reference_record(const RecordSource& source, const SnRecord& record, const SecpSecret& payer,
                                          const std::vector<Coin>& coins, std::uint64_t rate) {
  // Fixed to regtest, so it can only be compared with regtest builds.
  const NetworkParams& params = network_params(Network::Regtest);
  const Owner owner = owner_of(payer);
  std::vector<const Coin*> ordered;
  for (const Coin& c : coins) ordered.push_back(&c);
  // The sort has to be stable: coins of equal amount keep the order of the list, which decides
  // which of them becomes the anchor.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Coin* a, const Coin* b) { return a->amount > b->amount; });
  const auto* signed_record = std::get_if<record_source::SignedRecord>(&source);
  if (signed_record) {
    auto it = std::find_if(ordered.begin(), ordered.end(), [&](const Coin* c) {
      return OutPoint{c->txid, c->vout} == signed_record->anchor;
    });
    if (it == ordered.end()) return fail_message("the signed record's coin isn't among --coins");
    // The pointer is copied out first because erase makes the iterator invalid. Erasing and
    // inserting at the front keeps the other coins largest first.
    const Coin* anchor = *it;
    ordered.erase(it);
    ordered.insert(ordered.begin(), anchor);
  }
  std::vector<const Coin*> selected;
  std::uint64_t fee = 0;
  for (;;) {
    // Summed in 128 bits so that a total past 64 bits is seen and refused instead of wrapping.
    unsigned __int128 sum = 0;
    for (const Coin* c : selected) sum += c->amount;
    if (sum > UINT64_MAX) return fail_message("the coins add up past the supply");
    // With nothing selected and a fee of 0 this is 0 <= 0, so the first round takes a coin and
    // selected[0] exists below. An empty coin list ends here as well, with the message about not
    // covering the fee.
    if (sum <= fee) {
      if (selected.size() == ordered.size()) return fail_message("the address's spendable coins don't cover the fee");
      selected.push_back(ordered[selected.size()]);
      continue;
    }
    const OutPoint first{selected[0]->txid, selected[0]->vout};
    // A fresh copy each round, so that a signature from an earlier round is never carried over.
    SnRecord carried = record;
    if (signed_record) {
      if (first != signed_record->anchor) return fail_message("the signed record's coin must be the first input");
    } else if (auto s = sign_sn_record(*std::get<record_source::NodeKey>(source).key, carried, first); !s) {
      return fail_message("signing the record: " + display_node_key_error(s.error()));
    }
    Transaction tx;
    tx.version = 3;
    for (const Coin* c : selected) tx.inputs.push_back(unsigned_input_for_coin(*c, owner.condition));
    // The sum is above the fee and fits 64 bits by now, so the subtraction can't go below 1 and
    // the cast loses nothing.
    tx.outputs.push_back(TxOutput{static_cast<Amount>(sum - fee), owner.lock, output_lock::Plain{}});
    tx.extensions.push_back(TxExtension{2, encode_to_vec(carried, encode_sn_record)});
    const SecpSecret secrets[] = {payer};
    for (std::size_t i = 0; i < selected.size(); ++i) {
      auto s = sign_input(tx, i, TxOutput{selected[i]->amount, owner.lock, output_lock::Plain{}}, owner.condition,
                          secrets, params);
      if (!s) return fail_message("signing input " + std::to_string(i) + ": " + display_sign_error(s.error()));
    }
    Writer w;
    encode_tx_full(tx, w);
    const unsigned __int128 needed = static_cast<unsigned __int128>(w.size()) * rate;
    if (needed > UINT64_MAX) return fail_message("--fee-rate is too high");
    // A higher fee changes the output, which makes the signatures stale, so the whole round is
    // repeated. At rate 2 a 361-byte transaction needs 722 against a fee of 0; the next round pays
    // 722, measures 722 again and stops. The fee only ever goes up, so the loop can't swing
    // between two values.
    if (fee < needed) {
      fee = static_cast<std::uint64_t>(needed);
      continue;
    }
    // Tested only once the fee has settled, so coins that fall short or overflow are reported
    // before the cap is.
    if (fee > MAX_FEE) return fail_message("the fee would be over 1 QNMK: lower --fee-rate");
    return BuiltTransaction{std::move(tx), fee};
  }
}

// Appends n coins of equal amount with ids counting up from first_id. The id is cut to 8 bits, so
// keep first_id + n within 256 or ids will repeat.
std::vector<Coin> plus_many(std::vector<Coin> coins, std::uint8_t first_id, std::size_t n, Amount amount) {
  for (std::size_t i = 0; i < n; ++i) coins.push_back(coin(static_cast<std::uint8_t>(first_id + i), 0, amount));
  return coins;
}

TEST(NodeRecordTransaction, SameResultAsTheLoopWrittenOut) {
  Built b;
  auto record = build_node_record(options("register"), Network::Regtest, b.node.public_key);
  ASSERT_TRUE(record);
  // Only the txid is taken from this coin. It has to match id 2 in the anchored cases, whatever
  // their amounts, or the anchor would not be found.
  const OutPoint small_anchor{coin(2, 0, 0).txid, 0};
  // Signed on a copy, because the other cases need the record itself without a signature.
  SnRecord signed_small = *record;
  ASSERT_TRUE(sign_sn_record(b.node, signed_small, small_anchor));
  const RecordSource here = record_source::NodeKey{&b.node};
  const RecordSource anchored = record_source::SignedRecord{small_anchor};
  struct Case {
    const char* name;
    std::vector<Coin> coins;
    std::uint64_t rate;
    bool signed_elsewhere;
  };
  // The cap cases rest on a 361-byte transaction: 361 * 277008 is 99999888, just within the
  // 100000000 cap, and 361 * 277009 is 100000249, just over. In the overflow case 361 * 2^55 is
  // about 1.41 * 2^63, more than one coin but still within 64 bits, so the second coin is taken
  // and the sum overflows.
  const std::vector<Case> cases = {
      {"one coin", {coin(1, 0, 100000)}, 2, false},
      {"ties in file order", {coin(1, 0, 500), coin(2, 0, 900), coin(3, 0, 900)}, 2, false},
      {"many small coins", plus_many({}, 1, 30, 400), 2, false},
      // Coins barely worth their own input: one more each round.
      {"coins barely worth their input", plus_many({}, 1, 60, 160), 1, false},
      {"coins worth less than their input", plus_many({}, 1, 20, 140), 1, false},
      {"rate 0", {coin(1, 0, 1), coin(2, 0, 1)}, 0, false},
      {"the anchor first, the rest largest first",
       {coin(10, 0, 300), coin(2, 0, 100), coin(11, 0, 700), coin(12, 0, 500), coin(13, 0, 700)}, 2, true},
      {"the anchor alone pays", {coin(5, 0, 7000), coin(2, 0, 100000)}, 2, true},
      {"just under the fee cap", {coin(1, 0, 50 * COIN)}, 277008, false},
      {"just over the fee cap", {coin(1, 0, 50 * COIN)}, 277009, false},
      {"the coins overflow", {coin(1, 0, 1ull << 63), coin(2, 0, 1ull << 63)}, 1ull << 55, false},
  };
  for (const Case& c : cases) {
    // Source and record have to be switched together: signed_small holds a signature for
    // small_anchor and for no other coin.
    const RecordSource& source = c.signed_elsewhere ? anchored : here;
    const SnRecord& rec = c.signed_elsewhere ? signed_small : *record;
    auto expected = reference_record(source, rec, b.payer, c.coins, c.rate);
    auto built = build_record_transaction(Network::Regtest, source, rec, b.payer, c.coins, c.rate);
    // If just one side succeeded, the message prints the error of the side that failed.
    ASSERT_EQ(built.has_value(), expected.has_value())
        << c.name << ": " << (built ? expected.error().text() : built.error().text());
    if (!expected) {
      EXPECT_EQ(built.error().text(), expected.error().text()) << c.name;
      continue;
    }
    EXPECT_EQ(built->fee, expected->fee) << c.name;
    EXPECT_EQ(built->transaction, expected->transaction) << c.name;
  }
}

// End to end through the binary.

test::ToolOptions no_password() {
  // Takes the variable out of the tool's environment, so a password set in the shell that runs the
  // tests can't reach it.
  test::ToolOptions o;
  o.unset_env = {"QNMK_SERVICE_KEY_PASSWORD"};
  return o;
}

// Key and coin files for the command tests, with the same secrets as Built (7 pays, 3 is the
// node), so records made in the test fit the files. dir has to stay the first member, because the
// paths after it are made from it as they are initialised.
struct Files {
  TempDir dir;
  std::string pay = dir.file("pay.key");
  std::string node = dir.file("node.key");
  std::string coins = dir.file("coins.json");
  std::string txid = std::string(64, 'd');
  Files() {
    test::write_file(pay, secret_hex(7) + "\n");
    test::write_file(node, secret_hex(3) + "\n");
    // The larger coin, with txid e, is listed second. Taking the first coin instead of the largest
    // would therefore show up in the tests.
    test::write_file(coins, R"([{"txid":")" + txid + R"(","vout":2,"amount_units":700000,"kind":"pay","spendable":true},)" +
                                R"({"txid":")" + std::string(64, 'e') +
                                R"(","vout":0,"amount_units":800000,"kind":"pay","spendable":true}])");
  }
};

TEST(NodeRecordCommand, TwoMachinesGiveTheSameTransactionAsOne) {
  Files f;
  const std::string reward = address_for(9, Network::Regtest);
  // Step 1 where the node key is: sign for the larger coin.
  auto step1 = run_tool({"node-record", "--action", "register", "--height", "100", "--anchor",
                         std::string(64, 'E') + ":0", "--node-key", f.node, "--reward-address", reward, "--name",
                         "n1", "--key", f.dir.file("not-read"), "--coins", f.dir.file("not-read")},
                        no_password());
  // Success also shows that this step leaves --key and --coins alone, as both name a file that was
  // never written.
  ASSERT_EQ(step1.status, 0) << step1.err;
  const std::string node_hex = hex_encode(public_key_of(secret_of(3)));
  // The anchor was typed with capital E digits and must be printed in lower case.
  EXPECT_EQ(step1.err, "register record for node " + node_hex + " (seq 1, valid to block 110), signed for a "
                       "transaction spending " + std::string(64, 'e') +
                       ":0 first: give it as --signed-record where that coin's key is\n");
  ASSERT_EQ(step1.out.back(), '\n');
  const std::string signed_hex = step1.out.substr(0, step1.out.size() - 1);
  // Two hex digits for each byte: 148 bytes of record plus the 2 bytes of the name "n1".
  EXPECT_EQ(signed_hex.size(), 2 * (148 + 2));

  // Step 2 where the paying key is.
  // The record-building options are not read here (--action only has to be there).
  auto step2 = run_tool({"node-record", "--action", "Retire", "--height", "100", "--key", f.pay, "--coins", f.coins,
                         "--signed-record", " " + signed_hex + " ", "--seq", "0", "--commission", "11",
                         "--reward-address", "nonsense", "--name", "a\tb", "--node-key", f.dir.file("not-read")});
  // Seq 0, commission 11, the bad address and the tab in the name would each be refused if a
  // record were built here, so success shows that they are not read. The spaces around the hex
  // must be trimmed as well.
  ASSERT_EQ(step2.status, 0) << step2.err;
  // One machine signs for the largest coin, the same anchor: the same transaction.
  auto one = run_tool({"node-record", "--action", "register", "--height", "100", "--key", f.pay, "--coins", f.coins,
                       "--node-key", f.node, "--reward-address", reward, "--name", "n1"});
  ASSERT_EQ(one.status, 0) << one.err;
  // Equal text means equal bytes, signatures included. This holds only while signing is
  // deterministic: the same key and digest must give the same signature in both runs.
  EXPECT_EQ(step2.out, one.out);
  EXPECT_EQ(step2.err, one.err);
  auto tx_bytes = hex_decode(one.out.substr(0, one.out.size() - 1));
  ASSERT_TRUE(tx_bytes);
  // The fee is the size at the default rate of 2.
  EXPECT_EQ(one.err, "record for node " + node_hex + " (seq 1, valid to block 110), fee " +
                         format_amount(tx_bytes->size() * 2) + " QNMK\n");

  // The record was signed with regtest's magic, so under testnet it fits none of the coins, even
  // though its anchor is in the file.
  auto other_network = run_tool({"node-record", "--network", "testnet", "--action", "x", "--height", "1", "--key",
                                 f.pay, "--coins", f.coins, "--signed-record", signed_hex});
  EXPECT_EQ(other_network.status, 1);
  EXPECT_EQ(other_network.err,
            "Error: --signed-record isn't signed by its node key for any of these coins: sign it again with --anchor "
            "naming one of them\n");
}

TEST(NodeRecordCommand, Refusals) {
  Files f;
  const std::string missing = f.dir.file("missing");
  const std::string reward = address_for(9, Network::Regtest);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases mostly follow the order of the tool's checks, each supplying what the one before it
  // lacked. Mainnet is refused before the bad anchor is looked at. Of the last two, 00 gets past
  // the action and then runs out of bytes, while 03 fails on the action itself.
  const std::vector<Case> cases = {
      {{"--network", "mainnet", "--anchor", "x"}, "Error: `node-record` is for test networks only\n"},
      {{"--network", "main"}, "Error: unknown network `main`\n"},
      {{"--anchor", f.txid}, "Error: --anchor is a coin as txid:vout (from `qnmk-cli listunspent`)\n"},
      {{"--anchor", f.txid + ":1"}, "Error: --node-key is needed\n"},
      {{"--anchor", f.txid + ":1", "--node-key", missing},
       "Error: " + missing + ": can't read or write the node key file: No such file or directory (os error 2)\n"},
      {{"--anchor", f.txid + ":1", "--node-key", f.node, "--action", "register"},
       "Error: --reward-address is needed: where the node's commission is paid\n"},
      {{"--anchor", f.txid + ":1", "--node-key", f.node, "--reward-address", address_for(3, Network::Regtest)},
       "Error: signing the record: the record's reward address is the node key's own address: commission paid "
       "there could be spent by whoever has the helper's key file; name an address of a wallet instead\n"},
      {{}, "Error: --key is needed\n"},
      {{"--key", f.pay}, "Error: --coins is needed\n"},
      {{"--key", f.pay, "--coins", f.coins}, "Error: --node-key is needed\n"},
      {{"--key", f.pay, "--coins", f.coins, "--signed-record", "abc"},
       "Error: --signed-record isn't hex\n\nCaused by:\n    Odd number of digits\n"},
      {{"--key", f.pay, "--coins", f.coins, "--signed-record", "00"},
       "Error: --signed-record isn't a node record: unexpected end of input\n"},
      {{"--key", f.pay, "--coins", f.coins, "--signed-record", "03"},
       "Error: --signed-record isn't a node record: invalid value: unknown node record action\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"node-record", "--height", "100"};
    bool has_action = false;
    // Adds the default action only when the case has none of its own, so the option is never
    // passed twice.
    for (const auto& a : c.args) has_action |= a == "--action";
    if (!has_action) args.insert(args.end(), {"--action", "register"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_tool(args, no_password());
    EXPECT_EQ(r.status, 1) << c.err;
    // A refusal must leave standard output empty, so that a script reading it can't take an error
    // for a transaction.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // A signed record that pays the node key's own address.
  Built b;
  NodeRecord o = options("register");
  o.reward_address = address_for(3, Network::Regtest);
  auto record = build_node_record(o, Network::Regtest, b.node.public_key);
  // Encoded without a signature, since sign_sn_record would refuse this address. The address
  // message expected below thus also shows that this check comes before the search for a matching
  // coin.
  Writer w;
  encode_sn_record(*record, w);
  auto own = run_tool({"node-record", "--action", "register", "--height", "1", "--key", f.pay, "--coins", f.coins,
                       "--signed-record", hex_encode(w.bytes())});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "Error: --signed-record: the record's reward address is the node key's own address: commission "
                     "paid there could be spent by whoever has the helper's key file; name an address of a wallet "
                     "instead\n");
  // A trailing byte.
  auto trailing = run_tool({"node-record", "--action", "register", "--height", "1", "--key", f.pay, "--coins",
                            f.coins, "--signed-record", hex_encode(w.bytes()) + "00"});
  // The same record with one byte more. The decoding error must win over the address error, so the
  // whole input has to be used up before the record is judged.
  EXPECT_EQ(trailing.err, "Error: --signed-record isn't a node record: trailing bytes after value\n");
}

}  // namespace
}  // namespace qnmk::keytool

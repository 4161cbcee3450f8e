// Writes the seed corpora of the fuzz targets: make_seeds <corpus folder>
// writes <corpus folder>/<target>/seed-<name> for every target, from the
// project's own encoders, signers and writers and from the published
// vectors in tests/vectors. Files not named seed-* (regression inputs) are
// left alone; every seed-* file is removed and written anew.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "announcement_input.hpp"
#include "fuzz_check.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/sn_record.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"
#include "qnmk/wire/room.hpp"
#include "team_key.hpp"

namespace fs = std::filesystem;
using namespace qnmk;

namespace {

// Set once by main before any seed is made; write_seed builds every path from it, so nothing may
// write before that.
fs::path g_root;

// Ends the run with status 1 at once. Seeds already written stay on disk, so a failed run can
// leave a partial corpus.
[[noreturn]] void die(const std::string& why) {
  std::cerr << "make_seeds: " << why << "\n";
  std::exit(1);
}

// Creates the target's folder on first use and replaces a file of the same name, so two seeds of
// one target must not share a name. Binary mode keeps line ends and zero bytes exactly as given.
void write_seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state that the write doesn't clear, so this one
  // test reports both.
  if (!out) die("cannot write " + (dir / name).string());
}

// Copies by explicit length, so zero bytes inside the data survive.
std::string as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The temporary string lives until the inner call returns, which is as long as the view of it is
// needed.
void write_seed(const std::string& target, const std::string& name, ByteView bytes) {
  write_seed(target, name, std::string_view(as_text(bytes)));
}

// Only an unreadable file ends through die. Malformed JSON or a missing "vectors" member throws,
// and nothing here catches it.
nlohmann::json vectors(const std::string& file) {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/" + file);
  if (!in) die("cannot read the vectors in " + file);
  return nlohmann::json::parse(in).at("vectors");
}

// Turns a label into a repeatable 32-byte value. The same label gives the same hash: "coin" is
// both the stake's spent txid and the txid in the coins file seed.
Hash32 hash_of(std::string_view text) { return sha256(fuzz::bytes_of(text)); }

// Gives the private key with the small value k, stored big-endian in the last byte. Zero is not a
// valid secp256k1 key, so callers pass 1 or more; the fixed values keep keys the same from run to
// run.
SecpSecret secret_of(std::uint8_t k) {
  std::array<std::uint8_t, 32> raw{};
  raw[31] = k;
  return SecpSecret(raw);
}

// ---- Transactions, records and blocks --------------------------------------

Transaction signed_stake_tx() {
  const SecpSecret key = secret_of(7);
  // One condition serves throughout: it locks the spent coin, is revealed by the input, owns the
  // stake and takes the change.
  const SpendCondition cond = single_key_condition(public_key_of(key));
  Transaction tx;
  TxInput in;
  in.prevout = OutPoint{hash_of("coin"), 1};
  in.condition = cond;
  tx.inputs.push_back(in);
  output_lock::Staked staked;
  staked.voting_key = public_key_of(secret_of(8));
  staked.owner_lock = lock_hash(cond);
  // The finality key and deposit signature are filler bytes, there to give the encoding its full
  // shape; neither is computed from a key.
  staked.finality_key.fill(0xa1);
  staked.deposit_signature.fill(0xb2);
  tx.outputs.push_back(TxOutput{1000000000, lock_hash(cond), staked});
  tx.outputs.push_back(TxOutput{0, Hash32{}, *output_lock::Data::make(fuzz::bytes_of("note"))});
  tx.outputs.push_back(TxOutput{5000, lock_hash(cond), output_lock::Plain{}});
  // The coin being spent isn't part of the transaction, so it is handed to the signer separately.
  // Its 1000010000 units cover outputs of 1000000000, 0 and 5000 and leave 5000 over.
  const TxOutput spent{1000010000, lock_hash(cond), output_lock::Plain{}};
  const std::array<SecpSecret, 1> secrets{key};
  // Signing comes after the inputs and outputs are complete, since a later change to them could
  // void the signature.
  if (!sign_input(tx, 0, spent, cond, secrets, network_params(Network::Regtest))) die("signing failed");
  return tx;
}

// Builds a record whose action and name length vary while all else is fixed. The signature is a
// repeated filler byte, not made with the node key, so the record suits encoding and not signature
// checks.
SnRecord sample_record(SnRecordAction action, std::size_t name_len) {
  SnRecord r;
  r.action = action;
  r.node_key = public_key_of(secret_of(9));
  r.seq = 1;
  r.expiry_height = 110;
  r.reward_lock = hash_of("reward");
  r.commission = 500;
  r.services = 3;
  r.name = Bytes(name_len, 'n');
  r.signature.fill(0x5c);
  return r;
}

// Gathers many encoding shapes in one transaction: three inputs with different witnesses, two
// output locks and three extensions. It is never signed; the first input's signature entry is
// index 0 with empty bytes.
Transaction record_tx() {
  Transaction tx;
  tx.version = 3;
  TxInput plain;
  plain.prevout = OutPoint{hash_of("anchor"), 0};
  plain.condition = single_key_condition(public_key_of(secret_of(7)));
  plain.signatures = {WitnessSignature{0, {}}};
  // The copy keeps the condition and the empty signature entry, so the branch input carries those
  // as well as its own witness.
  TxInput branch = plain;
  branch.prevout.vout = 1;
  branch.witness = witness::PolicyBranch{1, 144, {hash_of("branch")}};
  TxInput program;
  program.prevout = OutPoint{hash_of("program"), 2};
  program.witness = witness::Program{4, {0x01, 0x02}, {{0xaa}, {}}};
  tx.inputs = {plain, branch, program};
  tx.outputs.push_back(TxOutput{7, hash_of("out"), output_lock::Unlocking{}});
  tx.outputs.push_back(TxOutput{0, hash_of("prog"), *output_lock::Program::make(9, fuzz::bytes_of("p"))});
  // Kind 2 holds a properly encoded record, while kinds 3 and 7 hold two arbitrary bytes and an
  // empty payload.
  tx.extensions.push_back(TxExtension{2, encode_to_vec(sample_record(SnRecordAction::Register, 4), encode_sn_record)});
  tx.extensions.push_back(TxExtension{3, {0x01, 0x02}});
  tx.extensions.push_back(TxExtension{7, {}});
  return tx;
}

void transaction_seeds() {
  const Transaction genesis;
  const Transaction stake = signed_stake_tx();
  const Transaction record = record_tx();
  // Differs from the record transaction in its version alone, so the two seeds show the encoder
  // the same content under versions 3 and 4.
  Transaction v4_copy = record;
  v4_copy.version = 4;
  const Transaction& v4 = v4_copy;
  write_seed("tx_encoding", "genesis", encode_to_vec(genesis, encode_tx_full));
  write_seed("tx_encoding", "stake", encode_to_vec(stake, encode_tx_full));
  write_seed("tx_encoding", "record-v3", encode_to_vec(record, encode_tx_full));
  write_seed("tx_encoding", "version-4", encode_to_vec(v4, encode_tx_full));

  // A block seed is one leading byte and then full encodings laid end to end, with no count or
  // separator between them.
  Bytes block{0x01};
  for (const Transaction* tx : {&genesis, &stake, &record, &v4}) {
    const Bytes b = encode_to_vec(*tx, encode_tx_full);
    block.insert(block.end(), b.begin(), b.end());
  }
  write_seed("block_commitments", "four-transactions", block);
  // Pairs of transactions of one shape both ways round: one order has the
  // larger txid first, where block order and sorted order differ.
  auto both_orders = [](const std::string& name, const Transaction& first) {
    // The copy differs only in lock_time, which is enough to make it another transaction. For the
    // stake it keeps the signature made for the first one.
    Transaction second = first;
    second.lock_time = first.lock_time + 5;
    for (const bool swapped : {false, true}) {
      Bytes block{0x00};
      for (const Transaction* tx : {swapped ? &second : &first, swapped ? &first : &second}) {
        const Bytes b = encode_to_vec(*tx, encode_tx_full);
        block.insert(block.end(), b.begin(), b.end());
      }
      write_seed("block_commitments", name + (swapped ? "-swapped" : ""), block);
    }
  };
  both_orders("two-stakes", stake);
  both_orders("two-records", record);
  // Each record kind alone.
  for (const std::uint32_t kind : {2u, 3u}) {
    // Replaces all three extensions with a single one and keeps the inputs and outputs, so the
    // block holds one record kind and not the other.
    Transaction alone = record;
    alone.extensions = {TxExtension{kind, {0x01}}};
    Bytes block{0x00};
    const Bytes b = encode_to_vec(alone, encode_tx_full);
    block.insert(block.end(), b.begin(), b.end());
    write_seed("block_commitments", "kind-" + std::to_string(kind) + "-alone", block);
  }

  // The two arrays pair by index: Register gets a 5-byte name, Update 64 bytes and Retire none.
  const SnRecordAction actions[] = {SnRecordAction::Register, SnRecordAction::Update, SnRecordAction::Retire};
  const std::size_t names[] = {5, 64, 0};
  for (int i = 0; i < 3; ++i) {
    write_seed("sn_record", "action-" + std::to_string(i), encode_to_vec(sample_record(actions[i], names[i]), encode_sn_record));
  }

  // Reader scripts: a record's fields, then every kind of read once.
  Bytes script{12, 0x00, 0x06, 0x04 | (1 << 3), 0x02, 0x02, 0x06, 0x01, 0x02, 0x05 | (4 << 3), 0x07, 0x03, 0x05 | (7 << 3)};
  // The record follows the script bytes in the same input. In both scripts the first byte equals
  // the number of script bytes after it, 12 here and 8 in the next one, so a changed script needs
  // a new count.
  const Bytes rec = encode_to_vec(sample_record(SnRecordAction::Update, 3), encode_sn_record);
  script.insert(script.end(), rec.begin(), rec.end());
  write_seed("codec_reader", "record-fields", script);
  // The length is explicit because a view made from the bare pointer would stop at the zero byte
  // in second place. The literal is split so that the letters after \x07 aren't taken as more hex
  // digits of that escape.
  write_seed("codec_reader", "every-read", std::string_view("\x08\x00\x01\x02\x03\x2c\x0d\x06\x07"
                                                            "abcdefghijklmnop\x02\x00\x00\x00xyqrstuvwxyz0123456789", 49));
}

// ---- Text formats ----------------------------------------------------------

void text_seeds() {
  int i = 0;
  for (const auto& v : vectors("sha256.json")) {
    const std::string digest = v.at("digest");
    // The digest goes in as its hex text, not decoded, since the target takes text.
    write_seed("hex", "sha256-" + std::to_string(i++), digest);
  }
  std::string upper = display_hash32(hash_of("x"));
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_seed("hex", "upper-hash", upper);
  write_seed("hex", "odd", std::string_view("abc"));
  // An even length gets past the first rule, so the model reports the 'z' at position 2.
  write_seed("hex", "bad-digit", std::string_view("00zz"));

  i = 0;
  for (const auto& v : vectors("bip350_bech32m.json")) {
    // A vector given as string_hex is decoded so that its raw bytes reach the seed; the others are
    // used as they stand.
    const std::string s = v.contains("string_hex") ? as_text(*hex_decode(v.at("string_hex").get<std::string>()))
                                                   : v.at("string").get<std::string>();
    write_seed("bech32m", "bip350-" + std::to_string(i), s);
    // Vectors 0, 3, 6 and so on also go to the address target, under the same number.
    if (i % 3 == 0) write_seed("address", "bip350-" + std::to_string(i), s);
    ++i;
  }
  const Network nets[] = {Network::Mainnet, Network::Testnet, Network::Regtest};
  for (const Network n : nets) {
    const std::string prefix(network_params(n).address_prefix);
    const std::string address = *encode_address(prefix, hash_of(prefix));
    write_seed("bech32m", "address-" + prefix, address);
    write_seed("address", prefix, address);
    // The separating zero byte is built with a count because appending the literal "\0" would add
    // nothing.
    write_seed("address", prefix + "-with-prefix", prefix + std::string(1, '\0') + address);
  }
  // Bech32 strings may be all upper case but not mixed, so the whole address is raised, prefix
  // included.
  std::string upper_address = *encode_address("rqnmk", Hash32{});
  for (char& c : upper_address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_seed("address", "upper", upper_address);

  // With eight decimals, 184467440737.09551615 is the largest 64-bit count of units, and
  // 1.234567891 has one decimal too many. The entry with \xc2\xa0 starts with a no-break space;
  // its digits are escaped so that they don't extend the \xa0 escape.
  const char* amounts[] = {"0", "10", "10.", ".5", "0.00000001", "21000000", " 1.5\t",
                           "\xc2\xa0\x30\x30\x37.5\n", "184467440737.09551615", "1.234567891", "-1"};
  i = 0;
  for (const char* a : amounts) write_seed("amount", std::to_string(i++), std::string_view(a));

  // These cover CRLF, outer and inner spaces, a tab, five combining accents on one letter, an
  // emoji with a variation selector and a zero-width space.
  const char* posts[] = {"hello", "a\r\nb", "  hello  \n   indented", "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81",
                         "\xe2\x9c\x85 done \xe2\x9d\xa4\xef\xb8\x8f", "tab\there", "\xe2\x80\x8bzero width"};
  i = 0;
  for (const char* p : posts) write_seed("post_text", std::to_string(i++), std::string_view(p));
  // Twenty line breaks between two letters, 22 bytes in all.
  write_seed("post_text", "twenty-lines", "a" + std::string(20, '\n') + "b");
  write_seed("post_text", "500-chars", std::string(500, 'x'));

  // Besides version numbers, a host name and an IP address, these hold stacked accents, a
  // right-to-left override and an ideographic full stop.
  const char* texts[] = {"Please update to version 1.2.3 this week.", "Wallet 2.0 is out, see the app store",
                         "Visit example.com now", "Mail us at team@", "192.168.0.1 is down",
                         "e\xcc\x81\xcc\x81\xcc\x81 marks", "ab12cd34ef abc123def4", "\xe2\x80\xae reversed",
                         "full\xe3\x80\x82stop"};
  i = 0;
  for (const char* t : texts) write_seed("announcement_text", std::to_string(i++), std::string_view(t));
}

// ---- Announcements ---------------------------------------------------------

// The bytes that FuzzedDataProvider reads as the given values: strings and
// the remaining text from the front, integers from the back.
class ProviderBytes {
 public:
  // Stores the high byte first; finish reverses the whole buffer, so the reader, working back from
  // the end, meets the high byte of the first integer first. The byte count must be what the
  // reader takes for that value's range, or every later integer shifts.
  void integer(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) back_.push_back(static_cast<char>(v >> (8 * i)));
  }
  // The provider ends a string at a backslash followed by anything but a second backslash. So a\b
  // is stored as a\\b and then closed with a backslash and a dot.
  void string(std::string_view s) {
    for (const char c : s) {
      front_ += c;
      if (c == '\\') front_ += '\\';
    }
    front_ += "\\.";
  }
  // The remaining text goes between the two buffers unescaped, as it is read to its end without a
  // terminator.
  std::string finish(std::string_view rest) const {
    return front_ + std::string(rest) + std::string(back_.rbegin(), back_.rend());
  }

 private:
  std::string front_, back_;
};

// Lays out the fields in the order fuzz::announcement_from consumes them, so a change to that
// order must be made here too. The read-back below stops the run if the two drift apart.
void announcement_seed(const std::string& name, const Announcement& a) {
  ProviderBytes p;
  const std::array<std::string_view, 3> names{"mainnet", "testnet", "regtest"};
  const auto known = std::find(names.begin(), names.end(), a.network);
  if (known != names.end()) {
    // A known network is written as its index, 0 to 2; any other name takes the byte 250 and is
    // then spelled out.
    p.integer(static_cast<std::uint64_t>(known - names.begin()), 1);
  } else {
    p.integer(250, 1);
    p.string(a.network);
  }
  p.integer(0, 1);  // the id in full
  p.integer(a.id, 8);
  p.integer(static_cast<std::uint8_t>(a.level), 1);
  p.integer(a.issued, 8);
  p.integer(1, 1);  // expires as issued + a lifetime
  // Three bytes hold lifetimes up to 16777215, and expires must not be before issued. One day,
  // 86400, is 0x015180 and fits.
  p.integer(a.expires - a.issued, 3);
  p.integer(a.min_version ? 1 : 0, 1);
  if (a.min_version) p.string(*a.min_version);
  const std::string bytes = p.finish(a.text);
  // The provider reads from this string without copying it, so the string must outlive it.
  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (fuzz::announcement_from(in) != a) die("the announcement seed " + name + " does not read back");
  write_seed("announcement", name, bytes);
}

// One announcement is changed step by step, so the order matters: each seed inherits what the last
// one set. The unknown-network seed, for one, keeps the critical level, minimum version and quoted
// text.
void announcement_seeds() {
  Announcement a;
  a.network = "testnet";
  a.id = 7;
  a.level = AnnouncementLevel::Info;
  a.text = "Please update to version 1.2.3 this week.";
  a.issued = 1791849600;
  a.expires = a.issued + 86400;
  announcement_seed("info", a);
  a.level = AnnouncementLevel::Critical;
  a.min_version = "1.2.3";
  a.text = "A \"quoted\" word and a back\\slash";
  announcement_seed("critical", a);
  // The capital letter makes this miss the list of known names, so it takes the spelled-out path.
  a.network = "Testnet";
  announcement_seed("unknown-network", a);
  a.network = "regtest";
  a.min_version = "01.002.3";
  a.expires = a.issued + ANNOUNCEMENT_MAX_LIFETIME;
  a.text = "caf\xc3\xa9 \xe2\x82\xac 100 at the longest lifetime";
  announcement_seed("longest", a);
}

// ---- Room messages ---------------------------------------------------------

void room_seeds() {
  const Ed25519SigningKey team = keytool::regtest_team_signing_key();
  // A second fixed key, distinct from the team's, signs the posts and votes of ordinary users.
  std::array<std::uint8_t, 32> other_seed;
  other_seed.fill(0x24);
  const Ed25519SigningKey other = Ed25519SigningKey::from_seed(other_seed);
  const std::uint64_t issued = 1791849600;

  struct Seed {
    std::string name;
    std::uint8_t params;  // the target's first byte
    UnsignedRoomMessage message;
    // Points at one of the two keys above, which outlive the list.
    const Ed25519SigningKey* key;
  };
  // The first byte packs the network in its low two bits and the channel in the next two. Regtest
  // with ideas is 2 | 8 = 10, and the check below gets the channel back as (10 >> 2) & 3 = 2.
  const std::uint8_t regtest = 2, dev = 0 << 2, general = 1 << 2, ideas = 2 << 2;
  // The hide is judged in the dev channel although its own channel field says General. The mainnet
  // seed is signed with the regtest team key, so it is the one expected to fail.
  std::vector<Seed> seeds{
      {"team-post", regtest | dev, {room_body::Post{"Release 1.4 is out."}, issued, Network::Regtest, Channel::Dev}, &team},
      {"team-hide", regtest | dev, {room_body::Hide{hash_of("post")}, issued, Network::Regtest, Channel::General}, &team},
      {"general-post", regtest | general,
       {room_body::Post{"hello\nworld \xe2\x82\xac"}, issued, Network::Regtest, Channel::General}, &other},
      {"ideas-upvote", regtest | ideas, {room_body::Upvote{}, issued, Network::Regtest, Channel::Ideas}, &other},
      {"too-old", regtest | general | (2 << 6) | (1 << 4),
       {room_body::Post{"x"}, issued, Network::Regtest, Channel::General}, &other},
      {"mainnet-team", 0 | dev, {room_body::Post{"x"}, issued, Network::Mainnet, Channel::Dev}, &team},
  };
  for (const Seed& s : seeds) {
    Bytes bytes{s.params};
    const Bytes m = encode_room_message(sign_room_message(s.message, *s.key));
    bytes.insert(bytes.end(), m.begin(), m.end());
    const bool passes = s.name != "mainnet-team";  // judged at its own time, no oldest
    const Channel channel = static_cast<Channel>((s.params >> 2) & 3);
    // Each seed is judged before it is written, so a changed message rule stops the run instead of
    // leaving seeds that no longer reach their case.
    if (check_room_message(m, s.message.network, channel, issued, std::nullopt).has_value() != passes) {
      die("the room message seed " + s.name + " is not judged as meant");
    }
    write_seed("room_message", s.name, bytes);
  }
}

// ---- Key files, seed files, coins files, command lines --------------------

void key_file_seeds() {
  // A fixed salt and nonce make the same files on every run.
  const std::array<std::uint8_t, NODE_KEY_SALT_BYTES> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<std::uint8_t, NODE_KEY_NONCE_BYTES> nonce;
  nonce.fill(0x4e);
  struct File {
    std::string name;
    Network network;
    KdfParams params;
  };
  // The costs stay at or below the target's cap (64 KiB, 2 passes, 2 lanes).
  for (const File& f : {File{"regtest", Network::Regtest, {8, 1, 1}}, File{"testnet-two-lanes", Network::Testnet, {64, 2, 2}},
                        File{"mainnet", Network::Mainnet, {16, 1, 1}}}) {
    const auto file = encrypted_node_key_bytes(f.network, secret_of(0x2a), "fuzzing-password", f.params, salt, nonce);
    if (!file) die("cannot make the encrypted node key file " + f.name);
    // Opening the file again proves that network, password and costs agree before it becomes a
    // seed.
    if (!decrypt_node_key_file(*file, f.network, "fuzzing-password")) die("the node key file " + f.name + " does not open");
    // The target takes this byte modulo 3 as the network and divides it by 3 for the password.
    // Values 0 to 2 therefore pick the first password, the one used above.
    Bytes bytes{static_cast<std::uint8_t>(f.network)};
    bytes.insert(bytes.end(), file->begin(), file->end());
    write_seed("node_key_file", f.name, bytes);
    if (f.network == Network::Regtest) {
      // The 45 bytes are the selector and 44 of the file: 9 up to the name, 7 for "regtest", 12 of
      // costs and 16 of salt. That is just enough to pass the header checks with nothing left to
      // decrypt.
      write_seed("node_key_file", "header-only", ByteView(bytes).first(45));
      Bytes version2 = bytes;
      // The selector shifts the file by one, so index 8 is the file's version byte at 7. Nine
      // bytes suffice because the version is judged before the rest of the header.
      version2[8] = 2;
      write_seed("node_key_file", "version-2", ByteView(version2).first(9));
      // The selector 5 keeps the network, 5 % 3 = 2, but picks password 5 / 3 = 1, which didn't
      // encrypt this file.
      Bytes wrong_password = bytes;
      wrong_password[0] = 2 + 3;  // regtest, the second password
      write_seed("node_key_file", "wrong-password", wrong_password);
    }
  }

  int i = 0;
  for (const auto& v : vectors("rfc6979_secp256k1.json")) {
    const std::string hex = v.at("private_key");
    write_seed("plain_node_key", "rfc6979-" + std::to_string(i++), hex + "\n");
  }
  std::string upper(secret_to_hex(secret_of(0x2a)).view());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_seed("plain_node_key", "upper-in-spaces", "  " + upper + " \r\n");
  // This is the order of the secp256k1 group, one above the largest valid private key.
  write_seed("plain_node_key", "group-order",
             std::string_view("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"));

  i = 0;
  for (const auto& v : vectors("eip2333.json")) {
    const std::string seed = v.at("seed");
    write_seed("seed_file", "eip2333-" + std::to_string(i++), seed + "\n");
  }
  // EIP-2333 asks for at least 32 bytes of seed: 64 digits meet that exactly, 62 fall one byte
  // short, and the 66 below are one byte over.
  write_seed("seed_file", "64-digits", std::string(64, 'a') + "\n");
  write_seed("seed_file", "62-digits", std::string(62, 'b'));
  write_seed("seed_file", "upper-in-blank-lines", "\n\n  " + std::string(66, 'C') + "  \n");

  const std::string txid = display_hash32(hash_of("coin"));
  // By the target's model only the first entry counts, as the second is a stake. Its 10.5 coins
  // and 1050000000 units agree at eight decimals.
  write_seed("coins_file", "listunspent",
             R"([{"txid":")" + txid + R"(","vout":1,"address":"rqnmk1...","amount":"10.5","amount_units":1050000000,)"
             R"("kind":"pay","spendable":true,"confirmations":12},)"
             R"({"txid":")" + txid + R"(","vout":2,"amount_units":5,"kind":"stake","spendable":false}])" "\n");
  write_seed("coins_file", "empty", std::string_view("[]"));
  write_seed("coins_file", "no-txid", std::string_view(R"([{"kind":"pay","spendable":true}])"));
  // Holds the largest accepted vout, 0xFFFFFFFF, and the largest 64-bit amount, with an upper-case
  // txid. The number, the string and the entry with kind "Pay" are to be skipped without an error.
  write_seed("coins_file", "limits",
             R"( [{"kind":"pay","spendable":true,"txid":")" + upper + R"(","vout":4294967295,)"
             R"("amount_units":18446744073709551615}, 3, "x", {"kind":"Pay","spendable":"true"}] )");
  write_seed("coins_file", "object", std::string_view(R"({"coins":[]})"));

  // Mostly one line for each command, then the help forms and a line with --out=k and an unknown
  // option.
  const std::vector<std::vector<std::string>> lines{
      {"--help"},
      {"new-key", "--out", "k", "--network", "testnet"},
      {"new-node-key", "--network", "regtest", "--out", "n"},
      {"encrypt-node-key", "--plain", "p", "--out", "o"},
      {"fund-keys", "--network", "regtest", "--threshold", "2", "--keys", "3"},
      {"announce-key", "new", "--out", "a"},
      {"announce-sign", "--key", "a", "--network", "testnet", "--id", "1", "--level", "critical", "--text", "t",
       "--expires", "100", "--min-version", "1.2.3"},
      {"team-key", "regtest", "--out", "t"},
      {"team-sign", "--key", "k", "--network", "regtest", "--channel", "dev", "--text", "hello"},
      {"new-finality-seed", "--out", "s"},
      {"stake", "--key", "k", "--coins", "c", "--voter", "v", "--finality-seed", "a", "--finality-seed", "b",
       "--count", "2", "--amount", "10.5", "--fee-rate", "3"},
      {"node-record", "--action", "register", "--key", "k", "--coins", "c", "--node-key", "n", "--height", "5",
       "--commission", "5.5", "--name", "node", "--services", "1"},
      {"team-hide", "--key", "k", "--network", "regtest", "--channel", "general", "--post", "00"},
      {"help", "stake"},
      {"stake", "-h"},
      {"new-key", "--out=k", "--bogus"},
  };
  i = 0;
  for (const auto& line : lines) {
    std::string bytes;
    for (const std::string& arg : line) {
      // A zero byte goes between arguments, not after the last: help and stake become ten bytes.
      if (!bytes.empty()) bytes += '\0';
      bytes += arg;
    }
    // The place in the list keeps names apart when a command appears twice, as in 10-stake and
    // 14-stake.
    write_seed("cli", std::to_string(i++) + "-" + line[0], bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: make_seeds <corpus folder>");
  g_root = argv[1];
  // Seeds are named by their place in the lists below, so a seed added or
  // dropped renames others: every old seed-* file goes first, or stale
  // copies would stay in the corpus.
  std::vector<fs::path> old;
  // A missing folder is no error: there is nothing to remove, and write_seed creates it.
  if (fs::is_directory(g_root)) {
    for (const auto& entry : fs::recursive_directory_iterator(g_root)) {
      if (entry.is_regular_file() && entry.path().filename().string().starts_with("seed-")) old.push_back(entry.path());
    }
  }
  // Removal waits until the walk is over, because deleting entries during a directory iteration
  // leaves it unspecified what the iterator still sees. A failed removal throws and ends the run
  // before new seeds are written.
  for (const fs::path& p : old) fs::remove(p);
  // These five share only g_root and write different files, so their order doesn't matter.
  transaction_seeds();
  text_seeds();
  announcement_seeds();
  room_seeds();
  key_file_seeds();
  return 0;
}

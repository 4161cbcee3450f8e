// Times whole qnmk-keytool commands against their floor programs: each job
// runs the command (A) and its floor (B) in turn, A B A B ..., as separate
// processes, and reports for each the fastest and the median wall time, the
// median of the pair-by-pair ratios A/B, and the largest peak RSS of the
// child (wait4's ru_maxrss). Pairing keeps the ratio meaningful while other
// work on the machine speeds up or slows down. The fixtures (key files,
// seeds, coins files, a signed record) are made in a fresh temporary folder,
// removed at the end.
//
//   qnmk_bench_compare [--pairs N] [--big-pairs N] [--only SUBSTRING] [--tool PATH]
//
// --pairs: pairs of each small job (default 11); --big-pairs: of the
// 100000-coin job (default 3); --only: the jobs whose name holds the text;
// --tool: another qnmk-keytool binary to time (an older build, say).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef QNMK_KEYTOOL_BIN
#error "QNMK_KEYTOOL_BIN must name the built qnmk-keytool"
#endif
#ifndef QNMK_FLOOR_BIN
#error "QNMK_FLOOR_BIN must name the built floor program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPasswordVariable = "QNMK_SERVICE_KEY_PASSWORD";
constexpr const char* kPassword = "bench password";
const std::string kVoter = "02" + std::string(64, 'a');
constexpr std::size_t kBigCoins = 100000;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "qnmk_bench_compare: %s\n", why.c_str());
  std::exit(1);
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex64(std::uint64_t n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064llx", static_cast<unsigned long long>(n));
  return buf;
}

// A coins file as `qnmk-cli listunspent` saves it: one spendable pay coin
// per amount, each with its own txid.
std::string coins_json(const std::vector<std::uint64_t>& amounts) {
  std::string json = "[";
  json.reserve(amounts.size() * 130);
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    if (i) json += ",\n";
    json += R"({"kind":"pay","spendable":true,"txid":")" + hex64(i + 1) + R"(","vout":)" + std::to_string(i % 4) +
            R"(,"amount_units":)" + std::to_string(amounts[i]) + "}";
  }
  return json + "]\n";
}

struct Run {
  double seconds = 0;
  double rss_mib = 0;
};

struct Command {
  std::vector<std::string> argv;
  bool password = false;                  // QNMK_SERVICE_KEY_PASSWORD set
  std::function<void()> before;           // run before each start, outside the time
  std::function<std::string()> check;     // after each run: empty, or what is wrong
};

Command plain(std::vector<std::string> argv) {
  Command c;
  c.argv = std::move(argv);
  return c;
}
Command checked(std::vector<std::string> argv, std::function<std::string()> check) {
  Command c = plain(std::move(argv));
  c.check = std::move(check);
  return c;
}
Command with_password(std::vector<std::string> argv, std::function<void()> before) {
  Command c = plain(std::move(argv));
  c.password = true;
  c.before = std::move(before);
  return c;
}

// Runs one child with standard input on /dev/null, standard output and
// error into files of `dir`; its wall time from fork to reaping.
Run run(const Command& c, const fs::path& dir) {
  if (c.before) c.before();
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(std::string(kPasswordVariable) + "=")) continue;
    env_store.emplace_back(*e);
  }
  if (c.password) env_store.push_back(std::string(kPasswordVariable) + "=" + kPassword);
  std::vector<char*> envp, argv;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = c.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die(c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : "") + " failed:\n" + read_text(err));
  }
  if (c.check) {
    if (const std::string wrong = c.check(); !wrong.empty()) die(c.argv[1] + ": " + wrong);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Job {
  std::string name;
  std::string floor_text;
  Command tool, floor;
  int pairs = 0;
  double max_ratio = 0;
  double max_rss_mib = 0;  // 0: no memory target
};

struct Row {
  std::string name;
  double a_min = 0, a_med = 0, b_min = 0, b_med = 0, ratio = 0, a_rss = 0, b_rss = 0;
  bool ok = true;
};

Row measure(const Job& job, const fs::path& dir) {
  // One run of each first, unmeasured: the files are in the page cache and
  // the libraries mapped for every measured run alike.
  run(job.tool, dir);
  run(job.floor, dir);
  std::vector<double> a, b, ratios;
  Row row{job.name};
  for (int i = 0; i < job.pairs; ++i) {
    const Run ra = run(job.tool, dir);
    const Run rb = run(job.floor, dir);
    a.push_back(ra.seconds);
    b.push_back(rb.seconds);
    ratios.push_back(ra.seconds / rb.seconds);
    row.a_rss = std::max(row.a_rss, ra.rss_mib);
    row.b_rss = std::max(row.b_rss, rb.rss_mib);
  }
  row.a_min = *std::min_element(a.begin(), a.end());
  row.b_min = *std::min_element(b.begin(), b.end());
  row.a_med = median(a);
  row.b_med = median(b);
  row.ratio = median(ratios);
  row.ok = row.ratio <= job.max_ratio && (job.max_rss_mib == 0 || row.a_rss <= job.max_rss_mib);
  return row;
}

// The hex transaction on standard output must spend `inputs` coins: its
// version (4 bytes) is followed by the input count, a little-endian u32.
std::function<std::string()> expect_inputs(fs::path out, std::size_t inputs) {
  return [out, inputs]() -> std::string {
    std::ifstream in(out, std::ios::binary);
    char head[17] = {};
    in.read(head, 16);
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i) {
      unsigned byte = 0;
      if (std::sscanf(head + 8 + 2 * i, "%2x", &byte) != 1) return "no transaction printed";
      count = (count << 8) | byte;
    }
    if (count != inputs) return "the transaction spends " + std::to_string(count) + " coins, not " + std::to_string(inputs);
    return "";
  };
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 11, big_pairs = 3;
  std::string only, tool = QNMK_KEYTOOL_BIN;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pairs" && i + 1 < argc) pairs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--big-pairs" && i + 1 < argc) big_pairs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--tool" && i + 1 < argc) tool = argv[++i];
    else die("usage: qnmk_bench_compare [--pairs N] [--big-pairs N] [--only SUBSTRING] [--tool PATH]");
  }

  std::string dir_template = (fs::temp_directory_path() / "qnmk-bench-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) die("mkdtemp failed");
  const fs::path dir = dir_template;
  const std::string floor = QNMK_FLOOR_BIN;
  const auto file = [&](const char* name) { return (dir / name).string(); };

  // Fixtures. The paying key, a finality seed and a plain node key.
  write_text(file("pay.key"), std::string(62, '0') + "07\n");
  write_text(file("seed"), std::string(64, '1') + "\n");
  write_text(file("node.key"), std::string(62, '0') + "03\n");
  write_text(file("small.json"), coins_json({1000'00000000, 20'00000000, 5'00000000}));
  // 100000 coins, every one needed: 99999 coins of 10286 base units, each
  // worth 10000 once its own input's fee (143 bytes at 2 a byte) is paid,
  // and one larger coin, taken first, worth 4600 more: enough for the rest
  // of the fee (about 700), while without any one small coin the sum falls
  // short of 10 QNMK.
  std::vector<std::uint64_t> big(kBigCoins, 10286);
  big[kBigCoins / 2] = 10286 + 4600;
  write_text(file("big.json"), coins_json(big));
  std::string address;
  {
    // The paying key's address, for the reward, and a record signed for the
    // first small coin (the two-machine mode's second step).
    Command anchor = plain({tool, "node-record", "--action", "register", "--height", "100", "--node-key", file("node.key"),
                    "--reward-address", "", "--anchor", hex64(1) + ":0"});
    Command stake1 = plain({tool, "stake", "--key", file("pay.key"), "--coins", file("small.json"), "--voter", kVoter,
                    "--finality-seed", file("seed"), "--count", "1"});
    run(stake1, dir);
    const std::string summary = read_text(dir / "stderr");
    const auto at = summary.find("from:      ");
    if (at == std::string::npos) die("no address in the stake summary");
    address = summary.substr(at + 11, summary.find('\n', at) - at - 11);
    anchor.argv[9] = address;
    run(anchor, dir);
    std::string record = read_text(dir / "stdout");
    while (!record.empty() && record.back() == '\n') record.pop_back();
    write_text(file("signed.hex"), record);
    // The floor's signature to check, made here as the record is: before
    // any timing.
    run(plain({floor, "check-fixture", file("node.key")}), dir);
    write_text(file("check.hex"), read_text(dir / "stdout"));
  }
  const std::string signed_record = read_text(dir / "signed.hex");

  const fs::path out = dir / "stdout";
  const auto new_out = [&] { fs::remove(dir / "node-new.key"); };
  std::vector<Job> jobs;
  const std::vector<std::string> stake_args = {tool, "stake", "--key", file("pay.key"), "--voter", kVoter,
                                               "--finality-seed", file("seed"), "--coins"};
  const auto stake = [&](const char* coins, const char* count) {
    std::vector<std::string> a = stake_args;
    a.insert(a.end(), {file(coins), "--count", count});
    return a;
  };
  jobs.push_back({"stake --count 50, one seed", "1 EIP-2333 key, 1 BLS signature, 1 ECDSA signature",
                  checked(stake("small.json", "50"), expect_inputs(out, 1)),
                  plain({floor, "stake", file("pay.key"), file("seed"), "1"}), pairs, 1.5});
  jobs.push_back({"stake --count 1", "1 EIP-2333 key, 1 BLS signature, 1 ECDSA signature",
                  checked(stake("small.json", "1"), expect_inputs(out, 1)),
                  plain({floor, "stake", file("pay.key"), file("seed"), "1"}), pairs, 1.5});
  jobs.push_back({"node-record --node-key --coins", "1 record signature, 1 ECDSA signature",
                  checked({tool, "node-record", "--action", "register", "--height", "100", "--key", file("pay.key"),
                    "--coins", file("small.json"), "--node-key", file("node.key"), "--reward-address", address},
                          expect_inputs(out, 1)),
                  plain({floor, "record", file("pay.key"), file("node.key"), "1"}), pairs, 1.5});
  jobs.push_back({"node-record --signed-record --coins", "1 ECDSA verification, 1 ECDSA signature",
                  checked({tool, "node-record", "--action", "register", "--height", "100", "--key", file("pay.key"),
                    "--coins", file("small.json"), "--signed-record", signed_record},
                          expect_inputs(out, 1)),
                  plain({floor, "signed-record", file("pay.key"), file("check.hex"), "1"}), pairs, 1.5});
  jobs.push_back({"stake, 100k coins, every coin spent", "1 key, 1 BLS signature, 100000 ECDSA signatures",
                  checked(stake("big.json", "1"), expect_inputs(out, kBigCoins)),
                  plain({floor, "stake", file("pay.key"), file("seed"), std::to_string(kBigCoins)}), big_pairs, 1.3,
                  64});
  jobs.push_back({"new-node-key", "1 libsodium Argon2id (64 MiB, 3 passes)",
                  with_password({tool, "new-node-key", "--out", file("node-new.key")}, new_out),
                  plain({floor, "argon2id"}), pairs, 1.1, 72});
  jobs.push_back({"encrypt-node-key", "1 libsodium Argon2id (64 MiB, 3 passes)",
                  with_password({tool, "encrypt-node-key", "--plain", file("node.key"), "--out", file("node-new.key")},
                                new_out),
                  plain({floor, "argon2id"}), pairs, 1.1, 72});

  std::printf("%-38s %19s %19s %7s %15s  %s\n", "command (A) vs its floor (B)", "A min/median ms",
              "B min/median ms", "A/B", "peak RSS A/B", "target");
  bool all_ok = true;
  for (const Job& job : jobs) {
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    const Row r = measure(job, dir);
    std::ostringstream target;
    target << "<= " << job.max_ratio << "x";
    if (job.max_rss_mib != 0) target << ", <= " << job.max_rss_mib << " MiB";
    std::printf("%-38s %9.1f /%8.1f %9.1f /%8.1f %6.2fx %6.1f/%5.1f MiB  %s %s\n", job.name.c_str(),
                1000 * r.a_min, 1000 * r.a_med, 1000 * r.b_min, 1000 * r.b_med, r.ratio, r.a_rss, r.b_rss,
                target.str().c_str(), r.ok ? "ok" : "MISSED");
    std::printf("%-38s   B: %s; %d pairs\n", "", job.floor_text.c_str(), job.pairs);
    std::fflush(stdout);
    all_ok = all_ok && r.ok;
  }
  fs::remove_all(dir);
  return all_ok ? 0 : 2;
}

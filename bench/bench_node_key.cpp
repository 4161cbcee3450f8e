// The cost of a new encrypted node key: the file key's derivation at the
// new-file settings (Argon2id 64 MiB, 3 passes, 1 lane, then HKDF), the raw
// libsodium Argon2id it rests on, and the whole new-node-key command run as
// the built binary. For the command, each iteration also times one raw
// Argon2id call (outside the measured time), so the ratio compares the two
// in the same run; the child's peak memory comes from wait4's rusage.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qnmk/wallet_core/node_key_file.hpp"

#ifndef QNMK_KEYTOOL_BIN
#error "QNMK_KEYTOOL_BIN must name the built qnmk-keytool"
#endif

extern char** environ;

namespace {

using namespace qnmk;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";

double raw_argon2id_seconds() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<std::uint8_t, 16> salt{};
  salt.fill(0x42);
  std::array<std::uint8_t, 32> out{};
  const auto start = Clock::now();
  const int rc = crypto_pwhash(out.data(), out.size(), kPassword, std::strlen(kPassword), salt.data(),
                               NEW_FILE_KDF_PARAMS.t_cost, std::size_t{NEW_FILE_KDF_PARAMS.m_cost} * 1024,
                               crypto_pwhash_ALG_ARGON2ID13);
  const auto end = Clock::now();
  benchmark::DoNotOptimize(out);
  if (rc != 0) std::abort();
  return std::chrono::duration<double>(end - start).count();
}

void BM_RawLibsodiumArgon2id(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raw_argon2id_seconds());
}
BENCHMARK(BM_RawLibsodiumArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DeriveFileKey(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  salt.fill(0x42);
  for (auto _ : state) {
    auto key = derive_file_key(kPassword, salt, NEW_FILE_KDF_PARAMS);
    if (!key) state.SkipWithError("derive_file_key failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveFileKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct ChildRun {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// new-node-key with the password in the environment, standard input and
// output on /dev/null.
ChildRun run_new_node_key(const std::string& out) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("QNMK_SERVICE_KEY_PASSWORD=")) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back(std::string("QNMK_SERVICE_KEY_PASSWORD=") + kPassword);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = {QNMK_KEYTOOL_BIN, "new-node-key", "--out", out};
  std::vector<char*> argv;
  for (auto& s : arg_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  ChildRun run;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.max_rss_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_NewNodeKeyCommand(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qnmk-bench-node-key-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<double> command, raw;
  long max_rss_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    raw.push_back(raw_argon2id_seconds());
    const std::string out = (dir / ("node-" + std::to_string(command.size()) + ".key")).string();
    state.ResumeTiming();
    const ChildRun run = run_new_node_key(out);
    if (run.status != 0) state.SkipWithError("new-node-key failed");
    command.push_back(run.seconds);
    max_rss_kib = std::max(max_rss_kib, run.max_rss_kib);
  }
  std::filesystem::remove_all(dir);
  // Medians: the machine's other work shows up as outliers in either series.
  state.counters["command_ms"] = 1000 * median(command);
  state.counters["raw_argon2id_ms"] = 1000 * median(raw);
  state.counters["ratio"] = median(command) / median(raw);
  state.counters["max_rss_MiB"] = static_cast<double>(max_rss_kib) / 1024;
}
BENCHMARK(BM_NewNodeKeyCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

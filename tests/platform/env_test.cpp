#include "qnmk/platform/env.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qnmk {
namespace {

constexpr const char* kVar = "QNMK_ENV_TEST_SECRET";
constexpr const char* kChildMarker = "QNMK_ENV_TEST_CHILD";

std::string proc_environ() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TakeSecretEnv, UnsetIsNone) {
  ::unsetenv(kVar);
  auto got = take_secret_env(kVar);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_FALSE(env_is_set(kVar));
}

TEST(TakeSecretEnv, CopiesExactlyAndRemoves) {
  for (const std::string& value : {std::string("pass word "), std::string(""), std::string(" \t x"),
                                  std::string("\xff\xfe not text"), std::string(5000, 'p')}) {
    ASSERT_EQ(::setenv(kVar, value.c_str(), 1), 0);
    EXPECT_TRUE(env_is_set(kVar));
    auto got = take_secret_env(kVar);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->view(), value);
    EXPECT_FALSE(env_is_set(kVar));
    EXPECT_EQ(std::getenv(kVar), nullptr);
  }
}

TEST(TakeSecretEnv, RefusesANameThatCannotBeRemoved) {
  EXPECT_EQ(take_secret_env("A=B"), std::unexpected(OsError{EINVAL}));
  EXPECT_EQ(take_secret_env(""), std::unexpected(OsError{EINVAL}));
}

// The child's side of the next test: when this binary is started with the
// marker, it checks its own initial environment (the memory that
// /proc/<pid>/environ shows) before any test runs and exits with the result.
int child_check() {
  const std::string first = "first-value-7c1e9a", second = "second-value-52d0b4";
  const std::string before = proc_environ();
  if (before.find(first) == std::string::npos || before.find(second) == std::string::npos) return 2;
  auto got = take_secret_env(kVar);
  if (!got || !got->has_value()) return 3;
  if ((*got)->view() != first) return 4;  // the first entry, as getenv sees it
  const std::string after = proc_environ();
  if (after.find(first) != std::string::npos) return 5;
  if (after.find(second) != std::string::npos) return 6;
  if (std::getenv(kVar) != nullptr) return 7;
  if (after.find(std::string(kChildMarker) + "=1") == std::string::npos) return 8;  // the rest is untouched
  return 0;
}

const bool kChildRan = [] {
  if (std::getenv(kChildMarker) != nullptr) std::_Exit(child_check());
  return false;
}();

TEST(TakeSecretEnv, GoneFromProcEnvironOfAFreshProcess) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The variable twice, as execve allows: neither value may stay behind.
    std::string a = std::string(kVar) + "=first-value-7c1e9a";
    std::string b = std::string(kVar) + "=second-value-52d0b4";
    std::string c = std::string(kChildMarker) + "=1";
    char* envp[] = {a.data(), c.data(), b.data(), nullptr};
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    ::execve(self, argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check failed at step " << WEXITSTATUS(status);
  EXPECT_FALSE(kChildRan);
}

}  // namespace
}  // namespace qnmk

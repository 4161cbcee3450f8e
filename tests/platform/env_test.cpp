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

// Runs in a child started with the variable in its initial environment (the
// memory /proc/<pid>/environ shows); skipped in a normal run.
TEST(TakeSecretEnvChild, GoneFromProcEnviron) {
  if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs only in the child";
  const std::string first = "first-value-7c1e9a", second = "second-value-52d0b4";
  ASSERT_NE(proc_environ().find(first), std::string::npos);
  ASSERT_NE(proc_environ().find(second), std::string::npos);

  auto got = take_secret_env(kVar);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->view(), first);  // the first entry, as getenv sees it
  const std::string after = proc_environ();
  EXPECT_EQ(after.find(first), std::string::npos);
  EXPECT_EQ(after.find(second), std::string::npos);
  EXPECT_EQ(std::getenv(kVar), nullptr);
  EXPECT_NE(after.find(std::string(kChildMarker) + "=1"), std::string::npos);  // the rest is untouched
}

TEST(TakeSecretEnv, GoneFromProcEnvironOfAFreshProcess) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The variable twice, as execve allows: neither value may stay behind.
    std::string a = std::string(kVar) + "=first-value-7c1e9a";
    std::string b = std::string(kVar) + "=second-value-52d0b4";
    std::string c = std::string(kChildMarker) + "=1";
    char* envp[] = {a.data(), c.data(), b.data(), nullptr};
    char filter[] = "--gtest_filter=TakeSecretEnvChild.GoneFromProcEnviron";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter, nullptr};
    ::execve(self, argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qnmk

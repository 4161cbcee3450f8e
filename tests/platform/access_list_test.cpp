/*
 * Checks how the owner, group, mode bits and POSIX ACL of real files in a scratch folder turn into
 * a list of identities, and how a reset trims that list. Most tests make a file with known rights,
 * read its list back and compare it whole, so the order of entries counts as well. They expect new
 * files to belong to the effective user and group of the test process. Where the file system has
 * no ACLs, the tests that need them are skipped.
 */
#include "qnmk/platform/access_list.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qnmk {
namespace {

using test::TempDir;

// A new empty file of that mode in the folder; its path.
std::string make_file(const TempDir& dir, const std::string& name, mode_t mode = 0600) {
  const std::string p = dir.file(name);
  // O_EXCL makes a name used twice abort instead of testing an older file. The mode is left to
  // fchmod because the umask would cut it here: 0070 under umask 022 would become 0050.
  const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) std::abort();
  ::fchmod(fd, mode);
  ::close(fd);
  return p;
}

AccessEntry allowed(std::string id) { return AccessEntry{ACCESS_ALLOWED_ENTRY, 0, std::move(id)}; }

// Sets an access ACL from its text form; false when the file system has none.
bool set_acl(const std::string& path, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const int r = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
  // Saved at once, since acl_free may change errno.
  const int code = errno;
  acl_free(acl);
  if (r != 0 && (code == ENOTSUP || code == EOPNOTSUPP)) return false;
  // Any other error is recorded as a failure, which still counts although the caller then skips.
  EXPECT_EQ(r, 0) << "acl_set_file: " << code;
  return r == 0;
}

TEST(AccessList, UserIsTheEffectiveUid) {
  EXPECT_EQ(current_user_identity(), std::to_string(::geteuid()));
  // Group and everyone entries can never be mistaken for a user.
  EXPECT_NE(group_identity(::getegid()), user_identity(::getegid()));
  EXPECT_EQ(group_identity(7), "group:7");
  EXPECT_NE(std::string(EVERYONE_IDENTITY), current_user_identity());
}

TEST(AccessList, ModeBitsBecomeOwnerGroupAndEveryoneEntries) {
  TempDir dir;
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = group_identity(::getegid());
  struct Case {
    mode_t mode;
    std::vector<AccessEntry> entries;
  };
  // An entry appears when any of its three bits is set, so execute alone is enough in 0001. Mode
  // 0000 gives no entries, yet has_list stays true.
  const std::vector<Case> cases = {
      {0600, {allowed(uid)}},
      {0400, {allowed(uid)}},
      {0640, {allowed(uid), allowed(gid)}},
      {0644, {allowed(uid), allowed(gid), allowed(EVERYONE_IDENTITY)}},
      {0604, {allowed(uid), allowed(EVERYONE_IDENTITY)}},
      {0070, {allowed(gid)}},
      {0001, {allowed(EVERYONE_IDENTITY)}},
      {0000, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string p = make_file(dir, "f" + std::to_string(n++), c.mode);
    auto facts = read_access_list(p);
    ASSERT_TRUE(facts) << std::oct << c.mode;
    EXPECT_TRUE(facts->has_list);
    EXPECT_TRUE(facts->is_protected);
    EXPECT_EQ(facts->entries, c.entries) << std::oct << c.mode;
  }
}

TEST(AccessList, NamedAclEntriesAreListed) {
  TempDir dir;
  const std::string p = make_file(dir, "key");
  // User 12345 has no rights and is listed all the same, while the owning group and others, also
  // with ---, are not.
  if (!set_acl(p, "u::rw-,u:12345:---,g::---,g:54321:r--,m::---,o::---")) GTEST_SKIP() << "no ACL support here";
  auto facts = read_access_list(p);
  ASSERT_TRUE(facts);
  // The mask is 0 (group bits 0), yet named entries count: who is named,
  // not what they may do.
  EXPECT_EQ(facts->entries, (std::vector<AccessEntry>{allowed(std::to_string(::geteuid())), allowed("12345"),
                                                      allowed("group:54321")}));
}

TEST(AccessList, MissingFileIsAnError) {
  TempDir dir;
  auto facts = read_access_list(dir.path() + "/missing");
  ASSERT_FALSE(facts);
  EXPECT_EQ(facts.error(), OsError{ENOENT});
}

TEST(AccessList, SymbolicLinksAreFollowed) {
  TempDir dir;
  const std::string target = make_file(dir, "target", 0644);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto facts = read_access_list(link);
  ASSERT_TRUE(facts);
  // Owner, group and everyone, from the target's 0644.
  EXPECT_EQ(facts->entries.size(), 3u);
}

TEST(AccessList, ResetDropsNamedEntries) {
  TempDir dir;
  const std::string p = make_file(dir, "key");
  // With this ACL the mode reads 0640, since its group bits show the mask. A plain chmod to 0600
  // would only clear the mask and leave 12345 named, and the list would still show it.
  if (!set_acl(p, "u::rw-,u:12345:r--,g::---,m::r--,o::---")) GTEST_SKIP() << "no ACL support here";
  const int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(reset_access_list(fd, 0600));
  ::close(fd);
  auto facts = read_access_list(p);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->entries, (std::vector<AccessEntry>{allowed(std::to_string(::geteuid()))}));
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace qnmk

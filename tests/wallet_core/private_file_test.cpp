/*
 * Tests how a file is kept to one user, first as a pure rule and then on disk. The rule gets
 * made-up access lists and must say whether they admit the given user alone. The disk tests create
 * files under different umasks and folder ACLs, and compare what create_user_only_file leaves
 * behind with the mode bits, the content and the answer of only_user_can_open. Every disk test
 * works in its own temporary folder, and cases that the host can't set up are left out.
 */
#include "qnmk/wallet_core/private_file.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/default_acl.hpp"
#include "support/temp_dir.hpp"

namespace qnmk {
namespace {

// The decision rule over made-up facts, with identities in the style of
// Windows security identifiers.
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Differs from kUser in the last digit alone, so a comparison that stops early would take one for
// the other.
constexpr const char* kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kEveryone = "S-1-1-0";

// Takes raw numbers so that the table can also hold types without a name, such as 13 or 255. Type
// 0 is a plain allowed entry, type 1 a plain denial, and 0x08 in the flags means inherit-only.
AccessEntry entry(std::uint8_t type, std::uint8_t flags, std::string id = {}) {
  return AccessEntry{type, flags, std::move(id)};
}
AccessEntry allow(std::string id) { return entry(0, 0, std::move(id)); }
// The two flags say that a list is present and that it is protected from inheritance. The table
// clears them one at a time, since either one alone must lead to a refusal.
AccessListFacts protected_list(std::vector<AccessEntry> entries) { return AccessListFacts{true, true, std::move(entries)}; }

TEST(AccessListAdmitsOnly, DecisionTable) {
  struct Case {
    const char* what;
    AccessListFacts facts;
    bool expected;
  };
  // Inherit-only entries are skipped whatever their type or identity: 0x0b contains the 0x08 bit
  // and is passed over, while 0x03 lacks it, so that entry counts and its other identity fails the
  // list. An empty list fails, yet one holding nothing but inherit-only entries passes.
  const std::vector<Case> cases = {
      {"the user alone", protected_list({allow(kUser)}), true},
      {"the user twice", protected_list({allow(kUser), allow(kUser)}), true},
      {"no access list", AccessListFacts{false, true, {allow(kUser)}}, false},
      {"inherited, naming only the user", AccessListFacts{true, false, {allow(kUser)}}, false},
      {"protected and empty", protected_list({}), false},
      {"and administrators", protected_list({allow(kUser), allow(kAdmins)}), false},
      {"and the system account", protected_list({allow(kSystem), allow(kUser)}), false},
      {"another user only", protected_list({allow(kOtherUser)}), false},
      {"and a plain denial for everyone", protected_list({allow(kUser), entry(1, 0, kEveryone)}), true},
      {"denials of every kind", protected_list({entry(1, 0), entry(6, 0), entry(10, 0), entry(12, 0), allow(kUser)}),
       true},
      {"all inherit-only", protected_list({entry(0, 0x08, kEveryone), entry(0, 0x0b, kAdmins), entry(200, 0x08)}),
       true},
      {"inherit-only among others", protected_list({entry(0, 0x0b, kEveryone), allow(kUser)}), true},
      {"other flags do not skip", protected_list({allow(kUser), entry(0, 0x03, kAdmins)}), false},
      {"a denial, then someone else", protected_list({entry(1, 0, kEveryone), allow(kAdmins), allow(kUser)}), false},
      // Kinds other than plain allowed and the denials fail, even naming the user.
      {"audit", protected_list({allow(kUser), entry(2, 0, kUser)}), false},
      {"alarm", protected_list({allow(kUser), entry(3, 0, kUser)}), false},
      {"compound", protected_list({allow(kUser), entry(4, 0, kUser)}), false},
      {"allowed object", protected_list({entry(5, 0, kUser)}), false},
      {"object audit", protected_list({allow(kUser), entry(7, 0, kUser)}), false},
      {"object alarm", protected_list({allow(kUser), entry(8, 0, kUser)}), false},
      {"allowed callback", protected_list({entry(9, 0, kUser)}), false},
      {"allowed callback object", protected_list({entry(11, 0, kUser)}), false},
      {"type 13", protected_list({allow(kUser), entry(13, 0, kUser)}), false},
      {"type 255", protected_list({allow(kUser), entry(255, 0)}), false},
      // Identities are compared exactly.
      {"a longer identity", protected_list({allow(std::string(kUser) + "0")}), false},
      {"a shorter identity", protected_list({allow(std::string(kUser).substr(0, 20))}), false},
      {"another case", protected_list({allow("s-1-5-21-1004336348-1177238915-682003330-1001")}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(access_list_admits_only(kUser, c.facts), c.expected) << c.what;
}

// The -1 for a path without a file lets a test prove that nothing was created there.
int mode_of(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string contents(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set by fchmod because the one given to open is cut by the umask. O_EXCL turns a
// reused name into a failure. ASSERT macros need a void function and leave just this helper, not
// the calling test.
void make_file(const std::string& p, mode_t mode, const std::string& text = "x") {
  const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// The umask belongs to the whole process. Restoring it in the destructor covers the early return
// of a failed ASSERT too, so later tests don't run under a strange mask.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(CreateUserOnlyFile, Mode0600WhateverTheUmaskAndItPasses) {
  test::TempDir dir;
  // Under umask 0777 a plain open with mode 0600 would give 0600 & ~0777 = 0000, so that pass
  // shows the mode doesn't depend on the umask. The folder is made before the first guard and
  // keeps its usual mode.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    UmaskGuard guard(mask);
    const std::string p = dir.file("key-" + std::to_string(mask));
    auto file = create_user_only_file(p);
    ASSERT_TRUE(file) << file.error().text();
    // Opened for reading and writing.
    ASSERT_TRUE(file->write_all(std::string_view("secret")));
    // Writing moved the offset to the end; without going back, the read would find nothing.
    ASSERT_EQ(::lseek(file->file().fd(), 0, SEEK_SET), 0);
    std::uint8_t back[6];
    auto n = file->file().read_up_to(back);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), *n), "secret");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(mode_of(p), 0600);
    EXPECT_EQ(contents(p), "secret");
    EXPECT_EQ(only_user_can_open(p), true);
  }
}

TEST(CreateUserOnlyFile, ExistingPathIsRefusedAndLeftAsItWas) {
  test::TempDir dir;
  const std::string p = dir.file("key");
  // Mode 0644 differs from the 0600 of a new key file, so a refusal that still touched the old
  // file would show.
  make_file(p, 0644, "the old key\n");
  auto file = create_user_only_file(p);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().already_exists());
  EXPECT_EQ(contents(p), "the old key\n");
  EXPECT_EQ(mode_of(p), 0644);

  // A symbolic link, even a dangling one, counts as existing.
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
  auto via_link = create_user_only_file(link);
  ASSERT_FALSE(via_link);
  EXPECT_TRUE(via_link.error().already_exists());
  // An open that followed the link would have created its target.
  EXPECT_EQ(mode_of(dir.file("nowhere")), -1);
}

TEST(CreateUserOnlyFile, DropsEntriesInheritedFromTheFolder) {
  test::TempDir dir;
  // The helper returns an empty string on success and otherwise the reason, which becomes the skip
  // message.
  if (const std::string why = test::give_default_acl_naming_another_user(dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }

  // A file made the ordinary way here inherits the named entry.
  const std::string plain = dir.file("plain");
  // The control case: it proves that the folder's entry reaches new files, without which the check
  // on the key below would show nothing. The chmod to 0600 merely lowers the ACL mask and leaves
  // the named entry in the list, so the mode looks private while the answer is still false.
  make_file(plain, 0600);
  EXPECT_EQ(only_user_can_open(plain), false);

  const std::string p = dir.file("key");
  auto file = create_user_only_file(p);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(mode_of(p), 0600);
  EXPECT_EQ(only_user_can_open(p), true);
}

TEST(OnlyUserCanOpen, ModesAclsOwnersAndMissingFiles) {
  test::TempDir dir;
  struct Case {
    mode_t mode;
    bool expected;
  };
  // A single read bit for group or others is enough for false. Mode 0000 gives false as well, as
  // it doesn't let the owner in, while 0400 suffices.
  for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0700, true}, Case{0640, false}, Case{0644, false},
                       Case{0604, false}, Case{0660, false}, Case{0000, false}}) {
    const std::string p = dir.file("m" + std::to_string(c.mode));
    make_file(p, c.mode);
    // The comparison with a bool is needed: the result by itself tests true whenever it holds an
    // answer, even the answer false.
    EXPECT_EQ(only_user_can_open(p), c.expected) << std::oct << c.mode;
  }

  // A missing file is an error with its own code, not the answer false.
  auto missing = only_user_can_open(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), OsError{ENOENT});

  const std::string named = dir.file("named");
  make_file(named, 0600);
  // A list with a named user must have a mask entry. Stat shows that mask in the group bits, so
  // the file then reads as 0640.
  acl_t acl = acl_from_text("u::rw-,u:12345:r--,g::---,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  const int r = acl_set_file(named.c_str(), ACL_TYPE_ACCESS, acl);
  // Saved at once, since acl_free may change errno.
  const int code = errno;
  acl_free(acl);
  if (r == 0) {
    EXPECT_EQ(only_user_can_open(named), false);
  } else {
    // Only a file system without ACLs may refuse; anything else is a fault here.
    EXPECT_TRUE(code == ENOTSUP || code == EOPNOTSUPP) << "acl_set_file: " << code;
  }

  // A file owned by someone else (needs the right to give it away).
  const std::string theirs = dir.file("theirs");
  make_file(theirs, 0600);
  // The mode stays 0600, so the owner is the one fact that turns the answer to false, even for
  // root, who could open the file anyway.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
    EXPECT_EQ(only_user_can_open(theirs), false);
  }
}

}  // namespace
}  // namespace qnmk

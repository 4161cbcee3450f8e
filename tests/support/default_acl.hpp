// Gives a folder a default ACL that names another user (uid 12345), so that
// a file made the ordinary way in it inherits an entry for that user.
// Header-only, for the suites that check new files drop such entries.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qnmk::test {

// Empty when done; otherwise why it cannot be done here.
inline std::string give_default_acl_naming_another_user(const std::string& folder) {
  acl_t def = acl_from_text("u::rwx,u:12345:rwx,g::r-x,m::rwx,o::r-x");
  if (def == nullptr) return std::string("acl_from_text failed: ") + std::strerror(errno);
  const int r = acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, def);
  const int code = errno;
  acl_free(def);
  if (r == 0) return {};
  if (code == ENOTSUP || code == EOPNOTSUPP) return "no ACL support here";
  return std::string("setting a default ACL failed: ") + std::strerror(code);
}

}  // namespace qnmk::test

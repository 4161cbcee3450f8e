/*
 * Turns a path's permissions into a list of allowed identities, and sets an open file's access ACL
 * back to what a mode says. Reading starts from the owner, group and other bits of the mode, then
 * adds the named users and groups of the ACL. Identities are strings: the decimal number for a
 * user, the same after "group:" for a group.
 */
#include "qnmk/platform/access_list.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <type_traits>

namespace qnmk {

namespace {

struct AclFree {
  void operator()(void* p) const noexcept { acl_free(p); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool no_acl_support(int code) noexcept { return code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS; }

AccessEntry allowed(std::string identity) { return AccessEntry{ACCESS_ALLOWED_ENTRY, 0, std::move(identity)}; }

}  // namespace

std::string current_user_identity() { return user_identity(::geteuid()); }

std::string user_identity(uid_t uid) { return std::to_string(uid); }

std::string group_identity(gid_t gid) { return "group:" + std::to_string(gid); }

std::expected<AccessListFacts, OsError> read_access_list(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());

  AccessListFacts facts;
  facts.has_list = true;
  facts.is_protected = true;
  // With an extended ACL the group bits are the mask over the group class,
  // so a non-zero value means some group-class entry may open the file.
  if ((st.st_mode & S_IRWXU) != 0) facts.entries.push_back(allowed(user_identity(st.st_uid)));
  if ((st.st_mode & S_IRWXG) != 0) facts.entries.push_back(allowed(group_identity(st.st_gid)));
  if ((st.st_mode & S_IRWXO) != 0) facts.entries.push_back(allowed(EVERYONE_IDENTITY));

  AclHandle acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (!acl) {
    const int code = errno;
    // Without ACL support the mode bits are the whole answer, so the entries gathered so far are
    // complete.
    if (no_acl_support(code)) return facts;
    return std::unexpected(OsError{code});
  }
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    const int got = acl_get_entry(acl.get(), which, &entry);
    if (got == 0) break;
    if (got < 0) return std::unexpected(last_os_error());
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return std::unexpected(last_os_error());
    if (tag != ACL_USER && tag != ACL_GROUP) continue;  // the others are the mode bits above
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) return std::unexpected(last_os_error());
    std::string identity = tag == ACL_USER ? user_identity(*static_cast<uid_t*>(qualifier))
                                           : group_identity(*static_cast<gid_t*>(qualifier));
    // libacl allocated the qualifier; the identity already holds its own copy of the number, so it
    // can be freed here.
    acl_free(qualifier);
    facts.entries.push_back(allowed(std::move(identity)));
  }
  return facts;
}

std::expected<void, OsError> reset_access_list(int fd, mode_t mode) {
  // An ACL made from a mode has just the owner, group and other entries, so setting it drops named
  // users and groups that a parent's default ACL may have added.
  AclHandle acl(acl_from_mode(mode));
  if (!acl) return std::unexpected(last_os_error());
  if (acl_set_fd(fd, acl.get()) != 0) {
    const int code = errno;
    // With no ACL to replace, the mode alone rules, and this counts as success.
    if (no_acl_support(code)) return {};
    return std::unexpected(OsError{code});
  }
  return {};
}

}  // namespace qnmk

/* A fault injector for end-to-end tests, loaded into the key tool with
 * LD_PRELOAD. It stands in front of the calls that make a new file and the
 * folders it goes into, passing each one on to the C library, except that
 * one call can be made to fail or the process killed right after it:
 *
 *   QNMK_FAULT=<call>:<n>:<action>[,<call>:<n>:<action>...]
 *     call    tmpfile (an open with O_TMPFILE), create (an open with
 *             O_CREAT), write (to a descriptor above 2, so not the standard
 *             streams), fsync, fchmod, acl_set_fd, linkat, link, renameat2
 *             or mkdir
 *     n       which call of that kind, counted from 1
 *     action  an errno number: the call fails with it and does nothing;
 *             kill: the call is made, then the process is killed (SIGKILL)
 *   QNMK_FAULT_NO_TMPFILE=1
 *     every open with O_TMPFILE fails with EOPNOTSUPP, as on a file system
 *     without unnamed files (these are not counted as tmpfile calls).
 *
 * Built for the tests only; nothing of it is in the tool.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum call_kind { K_TMPFILE, K_CREATE, K_WRITE, K_FSYNC, K_FCHMOD, K_ACL, K_LINKAT, K_LINK, K_RENAMEAT2, K_MKDIR, K_COUNT };

static const char* const kind_names[K_COUNT] = {"tmpfile", "create", "write", "fsync",     "fchmod",
                                                "acl_set_fd", "linkat", "link", "renameat2", "mkdir"};

#define MAX_FAULTS 4

struct fault {
  int kind;
  long nth;
  int err; /* 0: kill after the call */
};

static int configured;
static struct fault faults[MAX_FAULTS];
static int fault_count;
static int no_tmpfile;
static long seen[K_COUNT];

static void parse_fault(const char* spec, const char* stop) {
  const char* colon = memchr(spec, ':', (size_t)(stop - spec));
  if (colon == NULL || fault_count == MAX_FAULTS) return;
  int kind = -1;
  for (int k = 0; k < K_COUNT; ++k) {
    if ((size_t)(colon - spec) == strlen(kind_names[k]) && strncmp(spec, kind_names[k], (size_t)(colon - spec)) == 0) {
      kind = k;
    }
  }
  char* end = NULL;
  const long nth = strtol(colon + 1, &end, 10);
  if (kind < 0 || end == NULL || *end != ':') return;
  const char* action = end + 1;
  struct fault* f = &faults[fault_count++];
  f->kind = kind;
  f->nth = nth;
  f->err = (size_t)(stop - action) == 4 && strncmp(action, "kill", 4) == 0 ? 0 : atoi(action);
}

static void configure(void) {
  if (configured) return;
  configured = 1;
  const char* nt = getenv("QNMK_FAULT_NO_TMPFILE");
  no_tmpfile = nt != NULL && strcmp(nt, "1") == 0;
  const char* spec = getenv("QNMK_FAULT");
  while (spec != NULL && *spec != '\0') {
    const char* comma = strchr(spec, ',');
    const char* stop = comma != NULL ? comma : spec + strlen(spec);
    parse_fault(spec, stop);
    spec = comma != NULL ? comma + 1 : NULL;
  }
}

/* What to do about this call: 0 go on, 1 fail it (errno is set), 2 kill the
 * process once it has been made. */
static int decide(int kind) {
  configure();
  const long count = ++seen[kind];
  for (int i = 0; i < fault_count; ++i) {
    if (faults[i].kind != kind || faults[i].nth != count) continue;
    if (faults[i].err == 0) return 2;
    errno = faults[i].err;
    return 1;
  }
  return 0;
}

static void kill_now(void) { raise(SIGKILL); }

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

typedef int (*openat_fn)(int, const char*, int, ...);

static int do_open(const char* real_name, int at_form, int dirfd, const char* path, int flags, mode_t mode) {
  const int has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  int kind = -1;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    configure();
    if (no_tmpfile) {
      errno = EOPNOTSUPP;
      return -1;
    }
    kind = K_TMPFILE;
  } else if ((flags & O_CREAT) != 0) {
    kind = K_CREATE;
  }
  const int what = kind >= 0 ? decide(kind) : 0;
  if (what == 1) return -1;
  int fd;
  if (at_form) {
    openat_fn real = (openat_fn)next(real_name);
    fd = has_mode ? real(dirfd, path, flags, mode) : real(dirfd, path, flags);
  } else {
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next(real_name);
    fd = has_mode ? real(path, flags, mode) : real(path, flags);
  }
  if (what == 2) kill_now();
  return fd;
}

#define MODE_ARG(flags, mode)                                               \
  mode_t mode = 0;                                                          \
  if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {     \
    va_list ap;                                                             \
    va_start(ap, flags);                                                    \
    mode = (mode_t)va_arg(ap, int);                                         \
    va_end(ap);                                                             \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_open("open", 0, 0, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_open("open64", 0, 0, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_open("openat", 1, dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_open("openat64", 1, dirfd, path, flags, mode);
}

#define PASS_THROUGH(kind, type, name, params, args)           \
  type name params {                                           \
    const int what = decide(kind);                             \
    if (what == 1) return (type)-1;                            \
    type (*real) params = (type (*) params)next(#name);        \
    type r = real args;                                        \
    if (what == 2) kill_now();                                 \
    return r;                                                  \
  }

ssize_t write(int fd, const void* buf, size_t n) {
  const int what = fd > 2 ? decide(K_WRITE) : 0;
  if (what == 1) return -1;
  ssize_t (*real)(int, const void*, size_t) = (ssize_t (*)(int, const void*, size_t))next("write");
  const ssize_t r = real(fd, buf, n);
  if (what == 2) kill_now();
  return r;
}

PASS_THROUGH(K_FSYNC, int, fsync, (int fd), (fd))
PASS_THROUGH(K_FCHMOD, int, fchmod, (int fd, mode_t mode), (fd, mode))
PASS_THROUGH(K_ACL, int, acl_set_fd, (int fd, void* acl), (fd, acl))
PASS_THROUGH(K_LINKAT, int, linkat, (int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags),
             (olddirfd, oldpath, newdirfd, newpath, flags))
PASS_THROUGH(K_LINK, int, link, (const char* oldpath, const char* newpath), (oldpath, newpath))
PASS_THROUGH(K_RENAMEAT2, int, renameat2,
             (int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags),
             (olddirfd, oldpath, newdirfd, newpath, flags))
PASS_THROUGH(K_MKDIR, int, mkdir, (const char* path, mode_t mode), (path, mode))

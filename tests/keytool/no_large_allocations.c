/* A preload library for the end-to-end tests: every allocation above 1 MiB
 * fails as it would with the memory used up, so the tool's out-of-memory
 * path runs in the real binary. Smaller ones go to the C library's own
 * allocator. */
#include <errno.h>
#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);

enum { kLargest = 1 << 20 };

void* malloc(size_t size) {
  if (size > kLargest) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > kLargest / size) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
  if (size > kLargest) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(ptr, size);
}

// A library the fault tests preload into the program (LD_PRELOAD) to make
// the system refuse one call: the Nth of a kind, counted from the start of
// main, every thread's calls together. The program itself has no such
// switch; this stands in for a machine that says no.
//
//   FAIL_NTH_KIND   memory (malloc and its kin, mmap), thread (pthread_create),
//                   open, read, write (not to the standard streams), reserve
//                   (fallocate) or rename (rename and linkat)
//   FAIL_NTH_AT     N: the Nth call of that kind fails, the others work
//   FAIL_NTH_COUNTS a file that gets, once main returns, a line
//                   "KIND COUNT" for every kind: how many calls were made
//   FAIL_NTH_BACKTRACE  set: the refused call's stack goes to the standard
//                   error stream (for a person finding out what went wrong)
//
// A call that fails does so as the system would: malloc returns null,
// pthread_create EAGAIN, open EMFILE, read EIO, write and fallocate ENOSPC,
// rename and linkat EACCES. Only calls made through the dynamic linker are
// seen: a statically linked program, or a sanitizer's own allocator, never
// comes here.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind { kMemory, kThread, kOpen, kRead, kWrite, kReserve, kRename, kKinds };
static const char* const kKindNames[kKinds] = {"memory", "thread", "open", "read", "write", "reserve", "rename"};

static atomic_int armed;  // from main's start to its return
static atomic_long calls[kKinds];
static int fail_kind = -1;
static long fail_at;

static int show_refused;  // FAIL_NTH_BACKTRACE set: where the refused call came from, for a person

// True when this call is the one to refuse; counts it either way.
static int Refuse(enum Kind kind) {
  if (!atomic_load(&armed)) return 0;
  const long n = atomic_fetch_add(&calls[kind], 1) + 1;
  const int refuse = (int)kind == fail_kind && n == fail_at;
  if (refuse && show_refused) {
    void* frames[32];
    atomic_store(&armed, 0);  // backtrace allocates once
    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
    atomic_store(&armed, 1);
  }
  return refuse;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// Memory: glibc's own entry points, so that no dlsym (which allocates) is needed.
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
  if (Refuse(kMemory)) return errno = ENOMEM, NULL;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Refuse(kMemory)) return errno = ENOMEM, NULL;
  return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
  if (Refuse(kMemory)) return errno = ENOMEM, NULL;
  return __libc_realloc(memory, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
  if (Refuse(kMemory)) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *memory = p;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (Refuse(kMemory)) return errno = ENOMEM, NULL;
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  if (Refuse(kMemory)) return errno = ENOMEM, NULL;
  return __libc_memalign(alignment, size);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) && Refuse(kMemory)) return errno = ENOMEM, MAP_FAILED;
  return (void*)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  if (Refuse(kThread)) return EAGAIN;
  return REAL(pthread_create)(thread, attributes, start, argument);
}

// The mode an open call passes after its flags, when they ask for one.
#define MODE_AFTER(flags)                                                          \
  mode_t mode = 0;                                                                 \
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {                     \
    va_list arguments;                                                             \
    va_start(arguments, flags);                                                    \
    mode = va_arg(arguments, mode_t);                                              \
    va_end(arguments);                                                             \
  }

int open(const char* path, int flags, ...) {
  MODE_AFTER(flags)
  if (Refuse(kOpen)) return errno = EMFILE, -1;
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_AFTER(flags)
  if (Refuse(kOpen)) return errno = EMFILE, -1;
  return REAL(open64)(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  MODE_AFTER(flags)
  if (Refuse(kOpen)) return errno = EMFILE, -1;
  return REAL(openat)(folder, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (Refuse(kRead)) return errno = EIO, -1;
  return REAL(read)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (Refuse(kRead)) return errno = EIO, -1;
  return REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  if (Refuse(kRead)) return errno = EIO, -1;
  return REAL(pread64)(fd, buffer, count, offset);
}

// The standard streams carry the run's own words: those are not refused.
static int RefuseWrite(int fd) { return fd > 2 && Refuse(kWrite); }

ssize_t write(int fd, const void* buffer, size_t count) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* runs, int count) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(writev)(fd, runs, count);
}

ssize_t pwritev(int fd, const struct iovec* runs, int count, off_t offset) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(pwritev)(fd, runs, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* runs, int count, off_t offset) {
  if (RefuseWrite(fd)) return errno = ENOSPC, -1;
  return REAL(pwritev64)(fd, runs, count, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (Refuse(kReserve)) return errno = ENOSPC, -1;
  return REAL(fallocate)(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  if (Refuse(kReserve)) return errno = ENOSPC, -1;
  return REAL(fallocate64)(fd, mode, offset, length);
}

int rename(const char* from, const char* to) {
  if (Refuse(kRename)) return errno = EACCES, -1;
  return REAL(rename)(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (Refuse(kRename)) return errno = EACCES, -1;
  return REAL(renameat)(from_folder, from, to_folder, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if (Refuse(kRename)) return errno = EACCES, -1;
  return REAL(linkat)(from_folder, from, to_folder, to, flags);
}

// main, armed: the counts start with the program's own work, after the C
// and C++ libraries have set themselves up.
static int (*real_main)(int, char**, char**);

static void WriteCounts(void) {
  const char* path = getenv("FAIL_NTH_COUNTS");
  if (!path) return;
  char text[512];
  size_t length = 0;
  for (int kind = 0; kind < kKinds; ++kind)
    length += (size_t)snprintf(text + length, sizeof text - length, "%s %ld\n", kKindNames[kind],
                               atomic_load(&calls[kind]));
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text, length) < 0) {
    // Nothing to be done: the test finds the counts missing.
  }
  syscall(SYS_close, fd);
}

static int ArmedMain(int argc, char** argv, char** environment) {
  const char* kind = getenv("FAIL_NTH_KIND");
  const char* at = getenv("FAIL_NTH_AT");
  for (int k = 0; kind && k < kKinds; ++k)
    if (strcmp(kind, kKindNames[k]) == 0) fail_kind = k;
  fail_at = at ? atol(at) : 0;
  show_refused = getenv("FAIL_NTH_BACKTRACE") != NULL;
  atomic_store(&armed, 1);
  const int status = real_main(argc, argv, environment);
  atomic_store(&armed, 0);
  WriteCounts();
  return status;
}

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  real_main = main;
  return REAL(__libc_start_main)(ArmedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

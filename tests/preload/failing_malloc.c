// A library preloaded into a program under test (LD_PRELOAD) that makes a
// run of its heap allocations fail, to see what the program does when memory
// runs out at each point of its work in turn.
//
// It is armed by the program's first read(2) of standard input that returns
// bytes; from then on it counts every allocation (malloc, calloc, realloc,
// aligned_alloc, posix_memalign, memalign, valloc, pvalloc; operator new
// comes through malloc) of every thread, and fails those numbered
//   BRISVANE_FAIL_ALLOC_FROM .. BRISVANE_FAIL_ALLOC_FROM + BRISVANE_FAIL_ALLOC_COUNT - 1
// (the first counted allocation is number 1), each as the system would: a
// null pointer with errno ENOMEM. A count of 0 fails every allocation from
// the first of them on. Without BRISVANE_FAIL_ALLOC_FROM nothing fails.
// Freeing is left to the C library, whose allocator gives every block.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void *__libc_valloc(size_t size);
extern void *__libc_pvalloc(size_t size);

static atomic_bool armed;
static atomic_ulong counted;
static unsigned long fail_from;   // 0: nothing fails
static unsigned long fail_count;  // 0: for ever

// Digits only; anything else reads as 0.
static unsigned long read_number(const char *text) {
    unsigned long value = 0;
    if (text == NULL) return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        value = value * 10 + (unsigned long)(*text - '0');
    }
    return value;
}

// True when this allocation is to fail.
static int failing(void) {
    if (!atomic_load(&armed) || fail_from == 0) return 0;
    const unsigned long number = atomic_fetch_add(&counted, 1) + 1;
    if (number < fail_from) return 0;
    return fail_count == 0 || number - fail_from < fail_count;
}

ssize_t read(int fd, void *buffer, size_t size) {
    const ssize_t n = syscall(SYS_read, fd, buffer, size);
    if (fd == STDIN_FILENO && n > 0 && !atomic_load(&armed)) {
        fail_from = read_number(getenv("BRISVANE_FAIL_ALLOC_FROM"));
        fail_count = read_number(getenv("BRISVANE_FAIL_ALLOC_COUNT"));
        atomic_store(&armed, 1);
    }
    return n;
}

void *malloc(size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    const int saved = errno;
    void *block = memalign(alignment, size);
    if (block == NULL) {
        errno = saved;
        return ENOMEM;
    }
    *out = block;
    return 0;
}

void *valloc(size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_valloc(size);
}

void *pvalloc(size_t size) {
    if (failing()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_pvalloc(size);
}

// A library preloaded into a program under test (LD_PRELOAD) that makes a
// run of its heap allocations fail, to see what the program does when memory
// runs out at each point of its work in turn.
//
// It is armed by the program's BRISVANE_FAIL_ALLOC_ARM_AT_READ-th read(2) of
// standard input that returns bytes (the first when unset), or, when that is
// 0, as the program's main function begins (in each program image: one that
// replaces itself with execve starts counting afresh). From then on it counts
// every allocation (malloc, calloc, realloc, aligned_alloc, posix_memalign,
// memalign, valloc, pvalloc; operator new comes through malloc) of every
// thread, and fails those numbered
//   BRISVANE_FAIL_ALLOC_FROM .. BRISVANE_FAIL_ALLOC_FROM + BRISVANE_FAIL_ALLOC_COUNT - 1
// (the first counted allocation is number 1), each as the system would: a
// null pointer with errno ENOMEM. A count of 0 fails every allocation from
// the first of them on. Without BRISVANE_FAIL_ALLOC_FROM nothing fails.
// With BRISVANE_FAIL_ALLOC_SIZE set, only the allocations of exactly that
// many bytes are counted (and so can fail): a library's one block of a known
// size can be picked out among everything else.
//
// With BRISVANE_FAIL_ALLOC_REPORT naming a file, the number of allocations
// counted so far is added to it as a line of decimal digits whenever a read
// of standard input returns bytes once armed: a run whose requests are sent
// one at a time, each once the one before has been answered, so learns how
// many allocations each request took (those of other threads meanwhile
// included).
//
// Freeing is left to the C library, whose allocator gives every block.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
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
static atomic_ulong reads;        // reads of standard input that returned bytes
static unsigned long fail_from;   // 0: nothing fails
static unsigned long fail_count;  // 0: for ever
static size_t only_size;          // 0: every size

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

// The read of standard input that arms the library; 0 for main's start.
static unsigned long arming_read(void) {
    const char *text = getenv("BRISVANE_FAIL_ALLOC_ARM_AT_READ");
    return text == NULL || *text == '\0' ? 1 : read_number(text);
}

// Takes the settings and starts counting.
static void arm(void) {
    fail_from = read_number(getenv("BRISVANE_FAIL_ALLOC_FROM"));
    fail_count = read_number(getenv("BRISVANE_FAIL_ALLOC_COUNT"));
    only_size = read_number(getenv("BRISVANE_FAIL_ALLOC_SIZE"));
    atomic_store(&armed, 1);
}

// True when this allocation of `size` bytes is to fail. Every allocation (of
// the size chosen, when one is) is counted once armed, so that a run without
// failures can report its count.
static int failing(size_t size) {
    if (!atomic_load(&armed)) return 0;
    if (only_size != 0 && size != only_size) return 0;
    const unsigned long number = atomic_fetch_add(&counted, 1) + 1;
    if (fail_from == 0 || number < fail_from) return 0;
    return fail_count == 0 || number - fail_from < fail_count;
}

// Adds the count so far to the report file, with system calls only.
static void report(void) {
    const char *path = getenv("BRISVANE_FAIL_ALLOC_REPORT");
    if (path == NULL || *path == '\0') return;
    char digits[32];
    size_t at = sizeof digits;
    digits[--at] = '\n';
    unsigned long value = atomic_load(&counted);
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)syscall(SYS_write, fd, digits + at, sizeof digits - at);
    (void)syscall(SYS_close, fd);
}

ssize_t read(int fd, void *buffer, size_t size) {
    const ssize_t n = syscall(SYS_read, fd, buffer, size);
    if (fd == STDIN_FILENO && n > 0) {
        if (atomic_load(&armed))
            report();
        else if (atomic_fetch_add(&reads, 1) + 1 == arming_read())
            arm();
    }
    return n;
}

// Arming as main begins: the C library's start is handed a main of ours that
// arms, then runs the program's own.
typedef int (*main_function)(int, char **, char **);
typedef int (*start_function)(main_function, int, char **, void (*)(void), void (*)(void), void (*)(void),
                              void *);
static main_function program_main;

static int armed_main(int argc, char **argv, char **envp) {
    arm();
    return program_main(argc, argv, envp);
}

int __libc_start_main(main_function main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end) {
    // dlsym gives an object pointer; POSIX makes it hold a function's.
    void *found = dlsym(RTLD_NEXT, "__libc_start_main");
    if (found == NULL) _exit(127);
    start_function start;
    memcpy(&start, &found, sizeof start);
    program_main = main;
    return start(arming_read() == 0 ? armed_main : main, argc, argv, init, fini, rtld_fini, stack_end);
}

void *malloc(size_t size) {
    if (failing(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    size_t total;
    if (failing(__builtin_mul_overflow(count, size, &total) ? 0 : total)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    if (failing(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
    if (failing(size)) {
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
    if (failing(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_valloc(size);
}

void *pvalloc(size_t size) {
    if (failing(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_pvalloc(size);
}

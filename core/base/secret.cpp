#include "base/secret.hpp"

#include <sodium.h>

namespace brisvane {

namespace {

// The vector registers are caller-saved in the x86-64 calling convention,
// so no caller keeps a value in them across this call; the clobbers say so to
// the compiler within it. Other processors keep their registers.
[[gnu::noinline]] void clear_vector_registers() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        // vpxord zeroes the whole 512-bit register; the registers 16-31 exist
        // only with AVX-512 (the C library copies memory through them).
        asm volatile(
            "vpxord %%zmm0, %%zmm0, %%zmm0\n\t"
            "vpxord %%zmm1, %%zmm1, %%zmm1\n\t"
            "vpxord %%zmm2, %%zmm2, %%zmm2\n\t"
            "vpxord %%zmm3, %%zmm3, %%zmm3\n\t"
            "vpxord %%zmm4, %%zmm4, %%zmm4\n\t"
            "vpxord %%zmm5, %%zmm5, %%zmm5\n\t"
            "vpxord %%zmm6, %%zmm6, %%zmm6\n\t"
            "vpxord %%zmm7, %%zmm7, %%zmm7\n\t"
            "vpxord %%zmm8, %%zmm8, %%zmm8\n\t"
            "vpxord %%zmm9, %%zmm9, %%zmm9\n\t"
            "vpxord %%zmm10, %%zmm10, %%zmm10\n\t"
            "vpxord %%zmm11, %%zmm11, %%zmm11\n\t"
            "vpxord %%zmm12, %%zmm12, %%zmm12\n\t"
            "vpxord %%zmm13, %%zmm13, %%zmm13\n\t"
            "vpxord %%zmm14, %%zmm14, %%zmm14\n\t"
            "vpxord %%zmm15, %%zmm15, %%zmm15\n\t"
            "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
            "vpxord %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxord %%zmm18, %%zmm18, %%zmm18\n\t"
            "vpxord %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxord %%zmm20, %%zmm20, %%zmm20\n\t"
            "vpxord %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxord %%zmm22, %%zmm22, %%zmm22\n\t"
            "vpxord %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxord %%zmm24, %%zmm24, %%zmm24\n\t"
            "vpxord %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxord %%zmm26, %%zmm26, %%zmm26\n\t"
            "vpxord %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
            "vpxord %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxord %%zmm30, %%zmm30, %%zmm30\n\t"
            "vpxord %%zmm31, %%zmm31, %%zmm31\n\t"
            "vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
            "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    } else if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                     "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    } else {
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
            "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
            "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
            ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
            "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    }
#endif
}

// Its own frame lies below the caller's, where the callees' frames were.
[[gnu::noinline]] void scrub_stack() noexcept {
    unsigned char area[kScrubbedStackBytes];
    sodium_memzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

void wipe(void *p, size_t n) noexcept {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

void wipe_string(std::string &s) noexcept {
    wipe(s.data(), s.capacity() + 1);
    s.clear();
}

void wipe_thread_residue() noexcept {
    scrub_stack();
    clear_vector_registers();
}

}  // namespace brisvane

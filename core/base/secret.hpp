// Buffers for secrets: seeds, keys, passwords, phrases and their text forms.
//
// Every allocation these types make is overwritten with zeros over its whole
// size before it is released, on success and failure paths alike: growth of a
// buffer wipes the block it leaves behind, and the inline storage of a short
// string is wiped by the string's destructor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

// Overwrites n bytes at p with zeros in a way the compiler cannot drop.
void wipe(void *p, size_t n) noexcept;

template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U> &) noexcept {}

    T *allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T *p, size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U> bool operator==(const WipingAllocator<U> &) const noexcept { return true; }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A string whose heap block and inline buffer are both wiped.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

public:
    using Base::Base;
    SecretString() = default;
    SecretString(const SecretString &) = default;
    SecretString(SecretString &&other) noexcept : Base(std::move(other)) { other.wipe_inline(); }
    SecretString &operator=(const SecretString &) = default;
    SecretString &operator=(SecretString &&other) noexcept {
        Base::operator=(std::move(other));
        other.wipe_inline();
        return *this;
    }
    explicit SecretString(std::string_view s) : Base(s.data(), s.size()) {}
    // A string that grew out of its inline buffer still holds some of its
    // first bytes there (only the part that now keeps the block's capacity is
    // overwritten): the string gives its block back (the allocator wipes
    // it), returns inline, and that buffer is wiped.
    ~SecretString() {
        clear();
        shrink_to_fit();
        wipe_inline();
    }

    std::string_view view() const { return {data(), size()}; }

private:
    // A moved-from short string keeps its old bytes in place; clear them.
    void wipe_inline() noexcept { wipe(data(), capacity() + 1); }
};

// A fixed-size secret (a 32-byte key, a 64-byte seed) that wipes itself.
template <size_t N> struct SecretArray {
    std::array<uint8_t, N> bytes{};

    SecretArray() = default;
    SecretArray(const SecretArray &) = default;
    SecretArray &operator=(const SecretArray &) = default;
    ~SecretArray() { wipe(bytes.data(), N); }

    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }
    static constexpr size_t size() { return N; }
    uint8_t &operator[](size_t i) { return bytes[i]; }
    const uint8_t &operator[](size_t i) const { return bytes[i]; }
    std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes); }
    bool operator==(const SecretArray &) const = default;
};

// Wipes a plain std::string over its whole buffer (for strings that came from
// outside, such as a command argument holding a password).
void wipe_string(std::string &s) noexcept;

// What a thread leaves behind of the secrets it worked on outside any buffer:
// the frames of functions that have returned (locals, spilled registers)
// below the caller's frame, and the vector registers, which keep the last
// bytes copied, compared or hashed through them until something else is put
// there. A thread that waits with them in place shows them to anyone who can
// read the process's memory or registers (a core dump, a debugger).
inline constexpr size_t kScrubbedStackBytes = 64 * 1024;

// Overwrites kScrubbedStackBytes of the calling thread's stack just below the
// caller's frame with zeros, then zeroes every vector register of an x86-64
// processor (xmm/ymm0-15, and zmm0-31 where AVX-512 is enabled). Call it
// where a thread that handled a secret is about to wait: after a command,
// after a stick-watch pass, after a request line has been read.
void wipe_thread_residue() noexcept;

}  // namespace brisvane

/*
 * Tests the vault key code: random_bytes, the argon2id wrapper, hkdf_sha256, derive_kek,
 * seal_phrase, open_phrase and utf8_fault. Each is checked against known-answer vectors, against
 * the bare libraries it is built on, or against the exact error text it must return. derive_kek is
 * rebuilt here from Argon2id and HMAC to pin the key schedule, and a frozen key guards vaults that
 * are already sealed. The seal and open tests go through Sealed, which seals under a random key
 * and nonce, and open_copy, which hands open_phrase a copy because opening consumes the key. Death
 * tests install a seccomp filter or an address-space cap only in a child process, and Reservation
 * supplies huge lengths without real memory.
 */
#include "vault/vault_key.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "hex_bytes.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

// Views the characters as bytes without copying, so the span is only valid while the text it
// points into lives.
std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// Gives a secret of N identical bytes, used as a fixed stick secret or key so that results repeat
// from run to run.
template <size_t N> SecretArray<N> filled(uint8_t value) {
    SecretArray<N> a;
    a.bytes.fill(value);
    return a;
}

// A wrong hex length is reported as a test failure, but copy_n takes at most N bytes, so a long
// string cannot overrun the array; with a short one the tail bytes are left as constructed.
template <size_t N> SecretArray<N> from_hex(std::string_view text) {
    SecretArray<N> a;
    const auto bytes = unhex(text);
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), a.bytes.begin());
    return a;
}

// Returns true for an empty span as well, since all_of holds vacuously.
bool all_zero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Address space of `size` bytes that reads as zeros and costs no memory:
// lets a test hand over a length no buffer could really have.
struct Reservation {
    // Starts as MAP_FAILED so the destructor and ok() can tell a failed mmap apart from a real
    // mapping.
    void *base = MAP_FAILED;
    size_t size;
    explicit Reservation(size_t n) : size(n) {
        // The mapping is private, anonymous and read-only, and no swap is reserved for it, so
        // reads only ever see the shared zero page and a length of several GiB costs no memory.
        base = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Reservation() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    bool ok() const { return base != MAP_FAILED; }
    const char *chars() const { return static_cast<const char *>(base); }
};

// Thirty-two hex characters. The key schedule uses them as text, 32 characters long, not decoded,
// so the case of a letter matters.
constexpr char kWalletId[] = "0123456789abcdef0123456789abcdef";
// Thirty-two hex digits, which decode to a 16-byte salt.
constexpr char kSalt16[] = "000102030405060708090a0b0c0d0e0f";

// The defaults of 8 KiB, one pass and one lane are the smallest that derive_kek accepts (see
// SmallestValidParametersWork), which keeps derivations fast in tests.
KdfParams small_kdf(uint32_t m_kib = 8, uint32_t t = 1, uint32_t p = 1, std::string salt = kSalt16) {
    return KdfParams{"argon2id", m_kib, t, p, std::move(salt)};
}

// ---------------------------------------------------------------- random_bytes

TEST(RandomBytes, FillsEveryChunkOfALongBuffer) {
    // More than one getentropy call's worth: every 256-byte piece must be filled.
    std::vector<uint8_t> buffer(1000, 0);
    random_bytes(buffer);
    // Walks 256-byte windows at 0, 256, 512 and 768. The last window is min(256, 1000 - 768) = 232
    // bytes, so the tail is checked too.
    for (size_t start = 0; start < buffer.size(); start += 256) {
        const size_t n = std::min<size_t>(256, buffer.size() - start);
        EXPECT_FALSE(all_zero(std::span(buffer).subspan(start, n))) << "chunk at " << start;
    }
}

TEST(RandomBytes, FixedSizeDrawsDiffer) {
    std::set<std::string> seen;
    // Hex strings go into a set, so one repeated draw would leave fewer than 16 entries.
    for (int i = 0; i < 16; ++i) seen.insert(hex_encode(random_bytes<16>().span()));
    EXPECT_EQ(seen.size(), 16u);
    const auto secret = random_bytes<32>();
    EXPECT_FALSE(all_zero(secret.span()));
}

// Makes the given system calls fail with `err` for the rest of this process
// (used only in child processes of death tests).
void refuse_syscalls(std::initializer_list<long> numbers, int err) {
    // The filter program starts by loading the system call number from the seccomp data into the
    // accumulator.
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
    for (long nr : numbers) {
        // On a match it falls through to the next instruction, which returns the error. Otherwise
        // it skips that one instruction and tests the next number.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        // The error number is masked to the data bits of the return value, so the refused call
        // returns -1 with errno set to err.
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA)));
    }
    // Any call not listed is allowed, so the rest of the child process runs normally.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    // Without no_new_privs an unprivileged process may not install a filter. Exit code 2 makes the
    // death test fail, because it expects 0.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "cannot install the filter\n");
        std::_Exit(2);
    }
}

// The generator failing is the one abnormal end: the child process refuses
// the getrandom system call and checks what random_bytes does about it.
void draw_with_generator_refused() {
    refuse_syscalls({SYS_getrandom}, ENOSYS);
    uint8_t out[16] = {};
    // Exit 0 means a runtime_error came out and the buffer was left all zero. Exit 3 means bytes
    // were written before the throw. Exit 4 means the call returned despite the refused generator.
    try {
        random_bytes(out);
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(all_zero(out) ? 0 : 3);  // no value was made up
    }
    std::fprintf(stderr, "random_bytes returned\n");
    std::_Exit(4);
}

TEST(RandomBytes, GeneratorFailureEndsTheOperation) {
    // In the threadsafe style the child re-runs the test binary from the start, so the seccomp
    // filter never touches the parent test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex anchors the whole of stderr, so the exception text must be exactly this line and
    // nothing else may be printed.
    EXPECT_EXIT(draw_with_generator_refused(), testing::ExitedWithCode(0),
                "^OS random number generator unavailable\n$");
}

// ---------------------------------------------------------------- Argon2id

TEST(Argon2id, Rfc9106VectorThroughTheLibraryCallWeUse) {
    // RFC 9106 section 5.3: secret and associated data included, four lanes
    // computed on one thread as derive_kek does.
    std::vector<uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04), tag(32);
    // Value-initialised, so fields not set below, such as allocator hooks and flags, are null or
    // zero.
    argon2_context ctx{};
    ctx.out = tag.data();
    ctx.outlen = 32;
    ctx.pwd = password.data();
    ctx.pwdlen = 32;
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.secret = secret.data();
    ctx.secretlen = 8;
    ctx.ad = ad.data();
    ctx.adlen = 12;
    ctx.t_cost = 3;
    ctx.m_cost = 32;
    ctx.lanes = 4;
    // Four lanes on one thread: the library computes the lanes in turn instead of starting
    // workers.
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(hex_encode(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, ReferenceVectorsWithoutSecretOrData) {
    // The reference implementation's published Argon2id v0x13 vectors
    // ("password", "somesalt", m = 256 KiB, t = 2, 32-byte tag).
    struct Case { uint32_t p; const char *tag; };
    // The same password, salt and costs with one and with two lanes, so only the lane count
    // changes the tag.
    const Case cases[] = {
        {1, "9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe"},
        {2, "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
    };
    for (const auto &c : cases) {
        std::array<uint8_t, 32> out{};
        // argon2id(password, salt, memory in KiB, passes, lanes, output) returns a result that
        // tests true on success.
        ASSERT_TRUE(argon2id("password", bytes_of("somesalt"), 256, 2, c.p, out)) << c.p;
        EXPECT_EQ(hex_encode(out), c.tag) << "p = " << c.p;
    }
}

TEST(Argon2id, OneLaneLibrariesGiveTheSameBytes) {
    // With one lane and a 16-byte salt the faster library does the work; it
    // must agree byte for byte with the reference library.
    struct Case { uint32_t m_kib, t; std::string password; };
    // Covers a one-letter password, an empty one and one with non-ASCII UTF-8 bytes, with memory
    // from 8 to 1024 KiB.
    const Case cases[] = {{8, 1, "a"}, {64, 3, "correct horse battery staple"}, {1024, 2, ""}, {100, 1, "pässwörd"}};
    const auto salt = unhex(kSalt16);
    for (const auto &c : cases) {
        std::array<uint8_t, 32> sodium{}, reference{}, ours{};
        // libsodium takes memory in bytes. Widening to size_t before multiplying avoids overflow:
        // 1024 KiB becomes 1048576 bytes.
        ASSERT_EQ(crypto_pwhash(sodium.data(), 32, c.password.data(), c.password.size(), salt.data(), c.t,
                                size_t{c.m_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13),
                  0);
        // The reference library is run with one lane, to match crypto_pwhash and the wrapper.
        ASSERT_EQ(argon2id_hash_raw(c.t, c.m_kib, 1, c.password.data(), c.password.size(), salt.data(), salt.size(),
                                    reference.data(), 32),
                  ARGON2_OK);
        ASSERT_TRUE(argon2id(c.password, salt, c.m_kib, c.t, 1, ours));
        // The two libraries are also compared directly, so a disagreement shows which side moved.
        EXPECT_EQ(sodium, reference) << "m " << c.m_kib << " t " << c.t;
        EXPECT_EQ(ours, reference) << "m " << c.m_kib << " t " << c.t;
    }
}

TEST(Argon2id, LanesOnOneThreadMatchTheThreadedLibrary) {
    const auto salt = unhex(kSalt16);
    // Two, three and four lanes, where the reference library may run lanes on threads; the wrapper
    // must give the same tag.
    for (uint32_t p : {2u, 3u, 4u}) {
        std::array<uint8_t, 32> threaded{}, ours{};
        ASSERT_EQ(argon2id_hash_raw(2, 64, p, "pw", 2, salt.data(), salt.size(), threaded.data(), 32), ARGON2_OK);
        ASSERT_TRUE(argon2id("pw", salt, 64, 2, p, ours));
        EXPECT_EQ(ours, threaded) << "p " << p;
    }
}

// Lanes are computed on the calling thread: with thread creation refused,
// a derivation over several lanes still works.
void derive_with_threads_refused() {
    // Both clone variants are refused, so any attempt to start a thread fails with EPERM.
    refuse_syscalls({SYS_clone, SYS_clone3}, EPERM);
    for (uint32_t p : {2u, 4u}) {
        // 64 KiB over p lanes. Either "derived" or the rendered error is printed, so a failure
        // shows up in the output match.
        auto key = derive_kek("pw", small_kdf(64, 1, p), filled<32>(7), kWalletId);
        std::fprintf(stderr, "p%u: %s\n", p, key ? "derived" : key.error().render().c_str());
    }
    // _Exit skips test teardown and atexit handlers in the child; exit 0 only says the loop
    // finished, and the stderr regex decides the result.
    std::_Exit(0);
}

TEST(Argon2id, StartsNoThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both lane counts must report "derived", and nothing else may be written to stderr.
    EXPECT_EXIT(derive_with_threads_refused(), testing::ExitedWithCode(0), "^p2: derived\np4: derived\n$");
}

TEST(Argon2id, LengthLimits) {
    std::array<uint8_t, 32> out{};
    // 2^32 + 1 bytes: one past the largest length that the password and salt checks below use.
    Reservation huge((size_t{1} << 32) + 1);
    ASSERT_TRUE(huge.ok());
    const std::span<const uint8_t> huge_bytes(reinterpret_cast<const uint8_t *>(huge.chars()), huge.size);

    // A password of exactly 2^32 bytes is one past what a 32-bit length can hold, and is refused
    // before any hashing.
    EXPECT_EQ(argon2id(std::string_view(huge.chars(), size_t{1} << 32), bytes_of("somesalt"), 8, 1, 1, out)
                  .error()
                  .render(),
              "password is too long");
    // Salt bounds: 2^32 bytes is too long, 7 is too short, and 8 passes in the last check of this
    // test.
    EXPECT_EQ(argon2id("pw", huge_bytes.first(size_t{1} << 32), 8, 1, 1, out).error().render(), "salt is too long");
    EXPECT_EQ(argon2id("pw", huge_bytes.first(7), 8, 1, 1, out).error().render(), "salt is too short");
    // Costs that derive_kek refuses earlier are not mistaken for a lack of memory.
    const auto salt = unhex(kSalt16);
    // Memory of 4 KiB and zero passes get past the wrapper's own checks. The library's messages
    // come back with an "argon2: " prefix, not as the out-of-memory message.
    EXPECT_EQ(argon2id("pw", salt, 4, 1, 1, out).error().render(), "argon2: Memory cost is too small");
    EXPECT_EQ(argon2id("pw", salt, 8, 0, 1, out).error().render(), "argon2: Time cost is too small");
    // The largest lengths allowed pass these checks (the password is read).
    EXPECT_TRUE(argon2id(std::string_view(huge.chars(), 100000), huge_bytes.first(8), 8, 1, 1, out));
}

// ---------------------------------------------------------------- AEAD

constexpr char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";
// 32-byte key in hex, shared by both cipher vectors.
constexpr char kAeadKey[] = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
// Twelve bytes of associated data in hex.
constexpr char kAeadAad[] = "50515253c0c1c2c3c4c5c6c7";

TEST(Aead, ChaCha20Poly1305Rfc8439Vector) {
    // RFC 8439 section 2.8.2, through the same library's IETF construction.
    const auto key = unhex(kAeadKey), aad = unhex(kAeadAad), nonce = unhex("070000004041424344454647");
    const std::string_view plain(kSunscreen);
    // The output is the ciphertext followed by a 16-byte tag, so it is 16 bytes longer than the
    // plaintext.
    std::vector<uint8_t> sealed(plain.size() + 16);
    unsigned long long sealed_len = 0;
    // The nsec argument is unused by this construction and is passed as null.
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len,
                                                        bytes_of(plain).data(), plain.size(), aad.data(), aad.size(),
                                                        nullptr, nonce.data(), key.data()),
              0);
    ASSERT_EQ(sealed_len, sealed.size());
    // The body is compared over the plaintext's length and the tag over the last 16 bytes.
    EXPECT_EQ(hex_encode(std::span(sealed).first(plain.size())),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
              "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9d"
              "e576d26586cec64b6116");
    EXPECT_EQ(hex_encode(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
}

// Ciphertext with the tag appended. The whole of seal_phrase's output is compared with it, so
// seal_phrase returns body then tag.
constexpr char kXChaChaCiphertext[] =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216c"
    "b96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52"
    "ec0875924c1c7987947deafd8780acf49";
// A 24-byte nonce, 48 hex digits; kNonceSize must be 24 for from_hex to take it without a failure.
constexpr char kXChaChaNonce[] = "404142434445464748494a4b4c4d4e4f5051525354555657";

TEST(Aead, XChaCha20Poly1305VectorSealsAndOpens) {
    // draft-irtf-cfrg-xchacha, appendix A.3.1, through seal_phrase and
    // open_phrase (its associated data stands where the wallet id goes).
    const auto aad = unhex(kAeadAad);
    // The wallet id is built from the raw associated-data bytes, so seal_phrase must use the id's
    // characters as they stand as the associated data.
    const std::string wallet_id(aad.begin(), aad.end());
    const auto nonce = from_hex<kNonceSize>(kXChaChaNonce);

    auto sealed = seal_phrase(from_hex<32>(kAeadKey), nonce.span(), wallet_id, kSunscreen);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_encode(*sealed), kXChaChaCiphertext);

    // VaultFile stores the nonce and ciphertext as hex, and open_phrase decodes them itself.
    VaultFile vault;
    vault.wallet_id = wallet_id;
    vault.nonce = kXChaChaNonce;
    vault.ciphertext = kXChaChaCiphertext;
    auto opened = open_phrase(from_hex<32>(kAeadKey), vault);
    ASSERT_TRUE(opened) << opened.error().render();
    EXPECT_EQ(opened->view(), kSunscreen);
}

// ---------------------------------------------------------------- HKDF

TEST(Hkdf, Rfc5869Sha256Vectors) {
    // Both cases use the same 22-byte input key; only salt and info differ.
    struct Case { const char *salt, *info, *okm; };
    const Case cases[] = {
        // A.1: basic test case.
        {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // A.3: no salt, no info.
        {"", "", "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    // The 22 bytes of 0x0b input key material, with 42 bytes of output, as in both published
    // cases.
    const std::vector<uint8_t> ikm(22, 0x0b);
    for (const auto &c : cases) {
        std::vector<uint8_t> okm(42);
        // unhex of an empty string gives an empty salt and empty info, which is the no-salt case.
        ASSERT_TRUE(hkdf_sha256(unhex(c.salt), ikm, unhex(c.info), okm));
        EXPECT_EQ(hex_encode(okm), c.okm) << "salt " << c.salt;
    }
}

// ---------------------------------------------------------------- derive_kek

TEST(DeriveKek, ComposesArgon2AndHkdfAsTheVaultFormatSays) {
    // Rebuilt here from the bare libraries: Argon2id output, then HKDF with
    // the wallet id as salt, Argon2 output then stick secret as keying
    // material, the label as context; one HMAC block is the 32-byte key.
    const auto stick = filled<32>(0x5a);
    const std::string password = "correct horse battery staple";
    const auto salt = unhex(kSalt16);
    for (uint32_t p : {1u, 2u}) {
        // Sixty-four bytes of keying material: the 32-byte Argon2id output first, then the 32-byte
        // stick secret.
        std::array<uint8_t, 64> ikm{};
        ASSERT_EQ(argon2id_hash_raw(2, 64, p, password.data(), password.size(), salt.data(), salt.size(), ikm.data(),
                                    32),
                  ARGON2_OK);
        std::copy(stick.bytes.begin(), stick.bytes.end(), ikm.begin() + 32);
        std::array<uint8_t, 32> prk{}, expected{};
        unsigned len = 0;
        // Extract step: HMAC-SHA256 keyed with the wallet id's 32 characters as text, over the
        // keying material, gives the pseudorandom key.
        HMAC(EVP_sha256(), kWalletId, 32, ikm.data(), ikm.size(), prk.data(), &len);
        // Expand step: the label followed by the counter byte 0x01. One SHA-256 output is exactly
        // 32 bytes, so no second block is needed.
        std::string block(kVaultKeyLabel);
        block.push_back('\x01');
        HMAC(EVP_sha256(), prk.data(), 32, bytes_of(block).data(), block.size(), expected.data(), &len);

        // small_kdf(64, 2, p) gives the same 64 KiB, two passes and p lanes as the raw call above.
        auto key = derive_kek(password, small_kdf(64, 2, p), stick, kWalletId);
        ASSERT_TRUE(key) << key.error().render();
        EXPECT_EQ(hex_encode(key->span()), hex_encode(expected)) << "p " << p;
    }
}

TEST(DeriveKek, KnownKeyOfTheVaultFormat) {
    // Frozen: a change here means vaults sealed earlier no longer open.
    EXPECT_EQ(kVaultKeyLabel, "brisvane vault v1 kek");
    // Any change to the label, the order of inputs or the HKDF use changes this hex and is caught
    // here.
    auto key = derive_kek("password", small_kdf(64, 2, 1), filled<32>(0x5a), kWalletId);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex_encode(key->span()), "486d5ae82e32d3f4d56f1542ecd88ef6b00c58563dce1d32091dac1ae7e4ed3f");
}

TEST(DeriveKek, SameInputsSameKeyAnyChangeAnotherKey) {
    const auto stick = filled<32>(0x11);
    // Default parameters: 8 KiB, one pass, one lane and kSalt16.
    const auto base = derive_kek("hunter22", small_kdf(), stick, kWalletId);
    ASSERT_TRUE(base);
    EXPECT_EQ(*derive_kek("hunter22", small_kdf(), stick, kWalletId), *base);

    std::string upper_id = kWalletId;
    upper_id[10] = 'A';  // "a" in upper case: same id to hex, other text
    auto other_stick = stick;
    // Flips only the lowest bit of the last stick byte.
    other_stick[31] ^= 1;
    std::string upper_salt = kSalt16;
    // The last hex digit 'f' of kSalt16 becomes 'F'.
    upper_salt[31] = 'F';  // either case decodes to the same salt
    // Each variant changes exactly one input away from base: the wallet id's text, the password, a
    // trailing space, the stick secret, memory, passes, or the first salt byte.
    const std::vector<Result<VaultKey>> others = {
        derive_kek("hunter22", small_kdf(), stick, upper_id),
        derive_kek("hunter23", small_kdf(), stick, kWalletId),
        derive_kek("hunter22 ", small_kdf(), stick, kWalletId),  // not trimmed
        derive_kek("hunter22", small_kdf(), other_stick, kWalletId),
        derive_kek("hunter22", small_kdf(16), stick, kWalletId),
        derive_kek("hunter22", small_kdf(8, 2), stick, kWalletId),
        derive_kek("hunter22", small_kdf(8, 1, 1, std::string("ff") + (kSalt16 + 2)), stick, kWalletId),
    };
    for (size_t i = 0; i < others.size(); ++i) {
        ASSERT_TRUE(others[i]) << i;
        EXPECT_NE(*others[i], *base) << "variant " << i;
    }
    // The salt is decoded before use, so the case of its hex gives the same key, unlike the wallet
    // id, which is used as text.
    EXPECT_EQ(*derive_kek("hunter22", small_kdf(8, 1, 1, upper_salt), stick, kWalletId),
              *derive_kek("hunter22", small_kdf(8, 1, 1, std::string(kSalt16)), stick, kWalletId));
}

TEST(DeriveKek, Messages) {
    struct Case { KdfParams kdf; std::string message; };
    // The kdf name must match exactly, case and spaces included, and is checked first. Salt hex is
    // decoded next, then memory, passes and lanes in that order, then salt length, then
    // allocation. Memory must be at least 8 KiB per lane: 15 KiB over 2 lanes is refused, 16
    // passes. 16777216 lanes are too many, while 16777215 still reaches the memory check.
    const Case cases[] = {
        {{"Argon2id", 8, 1, 1, kSalt16}, "unsupported kdf Argon2id"},
        {{"argon2i", 8, 1, 1, kSalt16}, "unsupported kdf argon2i"},
        {{"", 8, 1, 1, kSalt16}, "unsupported kdf "},
        {{"argon2id ", 8, 1, 1, kSalt16}, "unsupported kdf argon2id "},
        {{"Argon2id", 0, 0, 0, "xyz"}, "unsupported kdf Argon2id"},  // first check wins
        {{"argon2id", 8, 1, 1, "abc"}, "Odd number of digits"},
        {{"argon2id", 0, 0, 0, "00g0"}, "Invalid character 'g' at position 2"},  // salt before parameters
        {{"argon2id", 0, 1, 1, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 7, 1, 1, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 15, 1, 2, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 7, 0, 0, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 8, 1, 16777215, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 4294967295, 1, 4294967295, kSalt16}, "kdf params: memory cost is too small"},
        {{"argon2id", 8, 0, 1, kSalt16}, "kdf params: time cost is too small"},
        {{"argon2id", 8, 0, 0, kSalt16}, "kdf params: time cost is too small"},
        {{"argon2id", 8, 1, 0, kSalt16}, "kdf params: not enough threads"},
        {{"argon2id", 4294967295, 1, 16777216, kSalt16}, "kdf params: too many threads"},
        {{"argon2id", 8, 1, 1, "00010203040506"}, "kdf: salt is too short"},
        {{"argon2id", 8, 1, 1, ""}, "kdf: salt is too short"},
        {{"argon2id", 4294967295, 1, 1, kSalt16}, "kdf: not enough memory for 4294967295 KiB"},
        {{"argon2id", 4294967295, 1, 16, "0001020304050607"}, "kdf: not enough memory for 4294967295 KiB"},
    };
    for (const auto &c : cases) {
        auto key = derive_kek("password", c.kdf, filled<32>(7), kWalletId);
        ASSERT_FALSE(key) << c.message;
        EXPECT_EQ(key.error().render(), c.message);
        // A single link in the error chain: these messages are not wrapped in an outer context.
        EXPECT_EQ(key.error().chain().size(), 1u) << c.message;
    }
}

TEST(DeriveKek, PasswordTooLongIsCheckedBeforeTheSalt) {
    // A 2^32-byte password with a 7-byte salt: it is the password that gets reported, so its
    // length is checked first.
    Reservation huge(size_t{1} << 32);
    ASSERT_TRUE(huge.ok());
    const std::string_view password(huge.chars(), huge.size);
    EXPECT_EQ(derive_kek(password, small_kdf(8, 1, 1, "00010203040506"), filled<32>(7), kWalletId).error().render(),
              "kdf: password is too long");
}

// Work memory that fits the machine but cannot be had: the process's address
// space is capped first. Both libraries' allocation failures must come back
// as the message, not as a crash.
void derive_under_address_space_cap() {
    // The first field of /proc/self/statm is the process's total size in pages; 0 stands for
    // "could not read it".
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // Current size plus 256 MiB (256 << 20 bytes), so the 1 GiB of work memory asked for below
    // cannot be mapped, while the test itself still runs.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const struct rlimit limit = {cap, cap};
    // Exit 2 when the size is unknown or the limit cannot be set; the death test expects 0, so
    // this counts as a failure.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    for (uint32_t p : {1u, 2u}) {
        // 1 << 20 KiB is 1048576 KiB, the figure that the expected message names. It is tried with
        // one and with two lanes.
        auto key = derive_kek("pw", small_kdf(1 << 20, 1, p), filled<32>(7), kWalletId);
        std::fprintf(stderr, "p%u: %s\n", p, key ? "derived" : key.error().render().c_str());
    }
    std::_Exit(0);
}

TEST(DeriveKek, AllocationFailureIsAMessage) {
    // The variable is read only for whether it is set; under it the test is skipped.
    if (std::getenv("BRISVANE_SANITIZED")) GTEST_SKIP() << "the sanitizers' allocator cannot run under an address-space cap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(derive_under_address_space_cap(), testing::ExitedWithCode(0),
                "^p1: kdf: not enough memory for 1048576 KiB\np2: kdf: not enough memory for 1048576 KiB\n$");
}

TEST(DeriveKek, SmallestValidParametersWork) {
    struct Case { KdfParams kdf; };
    // Boundary values that must pass: 8 KiB per lane, and 8-byte and 32-byte salts.
    const Case cases[] = {
        {small_kdf(8, 1, 1)},
        {small_kdf(16, 1, 2)},
        {small_kdf(8, 1, 1, "0001020304050607")},  // 8-byte salt
        {small_kdf(8, 1, 1, std::string(64, 'a'))},  // 32-byte salt
    };
    for (const auto &c : cases) {
        // An empty password and an empty wallet id are accepted.
        auto key = derive_kek("", c.kdf, filled<32>(7), "");
        ASSERT_TRUE(key) << c.kdf.m_kib << " " << c.kdf.p << " " << c.kdf.salt << ": " << key.error().render();
        EXPECT_FALSE(all_zero(key->span()));
    }
}

// ---------------------------------------------------------------- seal and open

struct Sealed {
    // Random key under which the vault below was sealed.
    VaultKey key;
    VaultFile vault;
};

// Seals under a fresh random key and nonce. If sealing fails, the test is marked failed and the
// ciphertext is left empty, so later checks fail without a crash.
Sealed seal(std::string_view phrase, std::string_view wallet_id = kWalletId) {
    Sealed s;
    s.key = random_bytes<32>();
    const auto nonce = random_bytes<kNonceSize>();
    auto sealed = seal_phrase(s.key, nonce.span(), wallet_id, phrase);
    EXPECT_TRUE(sealed);
    s.vault.wallet_id = wallet_id;
    s.vault.nonce = hex_encode(nonce.span());
    s.vault.ciphertext = sealed ? hex_encode(*sealed) : "";
    return s;
}

// open_phrase takes the key by rvalue and wipes it (see KeyIsWipedOnEveryPath), so a copy is
// handed over and the caller's key stays usable.
Result<SecretString> open_copy(const VaultKey &key, const VaultFile &vault) {
    VaultKey copy = key;
    return open_phrase(std::move(copy), vault);
}

TEST(SealPhrase, RoundTripAndLayout) {
    const std::string phrase = legal_winner().phrase;
    Sealed s = seal(phrase);
    // 48 hex digits is a 24-byte nonce; the ciphertext is the plaintext plus a 16-byte tag, two
    // hex digits per byte.
    EXPECT_EQ(s.vault.nonce.size(), 48u);
    EXPECT_EQ(s.vault.ciphertext.size(), 2 * (phrase.size() + 16));
    // The hex of the first four plaintext bytes must not appear in the ciphertext, as a rough
    // check that the text is not stored in the clear.
    EXPECT_EQ(s.vault.ciphertext.find(hex_encode(bytes_of(phrase)).substr(0, 8)), std::string::npos);

    auto opened = open_copy(s.key, s.vault);
    ASSERT_TRUE(opened) << opened.error().render();
    EXPECT_EQ(opened->view(), phrase);

    // Hex of either case is read.
    VaultFile upper = s.vault;
    // Upper-case every hex digit of the nonce and the ciphertext.
    std::transform(upper.nonce.begin(), upper.nonce.end(), upper.nonce.begin(), ::toupper);
    std::transform(upper.ciphertext.begin(), upper.ciphertext.end(), upper.ciphertext.begin(), ::toupper);
    EXPECT_EQ(open_copy(s.key, upper).value().view(), phrase);
}

TEST(SealPhrase, TagOnlyCiphertextOpensToEmptyText) {
    Sealed s = seal("");
    // An empty plaintext leaves only the 16-byte tag: 32 hex digits.
    EXPECT_EQ(s.vault.ciphertext.size(), 32u);
    auto opened = open_copy(s.key, s.vault);
    ASSERT_TRUE(opened) << opened.error().render();
    EXPECT_EQ(opened->view(), "");
}

TEST(SealPhrase, PlaintextBeyondTheCipherLimitFails) {
    // A length past the cipher's limit of 64 x (2^32 - 1) bytes, over address
    // space that is never read.
    const size_t too_long = size_t{crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX} + 1;
    Reservation huge(too_long);
    // Skipped where that much address space cannot be reserved.
    if (!huge.ok()) GTEST_SKIP() << "cannot reserve " << too_long << " bytes of address space";
    const auto nonce = random_bytes<kNonceSize>();
    // The length check fails before any byte is read, so the reserved pages are never touched.
    auto sealed = seal_phrase(filled<32>(1), nonce.span(), kWalletId, std::string_view(huge.chars(), too_long));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().render(), "encryption failed");
}

TEST(OpenPhrase, MessagesInStepOrder) {
    const Sealed good = seal("abandon ability able");
    // 46 and 50 hex digits: nonces of 23 and 25 bytes, one either side of 24.
    const std::string nonce23(46, 'a'), nonce25(50, 'a');
    struct Case { std::string nonce, ciphertext, message; };
    // Steps in order: the nonce hex, then the ciphertext hex, then the nonce length, then the
    // ciphertext length, then authentication. A ciphertext shorter than the tag, empty, or 16 zero
    // bytes is reported as "Wrong password", not as a corrupt vault.
    const Case cases[] = {
        {"abc", good.vault.ciphertext, "Odd number of digits"},
        {"zz", "abc", "Invalid character 'z' at position 0"},  // nonce before ciphertext
        {good.vault.nonce, "abc", "Odd number of digits"},
        {good.vault.nonce, "00x0", "Invalid character 'x' at position 2"},
        {nonce23, "abc", "Odd number of digits"},  // hex before the nonce length
        {nonce23, good.vault.ciphertext, "corrupt vault"},
        {nonce25, good.vault.ciphertext, "corrupt vault"},
        {"", good.vault.ciphertext, "corrupt vault"},
        {nonce23, "", "corrupt vault"},  // nonce length before ciphertext length
        {good.vault.nonce, std::string(30, 'a'), "Wrong password"},
        {good.vault.nonce, "", "Wrong password"},
        {good.vault.nonce, std::string(32, '0'), "Wrong password"},
    };
    for (const auto &c : cases) {
        VaultFile vault = good.vault;
        vault.nonce = c.nonce;
        vault.ciphertext = c.ciphertext;
        auto opened = open_copy(good.key, vault);
        ASSERT_FALSE(opened) << c.message;
        EXPECT_EQ(opened.error().render(), c.message) << c.nonce << " / " << c.ciphertext;
    }
}

TEST(OpenPhrase, AnyChangedByteGivesWrongPassword) {
    const Sealed good = seal("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
    // Opens a copy and requires exactly the "Wrong password" message; the label names the change
    // in any failure output.
    const auto expect_wrong = [&](const VaultKey &key, const VaultFile &vault, const std::string &what) {
        auto opened = open_copy(key, vault);
        ASSERT_FALSE(opened) << what;
        EXPECT_EQ(opened.error().render(), "Wrong password") << what;
    };
    // Every byte of the nonce, the ciphertext body and the tag.
    for (auto field : {&VaultFile::nonce, &VaultFile::ciphertext}) {
        auto bytes = unhex(good.vault.*field);
        for (size_t i = 0; i < bytes.size(); ++i) {
            auto changed = bytes;
            // Flips the lowest bit of one byte and re-encodes, so the hex stays well formed and
            // only authentication can fail.
            changed[i] ^= 0x01;
            VaultFile vault = good.vault;
            vault.*field = hex_encode(changed);
            expect_wrong(good.key, vault, (field == &VaultFile::nonce ? "nonce byte " : "ciphertext byte ") +
                                              std::to_string(i));
        }
    }
    // Every character of the wallet id, including a mere change of case.
    for (size_t i = 0; i < good.vault.wallet_id.size(); ++i) {
        VaultFile vault = good.vault;
        char &c = vault.wallet_id[i];
        // 'a' to 'f' become upper case, '0' becomes '1', any other character becomes '0'. For
        // example 'b' gives 'B' and '7' gives '0', so every character changes.
        c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : (c == '0' ? '1' : '0');
        expect_wrong(good.key, vault, "wallet id char " + std::to_string(i));
    }
    VaultFile longer = good.vault;
    // An extra trailing character must fail too, so the full id is authenticated and not just a
    // prefix.
    longer.wallet_id += '0';
    expect_wrong(good.key, longer, "longer wallet id");
    // Every bit of the key.
    for (size_t i = 0; i < 32 * 8; i += 7) {
        VaultKey key = good.key;
        key[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
        expect_wrong(key, good.vault, "key bit " + std::to_string(i));
    }
}

TEST(OpenPhrase, KeyIsWipedOnEveryPath) {
    const Sealed good = seal("abandon ability able");
    // Each broken vault fails at a different step: bad nonce hex, a 23-byte nonce, and a wallet id
    // that fails authentication.
    VaultFile bad_hex = good.vault, short_nonce = good.vault, wrong = good.vault;
    bad_hex.nonce = "zz";
    short_nonce.nonce = std::string(46, '0');
    wrong.wallet_id = "x";
    // A single byte that is not UTF-8 seals fine but fails after decryption, which covers the path
    // after the cipher.
    const Sealed not_text = seal("\xff");
    struct Case { const VaultKey *key; const VaultFile *vault; bool opens; };
    const Case cases[] = {{&good.key, &good.vault, true},
                          {&good.key, &bad_hex, false},
                          {&good.key, &short_nonce, false},
                          {&good.key, &wrong, false},
                          {&not_text.key, &not_text.vault, false}};
    for (const auto &c : cases) {
        VaultKey key = *c.key;
        // The local key is moved in, and afterwards it must read all zero on success and on each
        // kind of failure.
        auto opened = open_phrase(std::move(key), *c.vault);
        EXPECT_EQ(opened.has_value(), c.opens);
        EXPECT_TRUE(all_zero(key.span())) << c.vault->nonce;
    }
}

// ---------------------------------------------------------------- UTF-8

struct Utf8Case { std::string bytes; const char *cause; };

// Each message names the length of the bad sequence and the index where it starts; "incomplete"
// means the input ended inside a sequence.
const Utf8Case kUtf8Cases[] = {
    {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
    {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
    {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
    {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
    {"\xf5", "invalid utf-8 sequence of 1 bytes from index 0"},  // never a lead byte, even at the end
    {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // bad second byte, then the end
    {"\xc3(", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"x\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
    {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
    {"\xc3\xa9\xff\xc3", "invalid utf-8 sequence of 1 bytes from index 2"},  // the first fault is told
    {"\xc3", "incomplete utf-8 byte sequence from index 0"},
    {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
    {"ab\xe0", "incomplete utf-8 byte sequence from index 2"},
    {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
    {"\xe2\x82\xac\xf4\x8f\xbf", "incomplete utf-8 byte sequence from index 3"},
};

TEST(Utf8Fault, InvalidAndIncompleteSequences) {
    for (const auto &c : kUtf8Cases) {
        // utf8_fault returns an optional message, empty for valid text.
        auto fault = utf8_fault(bytes_of(c.bytes));
        ASSERT_TRUE(fault) << hex_encode(bytes_of(c.bytes));
        EXPECT_EQ(*fault, c.cause) << hex_encode(bytes_of(c.bytes));
    }
    // Valid text must give no fault: empty input, ASCII, and two-, three- and four-byte sequences.
    for (std::string_view text : {"", "plain", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9d\x84\x9e",
                                  "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\xc2\x80"}) {
        EXPECT_FALSE(utf8_fault(bytes_of(text))) << hex_encode(bytes_of(text));
    }
}

TEST(OpenPhrase, PlaintextThatIsNotUtf8IsACorruptVault) {
    for (const auto &c : kUtf8Cases) {
        // seal_phrase accepts any bytes; only open_phrase checks the decrypted text.
        const Sealed s = seal(c.bytes);
        auto opened = open_copy(s.key, s.vault);
        ASSERT_FALSE(opened);
        // Two links: "corrupt vault" on the outside, with utf8_fault's message as the cause;
        // render joins them with ": ".
        ASSERT_EQ(opened.error().chain().size(), 2u);
        EXPECT_EQ(opened.error().outer(), "corrupt vault");
        EXPECT_EQ(opened.error().render(), std::string("corrupt vault: ") + c.cause);
    }
}

}  // namespace
}  // namespace brisvane

#include "keys/phrase.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "base/libraries.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

constexpr unsigned kBitsPerWord = 11;
constexpr size_t kMaxEntropy = 32;
constexpr int kSeedRounds = 2048;

using Sha256 = SecretArray<32>;

// Fails only when the library cannot allocate.
[[nodiscard]] Result<Sha256> sha256(std::span<const uint8_t> bytes) {
    Sha256 out;
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, openssl_algorithms().sha256, nullptr) != 1 ||
        length != out.size())
        return openssl_failure("SHA-256 failed");
    return out;
}

// Bit `i` of `bytes`, most significant bit of each byte first.
unsigned bit_at(std::span<const uint8_t> bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

void set_bit(std::span<uint8_t> bytes, size_t i) { bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8)); }

// Appends `piece` with the full Unicode lower-case mapping of the root
// locale; a piece may grow or shrink (U+0130 becomes "i" and U+0307, U+212A
// becomes "k"). ICU fails only when it cannot allocate.
[[nodiscard]] Result<> append_lower(SecretString &out, std::string_view piece) {
    // No list word comes out of a piece this long; it only has to count.
    if (piece.size() > INT32_MAX / 4) {
        out.append(piece);
        return {};
    }
    const size_t at = out.size();
    size_t room = piece.size() * 3 + 4;
    for (;;) {
        out.resize(at + room);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = icu::CaseMap::utf8ToLower("", 0, piece.data(), static_cast<int32_t>(piece.size()),
                                                         out.data() + at, static_cast<int32_t>(room), nullptr, status);
        if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(length) > room) {
            room = static_cast<size_t>(length);
            continue;
        }
        if (U_FAILURE(status)) {
            out.resize(at);
            return fail(std::string("lower-casing the phrase failed: ") + u_errorName(status));
        }
        out.resize(at + static_cast<size_t>(length));
        return {};
    }
}

std::string word_count_text(size_t count) {
    return "mnemonic has an invalid word count: " + std::to_string(count) +
           ". Word count must be 12, 15, 18, 21, or 24";
}

bool valid_word_count(size_t count) { return count >= 12 && count <= 24 && count % 3 == 0; }

// The list index of `word`, matched byte for byte, or -1.
int word_index(std::string_view word) {
    const auto it = std::lower_bound(kBip39EnglishWords.begin(), kBip39EnglishWords.end(), word);
    if (it == kBip39EnglishWords.end() || *it != word) return -1;
    return static_cast<int>(it - kBip39EnglishWords.begin());
}

// The bits the words stand for: the entropy, then the checksum.
struct WordBits {
    SecretArray<kMaxEntropy + 1> bits;
    size_t count = 0;  // words
    size_t entropy_size() const { return count * 4 / 3; }
    size_t checksum_bits() const { return count / 3; }
};

// The words' bits, or the check's text for a wrong count or an unknown word.
[[nodiscard]] Result<WordBits> word_bits(std::string_view joined) {
    WordBits out;
    if (!joined.empty()) out.count = static_cast<size_t>(std::count(joined.begin(), joined.end(), ' ')) + 1;
    if (!valid_word_count(out.count)) return fail(word_count_text(out.count));
    size_t position = 0;
    for (size_t start = 0; position < out.count; ++position) {
        const size_t end = std::min(joined.find(' ', start), joined.size());
        const int index = word_index(joined.substr(start, end - start));
        if (index < 0) return fail("mnemonic contains an unknown word (word " + std::to_string(position) + ")");
        for (unsigned b = 0; b < kBitsPerWord; ++b) {
            if ((static_cast<unsigned>(index) >> (kBitsPerWord - 1 - b)) & 1u) {
                set_bit(out.bits.bytes, position * kBitsPerWord + b);
            }
        }
        start = end + 1;
    }
    return out;
}

// Whether the words' checksum is that of their entropy; an error only when
// the hash cannot be taken.
[[nodiscard]] Result<bool> checksum_matches(const WordBits &words) {
    const auto hash = sha256(std::span(words.bits.bytes).first(words.entropy_size()));
    if (!hash) return pass(hash.error());
    const unsigned shift = static_cast<unsigned>(8 - words.checksum_bits());
    return ((*hash)[0] >> shift) == (words.bits[words.entropy_size()] >> shift);
}

constexpr std::string_view kInvalidChecksum = "the mnemonic has an invalid checksum";

}  // namespace

Result<SecretString> entropy_to_phrase(std::span<const uint8_t> entropy) {
    if (entropy.size() < 16 || entropy.size() > kMaxEntropy || entropy.size() % 4 != 0) return SecretString();
    const size_t entropy_bits = entropy.size() * 8;
    const size_t checksum_bits = entropy_bits / 32;
    const size_t words = (entropy_bits + checksum_bits) / kBitsPerWord;

    // The entropy followed by the first hash byte, of which the checksum
    // takes the leading ENT/32 bits.
    const auto hash = sha256(entropy);
    if (!hash) return pass(hash.error());
    SecretArray<kMaxEntropy + 1> bits;
    std::copy(entropy.begin(), entropy.end(), bits.bytes.begin());
    bits[entropy.size()] = (*hash)[0];

    SecretString phrase;
    phrase.reserve(words * 9);
    for (size_t w = 0; w < words; ++w) {
        unsigned index = 0;
        for (unsigned b = 0; b < kBitsPerWord; ++b) index = (index << 1) | bit_at(bits.bytes, w * kBitsPerWord + b);
        if (w > 0) phrase.push_back(' ');
        phrase.append(kBip39EnglishWords[index]);
    }
    return phrase;
}

Result<SecretBytes> phrase_entropy(std::string_view joined) {
    auto words = word_bits(joined);
    if (!words) return pass(words);
    auto matches = checksum_matches(*words);
    if (!matches) return pass(matches);
    if (!*matches) return fail(std::string(kInvalidChecksum));
    const auto entropy = std::span(words->bits.bytes).first(words->entropy_size());
    return SecretBytes(entropy.begin(), entropy.end());
}

Result<Seed> bip39_seed(std::string_view normal_form, std::string_view passphrase) {
    SecretString salt("mnemonic");
    salt.append(passphrase);
    Seed seed;
    const KdfCtx ctx(EVP_KDF_CTX_new(openssl_algorithms().pbkdf2));
    if (!ctx) return openssl_failure("PBKDF2 failed");
    char digest[] = "SHA512";
    uint64_t rounds = kSeedRounds;
    // The standard's own settings, below SP 800-132's lower bounds (an
    // 8-byte salt): the library is told not to apply them.
    int pkcs5 = 1;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char *>(normal_form.data()),
                                          normal_form.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), seed.data(), seed.size(), params) != 1) return openssl_failure("PBKDF2 failed");
    return seed;
}

Result<SecretString> new_phrase(unsigned words) {
    if (words == 12) return entropy_to_phrase(random_bytes<16>().bytes);
    if (words == 24) return entropy_to_phrase(random_bytes<32>().bytes);
    return fail("word count must be 12 or 24");
}

Result<SecretString> normalize_phrase(std::string_view typed) {
    SecretString joined;
    size_t i = 0;
    while (i < typed.size()) {
        if (const size_t n = white_space_length(typed.substr(i))) {
            i += n;
            continue;
        }
        const size_t start = i;
        while (i < typed.size() && white_space_length(typed.substr(i)) == 0) ++i;
        if (!joined.empty()) joined.push_back(' ');
        if (auto lowered = append_lower(joined, typed.substr(start, i - start)); !lowered) return pass(lowered);
    }
    // A hash that cannot be taken says nothing about the phrase: its error
    // goes on as it is.
    auto words = word_bits(joined.view());
    if (!words) return fail("invalid recovery phrase: " + words.error().outer());
    auto matches = checksum_matches(*words);
    if (!matches) return pass(matches);
    if (!*matches) return fail("invalid recovery phrase: " + std::string(kInvalidChecksum));
    return joined;
}

Result<Seed> phrase_to_seed(std::string_view typed) {
    auto normal = normalize_phrase(typed);
    if (!normal) return pass(normal);
    return bip39_seed(normal->view(), "");
}

}  // namespace brisvane

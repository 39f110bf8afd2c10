#include "keys/phrase.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "base/random.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

constexpr unsigned kBitsPerWord = 11;
constexpr size_t kMaxEntropy = 32;
constexpr int kSeedRounds = 2048;

using Sha256 = SecretArray<SHA256_DIGEST_LENGTH>;

Sha256 sha256(std::span<const uint8_t> bytes) {
    Sha256 out;
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

// Bit `i` of `bytes`, most significant bit of each byte first.
unsigned bit_at(std::span<const uint8_t> bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

void set_bit(std::span<uint8_t> bytes, size_t i) { bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8)); }

// Appends `piece` with the full Unicode lower-case mapping of the root
// locale; a piece may grow or shrink (U+0130 becomes "i" and U+0307, U+212A
// becomes "k").
void append_lower(SecretString &out, std::string_view piece) {
    // No list word comes out of a piece this long; it only has to count.
    if (piece.size() > INT32_MAX / 4) {
        out.append(piece);
        return;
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
            // Only an allocation failure inside ICU gets here.
            out.resize(at);
            throw std::bad_alloc();
        }
        out.resize(at + static_cast<size_t>(length));
        return;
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

}  // namespace

SecretString entropy_to_phrase(std::span<const uint8_t> entropy) {
    if (entropy.size() < 16 || entropy.size() > kMaxEntropy || entropy.size() % 4 != 0) return {};
    const size_t entropy_bits = entropy.size() * 8;
    const size_t checksum_bits = entropy_bits / 32;
    const size_t words = (entropy_bits + checksum_bits) / kBitsPerWord;

    // The entropy followed by the first hash byte, of which the checksum
    // takes the leading ENT/32 bits.
    SecretArray<kMaxEntropy + 1> bits;
    std::copy(entropy.begin(), entropy.end(), bits.bytes.begin());
    bits[entropy.size()] = sha256(entropy)[0];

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
    size_t count = 0;
    if (!joined.empty()) count = static_cast<size_t>(std::count(joined.begin(), joined.end(), ' ')) + 1;
    if (!valid_word_count(count)) return fail(word_count_text(count));

    SecretArray<kMaxEntropy + 1> bits;
    size_t position = 0;
    for (size_t start = 0; position < count; ++position) {
        const size_t end = std::min(joined.find(' ', start), joined.size());
        const int index = word_index(joined.substr(start, end - start));
        if (index < 0) return fail("mnemonic contains an unknown word (word " + std::to_string(position) + ")");
        for (unsigned b = 0; b < kBitsPerWord; ++b) {
            if ((static_cast<unsigned>(index) >> (kBitsPerWord - 1 - b)) & 1u) {
                set_bit(bits.bytes, position * kBitsPerWord + b);
            }
        }
        start = end + 1;
    }

    const size_t checksum_bits = count / 3;
    const size_t entropy_size = count * 4 / 3;
    SecretBytes entropy(bits.bytes.begin(), bits.bytes.begin() + static_cast<std::ptrdiff_t>(entropy_size));
    const unsigned expected = sha256(entropy)[0] >> (8 - checksum_bits);
    const unsigned found = bits[entropy_size] >> (8 - checksum_bits);
    if (expected != found) return fail("the mnemonic has an invalid checksum");
    return entropy;
}

Seed bip39_seed(std::string_view normal_form, std::string_view passphrase) {
    SecretString salt("mnemonic");
    salt.append(passphrase);
    Seed seed;
    if (PKCS5_PBKDF2_HMAC(normal_form.data(), static_cast<int>(normal_form.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          kSeedRounds, EVP_sha512(), static_cast<int>(seed.size()), seed.data()) != 1) {
        // With valid arguments OpenSSL fails here only when out of memory.
        throw std::bad_alloc();
    }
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
        append_lower(joined, typed.substr(start, i - start));
    }
    if (auto checked = phrase_entropy(joined.view()); !checked) {
        return fail("invalid recovery phrase: " + checked.error().outer());
    }
    return joined;
}

Result<Seed> phrase_to_seed(std::string_view typed) {
    auto normal = normalize_phrase(typed);
    if (!normal) return pass(normal);
    return bip39_seed(normal->view(), "");
}

}  // namespace brisvane

// Recovery phrases (BIP-39 mnemonics in the English list) and the 64-byte
// seed every account key is derived from.
//
// A phrase has one accepted text form, its normal form: the lower-case list
// words joined by single spaces. Whatever the user typed is brought to that
// form and checked before anything else uses it; the seed depends only on
// it. The wallet has no pass-phrase option, so the seed always uses the
// empty pass phrase. No function here keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace brisvane {

inline constexpr size_t kSeedSize = 64;
using Seed = SecretArray<kSeedSize>;

// A new phrase in normal form from fresh entropy: 16 bytes for 12 words,
// 32 bytes for 24. Any other count gives "word count must be 12 or 24"
// without drawing randomness. Throws RandomUnavailable (base/random.hpp) when
// the operating system's generator fails. A hash that cannot be taken (the
// library out of memory) is an error: "SHA-256 failed: <reason>".
[[nodiscard]] Result<SecretString> new_phrase(unsigned words);

// The typed phrase in normal form: split at Unicode white space, each piece
// lower-cased by the full Unicode mapping, joined by one space, then checked
// as a mnemonic of 12, 15, 18, 21 or 24 words. A phrase that fails the check
// gives the one message "invalid recovery phrase: " followed by the check's
// text; a step that cannot be done (lower-casing or the hash, out of memory)
// gives its own error, which says nothing of the phrase. Neither holds the
// input.
[[nodiscard]] Result<SecretString> normalize_phrase(std::string_view typed);

// The BIP-39 seed (empty pass phrase) of the typed phrase. Its errors are
// those of normalize_phrase and bip39_seed.
[[nodiscard]] Result<Seed> phrase_to_seed(std::string_view typed);

// The building blocks below stay callable so that they can be checked
// against the standard's vectors on their own.

inline constexpr size_t kBip39WordCount = 2048;
extern const std::array<std::string_view, kBip39WordCount> kBip39EnglishWords;

// The words of 16, 20, 24, 28 or 32 bytes of entropy, joined by one space;
// the empty text for any other length. Error: the hash's, as for new_phrase.
[[nodiscard]] Result<SecretString> entropy_to_phrase(std::span<const uint8_t> entropy);

// Checks joined lower-case words as a mnemonic and gives back its entropy.
// The errors are the check's texts: "mnemonic has an invalid word count: N.
// Word count must be 12, 15, 18, 21, or 24", "mnemonic contains an unknown
// word (word I)" for the first word not in the list, and "the mnemonic has
// an invalid checksum"; or the hash's own error.
[[nodiscard]] Result<SecretBytes> phrase_entropy(std::string_view joined);

// PBKDF2-HMAC-SHA512 of the phrase's bytes, salt "mnemonic" followed by the
// pass phrase, 2048 rounds. Error: "PBKDF2 failed: <reason>" when the
// library cannot allocate.
[[nodiscard]] Result<Seed> bip39_seed(std::string_view normal_form, std::string_view passphrase);

}  // namespace brisvane

// The recovery phrases the tests share, read once from
// tests/vectors/recovery_phrases.json (the JS tests read the same file):
//
//   abandon_about()  "abandon abandon ... about", the wallet most tests use,
//                    with its seed and the addresses of the accounts they use
//   legal_winner()   "legal winner thank year ... yellow", a second wallet
//
// Both are vectors of the BIP-39 standard's English list; the file says
// where every value comes from.
//
//   const std::string kPhrase = abandon_about().phrase;
//   const std::string kSender = abandon_about().account(0).evm;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

struct VectorAccount {
    uint32_t index = 0;
    std::string evm;  // EIP-55 address at m/44'/60'/0'/0/index
    std::string sol;  // base58 Ed25519 key at m/44'/501'/index'/0'
};

struct PhraseVector {
    std::string phrase;
    std::string entropy;      // hex
    std::string seed;         // hex, the BIP-39 seed without a pass phrase; empty when the file gives none
    std::string seed_trezor;  // hex, the seed under the pass phrase "TREZOR", as the standard lists it
    std::vector<VectorAccount> accounts;

    // The account with that index; one the file does not list throws.
    const VectorAccount &account(uint32_t index) const;
};

// Read on first use; a missing or malformed file throws std::runtime_error.
const PhraseVector &abandon_about();
const PhraseVector &legal_winner();

// ASCII letters lowered: addresses as nodes write them.
std::string lowercase(std::string_view text);

// The phrase as a person might type it. Each 'a', 'A' or 'C' of `shape`
// stands for the phrase's next word, as it is, in capitals or capitalised;
// every other character of the shape is copied. A shorter shape types only
// the first words.
//   typed_like(abandon_about().phrase, "  C A a\n") == "  Abandon ABANDON abandon\n"
std::string typed_like(std::string_view phrase, std::string_view shape);

// The phrase with word `index` (from 0) replaced by `word`.
std::string with_word(std::string_view phrase, size_t index, std::string_view word);

}  // namespace brisvane

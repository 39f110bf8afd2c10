/*
 * Loads the shared vectors file once into a function-local static and builds PhraseVector values
 * from named entries, each of which abandon_about and legal_winner keep in a static of its own.
 * The string helpers split a phrase on spaces and join it again: typed_like changes the case of
 * each word by the shape, and with_word swaps one word. Lookups use at(), so a missing key throws
 * rather than giving null.
 */
#include "recovery_phrases.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace brisvane {
namespace {

const nlohmann::json &vectors_file() {
    // A static set up by a lambda is built once even with several threads; if the lambda throws,
    // the next call tries again.
    static const nlohmann::json file = [] {
        std::ifstream in(BRISVANE_TEST_VECTORS);
        if (!in) throw std::runtime_error("cannot read " BRISVANE_TEST_VECTORS);
        auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) throw std::runtime_error(BRISVANE_TEST_VECTORS " is not JSON");
        return parsed;
    }();
    return file;
}

PhraseVector phrase_vector(const std::string &name) {
    const nlohmann::json &entry = vectors_file().at(name);
    PhraseVector vector;
    vector.phrase = entry.at("phrase").get<std::string>();
    vector.entropy = entry.at("entropy").get<std::string>();
    // seed alone may be absent and then stays empty; the other fields throw when missing.
    vector.seed = entry.value("seed", "");
    vector.seed_trezor = entry.at("seed_trezor").get<std::string>();
    // A missing accounts list iterates as an empty array.
    for (const auto &account : entry.value("accounts", nlohmann::json::array()))
        vector.accounts.push_back({account.at("index").get<uint32_t>(), account.at("evm").get<std::string>(),
                                   account.at("sol").get<std::string>()});
    return vector;
}

// The words of a phrase written with single spaces.
std::vector<std::string> words_of(std::string_view phrase) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < phrase.size()) {
        // find gives npos when no space is left, which min turns into the end of the phrase.
        const size_t end = std::min(phrase.find(' ', at), phrase.size());
        // Empty pieces from doubled or edge spaces are skipped, so "a  b" gives two words.
        if (end > at) words.emplace_back(phrase.substr(at, end - at));
        // After the last word, at goes one past the size, which ends the loop.
        at = end + 1;
    }
    return words;
}

}  // namespace

const VectorAccount &PhraseVector::account(uint32_t index) const {
    for (const auto &account : accounts)
        if (account.index == index) return account;
    throw std::runtime_error("the vectors list no account " + std::to_string(index) + " for this phrase");
}

const PhraseVector &abandon_about() {
    static const PhraseVector vector = phrase_vector("abandon_about");
    return vector;
}

const PhraseVector &legal_winner() {
    static const PhraseVector vector = phrase_vector("legal_winner");
    return vector;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string typed_like(std::string_view phrase, std::string_view shape) {
    const auto words = words_of(phrase);
    std::string out;
    size_t next = 0;
    for (const char c : shape) {
        // Every other character, spaces and newlines included, is copied as it is.
        if (c != 'a' && c != 'A' && c != 'C') {
            out += c;
            continue;
        }
        if (next == words.size()) throw std::runtime_error("the shape has more words than the phrase");
        std::string word = words[next++];
        // Only ASCII lower-case letters change: 'C' raises index 0 alone, 'A' raises every letter.
        for (size_t i = 0; i < word.size(); ++i)
            if ((c == 'A' || (c == 'C' && i == 0)) && word[i] >= 'a' && word[i] <= 'z')
                word[i] = static_cast<char>(word[i] - 'a' + 'A');
        out += word;
    }
    return out;
}

std::string with_word(std::string_view phrase, size_t index, std::string_view word) {
    auto words = words_of(phrase);
    // An index past the last word throws std::out_of_range.
    words.at(index) = word;
    std::string out;
    // Joins with single spaces, so any doubled spaces of the input are gone.
    for (const auto &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace brisvane

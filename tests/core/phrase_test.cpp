/*
 * Checks the recovery-phrase module against the BIP-39 standard: the English word list, the
 * published entropy, phrase and seed vectors, checksum rejection, new phrase generation, and the
 * normalizer that turns typed text into one lower-case, single-spaced form. Small helpers build
 * test input: UTF-8 bytes for a code point, and splitting or joining on spaces. Two more helpers
 * turn a normalize_phrase result into a string that can be compared, either the normal form or the
 * rendered error. Shared phrases and with_word come from the recovery_phrases header, and several
 * tests read kVectors, one of them by a fixed index.
 */
#include "keys/phrase.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

// The twelve-word phrase that most tests below share; the normalization and failure tests build
// their variants from it.
const std::string kAbandonAbout = abandon_about().phrase;

// Encodes one code point as UTF-8 in one to three bytes, which covers every code point passed
// here, all below 0x10000. Example: 0xA0 takes the two-byte branch, giving 0xC0|(0xA0>>6) = 0xC2
// and then 0x80|(0xA0&0x3F) = 0xA0. 0x3000 takes the three-byte branch and gives E3 80 80.
std::string utf8(char32_t c) {
    std::string s;
    // Code point 0 yields a one-byte string holding NUL, which NoOtherCharacterSeparates relies
    // on.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Splits on single ASCII spaces only and keeps empty pieces: "a b" gives {"a","b"}, "" gives {""},
// and "a " gives {"a",""}. It is meant for phrases already in normal form.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t start = 0;
    // The <= lets the piece after the final space be taken; start then passes size and ends the
    // loop. Trace for "a b": end 1 gives "a" and start 2; find returns npos, so end clamps to 3,
    // giving "b", and start 4 stops the loop.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Inverse of split_words for any separator, so tests can rebuild a phrase with tabs, CRLF or
// Unicode spaces between words. The separator goes only between words, never at the ends.
std::string join(const std::vector<std::string> &words, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

// Hex text of the seed bytes, so seeds compare against the vectors' hex strings.
std::string seed_hex(const Seed &seed) { return hex_encode(seed.bytes); }

// Returns the normal form, or the error message prefixed with "error: ". An unexpected rejection
// then shows its reason in the failed comparison instead of a bare flag.
std::string normalized(std::string_view typed) {
    auto normal = normalize_phrase(typed);
    if (!normal) return "error: " + normal.error().render();
    return std::string(normal->view());
}

// Turns a rejection into its rendered message and an acceptance into "accepted", which never
// equals an expected message, so a phrase that wrongly passes fails the caller's EXPECT_EQ.
std::string failure_of(std::string_view typed) {
    auto normal = normalize_phrase(typed);
    if (normal) return "accepted";
    // Every rejection from normalize_phrase must be one message with no nested cause below it.
    EXPECT_EQ(normal.error().chain().size(), 1u) << "a single message, no cause beneath it";
    return normal.error().render();
}

// Pins the list by hashing it in its file form, each word followed by one newline, and comparing
// the SHA-256 with a fixed digest.
TEST(WordList, IsThePublishedEnglishList) {
    std::string file;
    for (std::string_view word : kBip39EnglishWords) {
        file.append(word);
        file.push_back('\n');
    }
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t *>(file.data()), file.size(), digest);
    EXPECT_EQ(hex_encode(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    // Lookups search the list in byte order.
    EXPECT_TRUE(std::adjacent_find(kBip39EnglishWords.begin(), kBip39EnglishWords.end(),
                                   std::greater_equal<std::string_view>()) == kBip39EnglishWords.end());
}

// "abandon" `times` times, then `last`: the words of entropy that is all zero.
std::string abandon_times_then(size_t times, std::string_view last) {
    // Each "abandon" carries its trailing space, so the result has times + 1 single-spaced words;
    // 11 followed by "about" gives the twelve-word phrase for all-zero entropy.
    std::string words;
    for (size_t i = 0; i < times; ++i) words += "abandon ";
    return words + std::string(last);
}

// The standard's vectors: entropy, words, and the seed under the pass phrase
// "TREZOR". The first two are the phrases the tests share, from the vectors file.
struct Vector { std::string_view entropy; std::string words; std::string_view seed; };
// Each row holds a 12-, 18- or 24-word phrase, where the word count is bytes × 3 / 4: 16 bytes (32
// hex digits) give 12 words, 24 give 18 and 32 give 24.
// TypedVariantsGiveTheCleanFormAndTheSameSeed reads row 15 by index, so inserting a row before it
// changes that test.
const Vector kVectors[] = {
    {abandon_about().entropy, abandon_about().phrase, abandon_about().seed_trezor},
    {legal_winner().entropy, legal_winner().phrase, legal_winner().seed_trezor},
    {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
     "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0358d18d69fe4f985ec81778c1b370b652a8"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231052e48c069"},
    {"000000000000000000000000000000000000000000000000", abandon_times_then(17, "agent"),
     "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca06da5a9a565181599b79f53b844d8a71dd9f439c52a3d7b3e8a79c906ac845fa"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will",
     "f2b94508732bcbacbcc020faefecfc89feafa6649a5491b8c952cede496c214a0c7b3c392d168748f2d4a612bada0753b52a1c7ac53c1e93abd5c6320b9e95dd"},
    {"808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
     "letter always",
     "107d7c02a5aa6f38c58083ff74f04c607c2d2c0ecc55501dadd72d025b751bc27fe913ffb796f841c49b1d33b610cf0e91d3aa239027f5e99fe4ce9e5088cd65"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo when",
     "0cd6e5d827bb62eb8fc1e262254223817fd068a74b5b449cc2f667c3f1f985a76379b43348d952e2265b4cd129090758b3e3c2c49103b5051aac2eaeb890a528"},
    {"0000000000000000000000000000000000000000000000000000000000000000", abandon_times_then(23, "art"),
     "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a7c3de6f5d4a10be8ed2a5e608d68f92fcc8"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner "
     "thank year wave sausage worth title",
     "bc09fca1804f7e69da93c2f2028eb238c227f2e9dda30cd63699232578480a4021b146ad717fbb7e451ce9eb835f43620bf5c514db0f8add49f5d121449d3e87"},
    {"8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
     "letter advice cage absurd amount doctor acoustic bless",
     "c0c519bd0e91a2ed54357d9d1ebef6f5af218a153624cf4f2da911a0ed8f7a09e2ef61af0aca007096df430022f7a2b6fb91661a9589097069720d015e4e982f"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote",
     "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed3992c456cdf60f5d4564b8ba3f05a69890ad"},
    {"77c2b00716cec7213839159e404db50d", "jelly better achieve collect unaware mountain thought cargo oxygen act hood bridge",
     "b5b6d0127db1a9d2226af0c3346031d77af31e918dba64287a1b44b8ebf63cdd52676f672a290aae502472cf2d602c051f3e6f18055e84e4c43897fc4e51a6ff"},
    {"b63a9c59a6e641f288ebc103017f1da9f8290b3da6bdef7b",
     "renew stay biology evidence goat welcome casual join adapt armor shuffle fault little machine walk stumble urge swap",
     "9248d83e06f4cd98debf5b6f010542760df925ce46cf38a1bdb4e4de7d21f5c39366941c69e1bdbf2966e0f6e6dbece898a0e2f0a4c2b3e640953dfe8b7bbdc5"},
    {"3e141609b97933b66a060dcddc71fad1d91677db872031e85f4c015c5e7e8982",
     "dignity pass list indicate nasty swamp pool script soccer toe leaf photo multiply desk host tomato cradle drill "
     "spread actor shine dismiss champion exotic",
     "ff7f3184df8696d8bef94b6c03114dbee0ef89ff938712301d27ed8336ca89ef9635da20af07d4175f2bf5f3de130f39c9d9e8dd0472489c19b1a020a940da67"},
    {"7ac45cfe7722ee6c7ba84fbc2d5bd61b45cb2fe5eb65aa78",
     "kiss carry display unusual confirm curtain upgrade antique rotate hello void custom frequent obey nut hole price "
     "segment",
     "ed56ff6c833c07982eb7119a8f48fd363c4a9b1601cd2de736b01045c5eb8ab4f57b079403485d1c4924f0790dc10a971763337cb9f9c62226f64fff26397c79"},
    {"18ab19a9f54a9274f03e5209a2ac8a91", "board flee heavy tunnel powder denial science ski answer betray cargo cat",
     "6eff1bb21562918509c73cb990260db07c0ce34ff0e3cc4a8cb3276129fbcb300bddfe005831350efd633909f476c45c88253276d9fd0df6ef48609e8bb7dca8"},
    {"15da872c95a13dd738fbf50e427583ad61f18fd99f628c417a61cf8343c90419",
     "beyond stage sleep clip because twist token leaf atom beauty genius food business side grid unable middle armed "
     "observe pair crouch tonight away coconut",
     "b15509eaa2d09d3efd3e006ef42151b30367dc6e3aa5e44caba3fe4d3e352e65101fbdb86a96776b91946ff06f8eac594dc6ee1d3e82a42dfe1b40fef6bcc3fd"},
};

// Each vector is checked four ways: entropy to phrase, phrase back to entropy, the seed under pass
// phrase "TREZOR", and that normalizing the vector's own words leaves them unchanged.
TEST(Bip39, PublishedVectors) {
    for (const auto &v : kVectors) {
        const auto entropy = hex_decode(v.entropy).value();
        EXPECT_EQ(entropy_to_phrase(entropy).value().view(), v.words);
        const auto back = phrase_entropy(v.words);
        // ASSERT stops here because the next statement dereferences the result.
        ASSERT_TRUE(back) << v.words;
        EXPECT_EQ(hex_encode(*back), v.entropy);
        EXPECT_EQ(seed_hex(bip39_seed(v.words, "TREZOR").value()), v.seed) << v.words;
        EXPECT_EQ(normalized(v.words), v.words);
    }
}

// Flipping the lowest bit of the last word changes only the last checksum
// bit; every checksum bit counts, for every length.
TEST(Bip39, EveryChecksumBitIsChecked) {
    for (const auto &v : kVectors) {
        auto words = split_words(v.words);
        // The list is sorted, which WordList checks, so lower_bound lands on the exact index of
        // the last word, and every vector's last word is on the list.
        const auto at = std::lower_bound(kBip39EnglishWords.begin(), kBip39EnglishWords.end(), words.back());
        const size_t index = static_cast<size_t>(at - kBip39EnglishWords.begin());
        // index ^ 1 swaps each pair 2k and 2k+1, so 4 becomes 5 and 5 becomes 4. The replacement
        // is still a list word, so only the checksum can reject the phrase.
        words.back() = std::string(kBip39EnglishWords[index ^ 1]);
        EXPECT_EQ(failure_of(join(words, " ")), "invalid recovery phrase: the mnemonic has an invalid checksum")
            << v.words;
    }
}

// Without a pass phrase, phrase_to_seed must match the vector file's plain seed for these words,
// not the TREZOR seed used above.
TEST(Bip39, SeedOfAbandonAboutWithoutPassPhrase) {
    const auto seed = phrase_to_seed(kAbandonAbout);
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed_hex(*seed), abandon_about().seed);
}

// Sixteen zero bytes map to the shared phrase. Lengths entropy_to_phrase does not take, such as 15
// or 36 bytes, still produce a value, but that value is an empty phrase rather than an error.
TEST(Bip39, SixteenZeroBytesAreAbandonElevenTimesThenAbout) {
    EXPECT_EQ(entropy_to_phrase(std::vector<uint8_t>(16, 0)).value().view(), kAbandonAbout);
    EXPECT_EQ(entropy_to_phrase(std::vector<uint8_t>(15, 0)).value().view(), "");
    EXPECT_EQ(entropy_to_phrase(std::vector<uint8_t>(36, 0)).value().view(), "");
}

// Lengths that new_phrase never makes are accepted when entered. The seeds
// are PBKDF2-HMAC-SHA512 over the words, computed independently.
TEST(Bip39, FifteenEighteenAndTwentyOneWordsAreAccepted) {
    struct Case { std::string_view entropy, seed; };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000", "6e9360e8d511f85adcda7bf6078207f0b2d12933845953bc766041cb71ac3bf644ffadd57caac244066657e8ebe01efa0e394d1afa7331379a3c1aebd68f6645"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "b059400ce0f55498a5527667e77048bb482ff6daa16c37b4b9e8af70c85b3f4df588004f19812a1a027c9a51e5e94259a560268e91cd10e206451a129826e740"},
        {"80808080808080808080808080808080808080808080808080808080", "ae8b8cfeb26d1224bd46c2e45dfa12da8fc25fdd4cf23f23c2145fe85967eeac4da3e07b3a82cb7749621ecd5529415cdbc4a845c7ec283d62111a63acc51453"},
    };
    for (const auto &c : cases) {
        const SecretString words = entropy_to_phrase(hex_decode(c.entropy).value()).value();
        // c.entropy counts hex digits, so 40 digits are 20 bytes and 20 × 3 / 4 = 15 words; 48
        // digits give 18 words and 56 give 21.
        EXPECT_EQ(split_words(words.view()).size(), c.entropy.size() / 2 * 3 / 4);
        const auto seed = phrase_to_seed(words.view());
        ASSERT_TRUE(seed) << words.view();
        EXPECT_EQ(seed_hex(*seed), c.seed) << words.view();
    }
}

// For each allowed count, four fresh phrases are checked for length, list membership and being in
// normal form already.
TEST(NewPhrase, MakesTwelveOrTwentyFourListWordsInNormalForm) {
    for (unsigned count : {12u, 24u}) {
        std::set<std::string> seen;
        for (int round = 0; round < 4; ++round) {
            const auto phrase = new_phrase(count);
            ASSERT_TRUE(phrase);
            const auto words = split_words(phrase->view());
            ASSERT_EQ(words.size(), count);
            for (const auto &word : words) {
                // binary_search is valid only because the list is strictly ascending, as WordList
                // checks.
                EXPECT_TRUE(std::binary_search(kBip39EnglishWords.begin(), kBip39EnglishWords.end(), word)) << word;
            }
            EXPECT_EQ(normalized(phrase->view()), phrase->view());
            seen.emplace(phrase->view());
        }
        // Four rounds must give four distinct phrases; a repeat would mean the entropy was reused.
        EXPECT_EQ(seen.size(), 4u) << "fresh entropy every time";
    }
}

TEST(NewPhrase, RefusesOtherCounts) {
    // Besides small wrong counts, this refuses 15, 18 and 21, which normalize_phrase accepts when
    // entered, and the largest unsigned 32-bit value.
    for (unsigned count : {0u, 11u, 13u, 15u, 18u, 21u, 25u, 4294967295u}) {
        const auto phrase = new_phrase(count);
        ASSERT_FALSE(phrase) << count;
        EXPECT_EQ(phrase.error().render(), "word count must be 12 or 24");
        EXPECT_EQ(phrase.error().chain().size(), 1u);
    }
}

// Each separator is placed before the first word, between every pair of words and twice at the
// end. The normal form must still be the single-spaced phrase, so runs of separators collapse and
// both ends are trimmed.
TEST(NormalizePhrase, SplitsAtEveryListedWhiteSpaceCharacter) {
    const char32_t separators[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                   0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                   0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const auto words = split_words(kAbandonAbout);
    for (char32_t c : separators) {
        const std::string sep = utf8(c);
        EXPECT_EQ(normalized(sep + join(words, sep) + sep + sep), kAbandonAbout) << std::hex << uint32_t(c);
        // white_space_length gives the byte length of the separator at the start of the text: 1
        // for 0x20, 2 for 0xA0 and 3 for 0x3000.
        EXPECT_EQ(white_space_length(sep + "x"), sep.size());
    }
}

TEST(NormalizePhrase, NoOtherCharacterSeparates) {
    const auto words = split_words(kAbandonAbout);
    // Between two words these glue them into one piece, so eleven remain.
    for (char32_t c : {char32_t(0x200B), char32_t(0x180E), char32_t(0xFEFF), char32_t(0x2060), char32_t(0x1C),
                       char32_t(0x1F), char32_t(0x00)}) {
        // Only words 0 and 1 are glued, so the phrase has eleven pieces and fails the count check
        // before any word is looked up.
        const std::string glued = words[0] + utf8(c) + words[1];
        std::vector<std::string> rest(words.begin() + 2, words.end());
        rest.insert(rest.begin(), glued);
        EXPECT_EQ(failure_of(join(rest, " ")),
                  "invalid recovery phrase: mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, "
                  "21, or 24")
            << std::hex << uint32_t(c);
        // None of these code points counts as white space, so nothing is measured at the start.
        EXPECT_EQ(white_space_length(utf8(c) + "x"), 0u);
    }
}

// Every variant must normalize to the clean lower-case vector phrase and give the same seed. Case,
// space at either end and the kind of separator never change the seed.
TEST(NormalizePhrase, TypedVariantsGiveTheCleanFormAndTheSameSeed) {
    // kVectors[15] is the eighteen-word "kiss carry" vector.
    const std::string kiss(kVectors[15].words);
    const std::string upper_kiss =
        "KISS CARRY DISPLAY UNUSUAL CONFIRM CURTAIN UPGRADE ANTIQUE ROTATE HELLO VOID CUSTOM FREQUENT OBEY NUT HOLE "
        "PRICE SEGMENT";
    const std::string kelvin = utf8(0x212A);
    // The variants are upper case, tabs with outer spaces, CRLF, no-break space, ideographic space
    // followed by an ASCII space, mixed case, and a first letter typed as the Kelvin sign.
    const std::string variants[] = {
        kiss,
        upper_kiss,
        "  " + join(split_words(kiss), "\t") + "\n",
        join(split_words(kiss), "\r\n"),
        join(split_words(kiss), utf8(0xA0)),
        utf8(0x3000) + join(split_words(upper_kiss), utf8(0x3000) + " ") + utf8(0x3000),
        "Kiss cArRy display unusual confirm curtain upgrade antique rotate hello void custom frequent obey nut hole "
        "price Segment",
        // KELVIN SIGN lower-cases to "k".
        kelvin + "iss carry display unusual confirm curtain upgrade antique rotate hello void custom frequent obey nut "
                 "hole price segment",
    };
    const auto expected = phrase_to_seed(kiss);
    ASSERT_TRUE(expected);
    // Ties phrase_to_seed to bip39_seed with an empty pass phrase.
    EXPECT_EQ(*expected, bip39_seed(kiss, "").value());
    for (const auto &typed : variants) {
        EXPECT_EQ(normalized(typed), kiss) << typed;
        const auto seed = phrase_to_seed(typed);
        ASSERT_TRUE(seed) << typed;
        EXPECT_EQ(*seed, *expected) << typed;
    }
}

TEST(NormalizePhrase, UsesTheFullLowerCaseMapping) {
    // U+0130 becomes "i" and U+0307, two code points; a mapping that gave a
    // bare "i" would accept this phrase.
    const std::string dotted_i = utf8(0x0130);
    const std::string typed =
        "K" + dotted_i +
        "SS carry display unusual confirm curtain upgrade antique rotate hello void custom frequent obey nut hole price "
        "segment";
    // Word indexes in messages count from zero.
    EXPECT_EQ(failure_of(typed), "invalid recovery phrase: mnemonic contains an unknown word (word 0)");
    // Non-ASCII capitals are lowered too, so "É" can never pass for "e".
    EXPECT_EQ(failure_of(with_word(kAbandonAbout, 11, "ab" + utf8(0xD3) + "ut")),
              "invalid recovery phrase: mnemonic contains an unknown word (word 11)");
}

// Each case is checked twice, through normalize_phrase and through phrase_to_seed. Both must
// report the same message, so seed derivation passes normalization errors through unchanged.
TEST(NormalizePhrase, FailureMessages) {
    const std::string prefix = "invalid recovery phrase: ";
    const std::string count_text = "mnemonic has an invalid word count: ";
    const std::string count_tail = ". Word count must be 12, 15, 18, 21, or 24";
    auto words = split_words(kAbandonAbout);
    auto with = [&](size_t at, std::string_view word) { return with_word(kAbandonAbout, at, word); };
    struct Case { std::string typed, message; };
    // The checks run in a fixed order. Text holding only white space counts as zero words, and the
    // word count is checked first. Unknown words come next, reported at the lowest index, so word
    // 1 is named before word 4. The checksum is checked last.
    const Case cases[] = {
        {"", prefix + count_text + "0" + count_tail},
        {" \t\n" + utf8(0x3000), prefix + count_text + "0" + count_tail},
        {join(std::vector<std::string>(words.begin(), words.end() - 1), " "), prefix + count_text + "11" + count_tail},
        {kAbandonAbout + " abandon", prefix + count_text + "13" + count_tail},
        {kAbandonAbout + " " + kAbandonAbout + " abandon", prefix + count_text + "25" + count_tail},
        {"xyzzy", prefix + count_text + "1" + count_tail},
        // The count is checked before the words.
        {join(std::vector<std::string>(11, "xyzzy"), " "), prefix + count_text + "11" + count_tail},
        {with(0, "xyzzy"), prefix + "mnemonic contains an unknown word (word 0)"},
        {with(3, "abandonn"), prefix + "mnemonic contains an unknown word (word 3)"},
        {with(11, "Abou"), prefix + "mnemonic contains an unknown word (word 11)"},
        {with(1, "aban"), prefix + "mnemonic contains an unknown word (word 1)"},
        {with_word(with(1, "nope"), 4, "never"),
         prefix + "mnemonic contains an unknown word (word 1)"},
        // Twelve list words whose last one does not fit the checksum.
        {with(11, "abandon"), prefix + "the mnemonic has an invalid checksum"},
        {with(0, "zoo"), prefix + "the mnemonic has an invalid checksum"},
        // An unknown word is reported before a bad checksum.
        {with(11, "abandons"), prefix + "mnemonic contains an unknown word (word 11)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure_of(c.typed), c.message) << c.typed;
        const auto seed = phrase_to_seed(c.typed);
        ASSERT_FALSE(seed) << c.typed;
        EXPECT_EQ(seed.error().render(), c.message) << c.typed;
    }
}

// phrase_entropy reports the bare check text, without the "invalid recovery phrase: " prefix that
// FailureMessages expects.
TEST(NormalizePhrase, CheckTextsWithoutPrefix) {
    EXPECT_EQ(phrase_entropy("").error().render(),
              "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24");
    // Twelve "zoo" words are all on the list and the count is valid, so only the checksum rejects
    // them.
    EXPECT_EQ(phrase_entropy("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo").error().render(),
              "the mnemonic has an invalid checksum");
}

// trim_white_space removes the separators the normalizer splits on, but only from the ends. The
// inner space of "a b" stays, and text made only of separators becomes empty.
TEST(TrimWhiteSpace, BothEndsOnly) {
    const std::string nbsp = utf8(0xA0), ideographic = utf8(0x3000), narrow = utf8(0x202F);
    EXPECT_EQ(trim_white_space(" \t" + nbsp + "a b" + ideographic + narrow + "\n"), "a b");
    EXPECT_EQ(trim_white_space(nbsp + ideographic), "");
    EXPECT_EQ(trim_white_space(""), "");
    // Zero-width space is not white space here, so it stays at both ends.
    EXPECT_EQ(trim_white_space(utf8(0x200B) + "a" + utf8(0x200B)), utf8(0x200B) + "a" + utf8(0x200B));
    // A character ending in the same bytes as a separator stays: U+3100
    // ends in 0x80 0x80 like U+3000 but starts differently.
    EXPECT_EQ(trim_white_space("a" + utf8(0x3100)), "a" + utf8(0x3100));
}

}  // namespace
}  // namespace brisvane

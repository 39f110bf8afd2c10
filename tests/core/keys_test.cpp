/*
 * Tests key derivation and address handling. It covers BIP-32 and SLIP-10 ed25519 derivation
 * against published vectors, BIP-32 path text and its messages, accounts derived from the shared
 * recovery phrase, and EVM and Solana address formatting and parsing. Helpers turn path text or
 * hex into inputs, and decode_xprv unpacks serialised extended keys so that each vector can be
 * compared field by field with bip32_derive's result. Failures are checked by rendered message and
 * by error chain length, so these strings must change together with the code under test.
 */
#include "keys/account_keys.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "hex_bytes.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

// On a parse failure, records a failure naming the text and returns an empty path, which would
// stand for the master key.
std::vector<uint32_t> path_of(std::string_view text) {
    auto path = parse_bip32_path(text);
    EXPECT_TRUE(path) << text;
    return path.value_or(std::vector<uint32_t>{});
}

// value() assumes the shared phrase converts to a seed.
Seed abandon_about_seed() { return phrase_to_seed(abandon_about().phrase).value(); }

// Copies the decoded bytes into the start of a Seed and leaves the rest as Seed initialises it.
// Seeds built from "00" and "01" therefore differ only in their first byte.
Seed seed_of(std::string_view hex) {
    Seed seed;
    const auto bytes = unhex(hex);
    std::copy(bytes.begin(), bytes.end(), seed.bytes.begin());
    return seed;
}

// An extended private key as the standard serialises it: version, depth,
// parent fingerprint, child number, chain code, 0x00 and the key, then four
// bytes of double SHA-256 as checksum, all in base58.
struct Xprv {
    uint8_t depth = 0;
    uint32_t child = 0;
    std::string chain_code, key;
};

Xprv decode_xprv(std::string_view text) {
    // 82 bytes = a 78-byte payload plus a 4-byte checksum. The payload is laid out as version 0-3,
    // depth 4, parent fingerprint 5-8, child number 9-12, chain code 13-44, a zero byte at 45, and
    // the key at 46-77.
    const auto raw = base58_decode(text).value();
    EXPECT_EQ(raw.size(), 82u);
    uint8_t first[SHA256_DIGEST_LENGTH], second[SHA256_DIGEST_LENGTH];
    SHA256(raw.data(), 78, first);
    SHA256(first, sizeof first, second);
    // The checksum is the first four bytes of SHA-256 applied twice to the 78-byte payload,
    // compared with bytes 78-81.
    EXPECT_TRUE(std::equal(second, second + 4, raw.begin() + 78)) << "checksum of " << text;
    EXPECT_EQ(raw[45], 0);
    Xprv x;
    x.depth = raw[4];
    // The child number is stored big-endian, so byte 9 is the most significant.
    x.child = uint32_t(raw[9]) << 24 | uint32_t(raw[10]) << 16 | uint32_t(raw[11]) << 8 | raw[12];
    x.chain_code = hex_encode(std::span(raw).subspan(13, 32));
    x.key = hex_encode(std::span(raw).subspan(46, 32));
    return x;
}

TEST(Bip32, PublishedVectorsOneAndTwo) {
    struct Case { std::string_view seed, path, xprv; };
    const std::string_view seed1 = "000102030405060708090a0b0c0d0e0f";
    const std::string_view seed2 =
        "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c69666360"
        "5d5a5754514e4b484542";
    const Case cases[] = {
        {seed1, "m", "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
        {seed1, "m/0'", "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
        {seed1, "m/0'/1", "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
        {seed1, "m/0'/1/2'", "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
        {seed1, "m/0'/1/2'/2", "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
        {seed1, "m/0'/1/2'/2/1000000000", "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
        {seed2, "m", "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
        {seed2, "m/0", "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
        {seed2, "m/0/2147483647'", "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
        {seed2, "m/0/2147483647'/1", "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
        {seed2, "m/0/2147483647'/1/2147483646'", "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
        {seed2, "m/0/2147483647'/1/2147483646'/2", "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
    };
    // Depth and last child number from each vector are first checked against the parsed path,
    // which tests the parser before derivation. Only key and chain code are then compared;
    // fingerprint and version are not.
    for (const auto &c : cases) {
        const Xprv expected = decode_xprv(c.xprv);
        const auto path = path_of(c.path);
        EXPECT_EQ(path.size(), expected.depth) << c.path;
        if (!path.empty()) {
            EXPECT_EQ(path.back(), expected.child) << c.path;
        }
        const auto node = bip32_derive(unhex(c.seed), path);
        ASSERT_TRUE(node) << c.path;
        EXPECT_EQ(hex_encode(node->key.bytes), expected.key) << c.path;
        EXPECT_EQ(hex_encode(node->chain_code.bytes), expected.chain_code) << c.path;
    }
}

TEST(Bip32, PathText) {
    EXPECT_EQ(path_of("m"), std::vector<uint32_t>{});
    // An apostrophe marks a hardened index by adding kHardened, so "0'" is kHardened alone.
    EXPECT_EQ(path_of("m/44'/60'/0'/0/7"),
              (std::vector<uint32_t>{44 | kHardened, 60 | kHardened, kHardened, 0, 7}));
    // 2147483647 is 2^31 - 1, the largest index allowed. Hardened, it becomes 0xffffffff.
    EXPECT_EQ(path_of("m/2147483647/2147483647'"), (std::vector<uint32_t>{0x7fffffff, 0xffffffff}));
    struct Case { std::string_view text, message; };
    // A bad component gives "invalid child number": out of range, empty, signed, with a space,
    // with a trailing letter, or with a doubled or lone apostrophe. Text that does not start with
    // exactly "m" gives "invalid path", and that includes the empty string.
    const Case cases[] = {
        {"m/2147483648", "invalid child number"}, {"m/2147483648'", "invalid child number"},
        {"m/99999999999999999999", "invalid child number"}, {"m/", "invalid child number"},
        {"m//1", "invalid child number"}, {"m/1/", "invalid child number"}, {"m/-1", "invalid child number"},
        {"m/+1", "invalid child number"}, {"m/1x", "invalid child number"}, {"m/1''", "invalid child number"},
        {"m/'", "invalid child number"}, {"m/ 1", "invalid child number"},
        {"", "invalid path"}, {"M/1", "invalid path"}, {"/1", "invalid path"}, {"1/2", "invalid path"},
        {"mm/1", "invalid path"},
    };
    for (const auto &c : cases) {
        const auto path = parse_bip32_path(c.text);
        ASSERT_FALSE(path) << c.text;
        EXPECT_EQ(path.error().render(), c.message) << c.text;
    }
}

TEST(Slip10Ed25519, PublishedVectorsOneAndTwo) {
    struct Case { std::string_view seed, path, chain_code, key, public_key; };
    const std::string_view seed1 = "000102030405060708090a0b0c0d0e0f";
    const std::string_view seed2 =
        "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c69666360"
        "5d5a5754514e4b484542";
    // Every path in these vectors is hardened. Each case checks chain code, private key and the
    // public key derived from it.
    const Case cases[] = {
        {seed1, "m", "90046a93de5380a72b5e45010748567d5ea02bbf6522f979e05c0d8d8ca9fffb",
         "2b4be7f19ee27bbf30c667b642d5f4aa69fd169872f8fc3059c08ebae2eb19e7",
         "a4b2856bfec510abab89753fac1ac0e1112364e7d250545963f135f2a33188ed"},
        {seed1, "m/0'", "8b59aa11380b624e81507a27fedda59fea6d0b779a778918a2fd3590e16e9c69",
         "68e0fe46dfb67e368c75379acec591dad19df3cde26e63b93a8e704f1dade7a3",
         "8c8a13df77a28f3445213a0f432fde644acaa215fc72dcdf300d5efaa85d350c"},
        {seed1, "m/0'/1'", "a320425f77d1b5c2505a6b1b27382b37368ee640e3557c315416801243552f14",
         "b1d0bad404bf35da785a64ca1ac54b2617211d2777696fbffaf208f746ae84f2",
         "1932a5270f335bed617d5b935c80aedb1a35bd9fc1e31acafd5372c30f5c1187"},
        {seed1, "m/0'/1'/2'", "2e69929e00b5ab250f49c3fb1c12f252de4fed2c1db88387094a0f8c4c9ccd6c",
         "92a5b23c0b8a99e37d07df3fb9966917f5d06e02ddbd909c7e184371463e9fc9",
         "ae98736566d30ed0e9d2f4486a64bc95740d89c7db33f52121f8ea8f76ff0fc1"},
        {seed1, "m/0'/1'/2'/2'", "8f6d87f93d750e0efccda017d662a1b31a266e4a6f5993b15f5c1f07f74dd5cc",
         "30d1dc7e5fc04c31219ab25a27ae00b50f6fd66622f6e9c913253d6511d1e662",
         "8abae2d66361c879b900d204ad2cc4984fa2aa344dd7ddc46007329ac76c429c"},
        {seed1, "m/0'/1'/2'/2'/1000000000'", "68789923a0cac2cd5a29172a475fe9e0fb14cd6adb5ad98a3fa70333e7afa230",
         "8f94d394a8e8fd6b1bc2f3f49f5c47e385281d5c17e65324b0f62483e37e8793",
         "3c24da049451555d51a7014a37337aa4e12d41e485abccfa46b47dfb2af54b7a"},
        {seed2, "m", "ef70a74db9c3a5af931b5fe73ed8e1a53464133654fd55e7a66f8570b8e33c3b",
         "171cb88b1b3c1db25add599712e36245d75bc65a1a5c9e18d76f9f2b1eab4012",
         "8fe9693f8fa62a4305a140b9764c5ee01e455963744fe18204b4fb948249308a"},
        {seed2, "m/0'/2147483647'/1'/2147483646'/2'", "5d70af781f3a37b829f0d060924d5e960bdc02e85423494afc0b1a41bbe196d4",
         "551d333177df541ad876a60ea71f00447931c0a9da16f227c11ea080d7391b8d",
         "47150c75db263559a70d5778bf36abbab30fb061ad69f69ece61a72b0cfa4fc0"},
    };
    for (const auto &c : cases) {
        const ExtendedKey node = slip10_ed25519_derive(unhex(c.seed), path_of(c.path)).value();
        EXPECT_EQ(hex_encode(node.chain_code.bytes), c.chain_code) << c.path;
        EXPECT_EQ(hex_encode(node.key.bytes), c.key) << c.path;
        EXPECT_EQ(hex_encode(ed25519_public_key(node.key).value()), c.public_key) << c.path;
    }
}

TEST(Accounts, AbandonAboutGivesTheStandardPathAddresses) {
    const Seed seed = abandon_about_seed();
    // The addresses the vectors file lists for accounts 0, 1, 2 and 2^31 - 1.
    for (const uint32_t index : {0u, 1u, 2u, 2147483647u}) {
        const VectorAccount &c = abandon_about().account(index);
        // make_account keeps the given name; index, EVM address and Solana address must match the
        // vectors file.
        const auto account = make_account(seed, c.index, "Account");
        ASSERT_TRUE(account) << c.index;
        EXPECT_EQ(account->index, c.index);
        EXPECT_EQ(account->name, "Account");
        EXPECT_EQ(account->evm, c.evm) << c.index;
        EXPECT_EQ(account->sol, c.sol) << c.index;
    }
}

TEST(Accounts, KeysAreThoseOfTheStandardPaths) {
    const Seed seed = abandon_about_seed();
    for (uint32_t index : {0u, 1u, 2u}) {
        const auto key = evm_signing_key(seed, index);
        ASSERT_TRUE(key);
        // The EVM key must equal the BIP-32 key at m/44'/60'/0'/0/index, and the Solana pair the
        // SLIP-10 key at m/44'/501'/index'/0'.
        const auto node = bip32_derive(seed.bytes, path_of("m/44'/60'/0'/0/" + std::to_string(index)));
        ASSERT_TRUE(node);
        EXPECT_EQ(key->secret, node->key) << index;

        const SolanaKeypair pair = solana_keypair(seed, index).value();
        const ExtendedKey sol = slip10_ed25519_derive(seed.bytes, path_of("m/44'/501'/" + std::to_string(index) + "'/0'")).value();
        EXPECT_EQ(pair.secret, sol.key) << index;
        EXPECT_EQ(pair.public_key, ed25519_public_key(sol.key).value()) << index;
    }
}

TEST(Accounts, IndexesFromTwoToThe31Fail) {
    const Seed seed = abandon_about_seed();
    // Indexes with the top bit set fail for accounts and for EVM keys. The EVM path ends in an
    // index below 2^31, and the error renders as one line with a chain of length one.
    for (uint32_t index : {0x80000000u, 0x80000001u, 0xffffffffu}) {
        const auto account = make_account(seed, index, "x");
        ASSERT_FALSE(account) << index;
        EXPECT_EQ(account.error().render(), "bad path: invalid child number");
        EXPECT_EQ(account.error().chain().size(), 1u);
        EXPECT_EQ(evm_signing_key(seed, index).error().render(), "bad path: invalid child number");
    }
    // The Solana derivation alone sets the top bit whatever the index.
    EXPECT_EQ(solana_keypair(seed, 0x80000005u).value().public_key, solana_keypair(seed, 5).value().public_key);
}

TEST(Accounts, NameIsKeptAsGiven) {
    const Seed seed = abandon_about_seed();
    // Names are not trimmed or normalised: empty, padded with white space and tab, and non-ASCII
    // names come back unchanged.
    for (std::string_view name : {"", "  Savings \t", "Konto \xc3\xa9"}) {
        EXPECT_EQ(make_account(seed, 0, name).value().name, name);
    }
}

TEST(Accounts, DifferentSeedsGiveDifferentAccounts) {
    // Seeds differing in a single byte must give different addresses on both chains.
    const auto a = make_account(seed_of("00"), 0, "a").value();
    const auto b = make_account(seed_of("01"), 0, "a").value();
    EXPECT_NE(a.evm, b.evm);
    EXPECT_NE(a.sol, b.sol);
}

TEST(EvmAddress, OfKnownSecretKeys) {
    struct Case { std::string_view secret, address; };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000001", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
        {"0000000000000000000000000000000000000000000000000000000000000002", "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
    };
    for (const auto &c : cases) {
        EvmSigningKey key;
        const auto secret = unhex(c.secret);
        std::copy(secret.begin(), secret.end(), key.secret.bytes.begin());
        // libsecp256k1 returns 1 on success. The public key has to be filled in because the
        // address is taken from key.public_key.
        ASSERT_TRUE(secp256k1_ec_pubkey_create(secp256k1_ctx(), &key.public_key, key.secret.data()));
        EXPECT_EQ(eip55_address(evm_address_from_key(key).value()), c.address);
    }
}

TEST(EvmAddress, Eip55Examples) {
    // Each is already in checksum form; the first four come out all upper
    // and all lower case by the checksum itself.
    for (std::string_view text : {"0x52908400098527886E0F7030069857D2E4169EE7",
                                  "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
                                  "0xde709f2102306220921060314715629080e2fb77",
                                  "0x27b1fdb04752bbc536007a920d24acb045561c26",
                                  "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                  "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                                  "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                                  "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
        // Drops "0x", decodes the 20 bytes, and requires eip55_address to reproduce the exact
        // letter case. Parsing the checksummed text must give the same bytes back.
        const auto raw = unhex(text.substr(2));
        EvmAddress address;
        std::copy(raw.begin(), raw.end(), address.begin());
        EXPECT_EQ(eip55_address(address), text);
        const auto parsed = parse_evm_address(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, address);
    }
    // The zero address has no letters, so the checksum leaves forty '0' digits.
    EXPECT_EQ(eip55_address(EvmAddress{}), "0x" + std::string(40, '0'));
}

TEST(EvmAddress, ParseAcceptsEitherCaseWithOrWithoutPrefix) {
    const std::string checksummed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    const std::string lower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    const std::string upper = "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED";
    const auto expected = parse_evm_address(checksummed).value();
    // Accepted forms are lower case, upper case, an 0X prefix, no prefix, and surrounding ASCII
    // white space. The last entry is wrapped in U+00A0 and U+3000, which parsing must also trim.
    // All-lower and all-upper forms are accepted even though their case carries no checksum.
    for (const std::string &text :
         {lower, upper, "0X" + upper.substr(2), lower.substr(2), upper.substr(2), checksummed.substr(2),
          " \t" + checksummed + "\n", "\r\n" + lower + " ", "\xc2\xa0" + checksummed + "\xe3\x80\x80"}) {
        const auto parsed = parse_evm_address(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(EvmAddress, ParseMessages) {
    const std::string good = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    const std::string length = "EVM address must be 40 hex characters";
    const std::string hex = "EVM address is not valid hex";
    const std::string checksum = "EVM address checksum mismatch (possible typo)";
    struct Case { std::string text, message; };
    // The length is checked after trimming and dropping one prefix, then the hex digits, then the
    // checksum of mixed-case text. For example, "0x0x" + 38 digits is 42 bytes. Dropping one "0x"
    // leaves 40 bytes starting with "0x", which then fails as hex on the 'x'.
    const Case cases[] = {
        {"", length},
        {"0x", length},
        {"   ", length},
        {good + "a", length},                               // a 41st digit
        {good.substr(2) + "12", length},                    // 42 bytes without the prefix
        {"0x" + good.substr(4), length},                    // 40 bytes with the prefix
        {"0x0x" + good.substr(4), hex},                   // only one prefix is dropped
        {good.substr(0, 41) + "\xc3\xa9", length},          // 41 bytes: "é" is two
        {good.substr(0, 20) + " " + good.substr(20), length},  // an inner space, one too many
        {good.substr(0, 20) + " " + good.substr(21), hex},  // an inner space in place of a digit
        {good.substr(0, 41) + "g", hex},
        {"0x" + std::string(39, '0') + "G", hex},
        {"0x+" + good.substr(3), hex},
        {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", checksum},  // one letter's case changed
        {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", checksum},
        {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeD", checksum},
    };
    for (const auto &c : cases) {
        const auto parsed = parse_evm_address(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().render(), c.message) << c.text;
        EXPECT_EQ(parsed.error().chain().size(), 1u);
    }
}

TEST(SolanaAddress, Parse) {
    // Account 0's key of the shared phrase, with white space around it.
    const auto key = parse_solana_address(" \t" + abandon_about().account(0).sol + "\n");
    ASSERT_TRUE(key);
    EXPECT_EQ(hex_encode(*key), "f036276246a75b9de3349ed42b15e232f6518fc20f5fcd4f1d64e81f9bd258f7");
    // Each leading '1' in base58 stands for one zero byte, so 32 of them decode to the all-zero
    // key.
    EXPECT_EQ(parse_solana_address(std::string(32, '1')).value(), SolanaPubkey{});
    // The longest text that can still be 32 bytes.
    EXPECT_EQ(hex_encode(parse_solana_address("2" + std::string(43, '1')).value()),
              "0edbafda67ca37188cf28263571f03b9716879e4acc9c514ab67280000000000");
}

TEST(SolanaAddress, ParseMessages) {
    const std::string good = abandon_about().account(0).sol;
    const std::string base58 = "Solana address is not valid base58";
    const std::string size = "Solana address must be 32 bytes";
    struct Case { std::string text, message; };
    const Case cases[] = {
        {"", size},
        {" \n", size},
        {std::string(31, '1'), size},
        {std::string(33, '1'), size},
        {"4uQeVj5tqViQh7yWWGStvkEG1Zmhx6uasJtWCJziofL", size},   // 31 bytes
        {"JJEfe6DcPM2ziB2vfUWDV6aHVerXRGkv3TcyvJUNGHZz", size},  // 33 bytes
        {std::string(44, 'z'), size},              // 33 bytes
        {std::string(45, '1'), size},
        {std::string(5000, '2'), size},
        {good.substr(0, 10) + "0" + good.substr(11), base58},
        {good.substr(0, 10) + "O" + good.substr(11), base58},
        {good.substr(0, 10) + "I" + good.substr(11), base58},
        {good.substr(0, 10) + "l" + good.substr(11), base58},
        {good.substr(0, 10) + " " + good.substr(10), base58},
        {good.substr(0, 10) + "\xc3\xa9" + good.substr(11), base58},
        {"0x" + good, base58},
        {std::string(5000, '2') + "0", base58},    // the alphabet is checked before the size
    };
    for (const auto &c : cases) {
        const auto parsed = parse_solana_address(c.text);
        // Cut to 60 characters so that the 5000-character inputs do not flood the failure output.
        ASSERT_FALSE(parsed) << c.text.substr(0, 60);
        EXPECT_EQ(parsed.error().render(), c.message) << c.text.substr(0, 60);
        EXPECT_EQ(parsed.error().chain().size(), 1u);
    }
}

}  // namespace
}  // namespace brisvane

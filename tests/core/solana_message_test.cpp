// The Solana transfer message, byte for byte, and the base64 it travels in.
#include "solana/solana.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sodium.h>
#include <sys/stat.h>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "child_process.hpp"
#include "hex_bytes.hpp"
#include "recovery_phrases.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"

namespace brisvane {
namespace {

// Returns 32 bytes that are all b, so each key or hash shows in hex as 64 copies of one digit
// pair.
std::array<uint8_t, 32> filled(uint8_t b) {
    std::array<uint8_t, 32> out{};
    out.fill(b);
    return out;
}

TEST(SolanaMessage, TransferLayoutByteForByte) {
    const SolanaPubkey a = filled(0xAA), b = filled(0xBB);
    const SolanaBlockhash h = filled(0xCC);
    const auto message = transfer_message(a, b, 1000000, h);
    // The hex reads field by field: "01000103" is the header (one signature required, no read-only
    // signer, one read-only unsigned key, three keys); then the sender, the receiver, a third key
    // of zero bytes and the blockhash, 32 bytes each; then "01" for one instruction, program key
    // index 2, two account indices 0 and 1, and 12 data bytes: the tag 2 as a little-endian u32,
    // then the amount 1000000 = 0x0F4240 low byte first.
    const std::string expected = "01000103" + std::string(64, 'a') + std::string(64, 'b') + std::string(64, '0') +
                                 std::string(64, 'c') + "01020200010c" + "02000000" + "40420f0000000000";
    EXPECT_EQ(hex_encode(message), expected);
    // 4 header bytes + 4 keys × 32 + 6 instruction bytes (count, program index, account count, two
    // indices, data length) + 12 data bytes = 150.
    EXPECT_EQ(message.size(), 150u);
}

TEST(SolanaMessage, KeysAndAmountLandAtTheirOffsets) {
    // Keys whose every byte differs, so that a swapped or shifted field shows.
    SolanaPubkey from{}, to{};
    SolanaBlockhash hash{};
    // The three fields use bytes 0x00–0x1f, 0x40–0x5f and 0x80–0x9f, so no byte of one field can
    // pass for a byte of another.
    for (uint8_t i = 0; i < 32; ++i) {
        from[i] = i;
        to[i] = static_cast<uint8_t>(0x40 + i);
        hash[i] = static_cast<uint8_t>(0x80 + i);
    }
    struct Case { uint64_t lamports; std::string_view little_endian; };
    // Zero, one, a value whose eight bytes all differ, and the largest u64: the third shows the
    // amount is written low byte first, the last that no bit is lost at the top.
    const Case cases[] = {
        {0, "0000000000000000"},
        {1, "0100000000000000"},
        {0x0102030405060708ULL, "0807060504030201"},
        {UINT64_MAX, "ffffffffffffffff"},
    };
    for (const auto &c : cases) {
        const auto m = transfer_message(from, to, c.lamports, hash);
        // Offsets follow from the 4-byte header and 32-byte keys: sender at 4, receiver at 36, the
        // zero key at 68, blockhash at 100, instruction at 132.
        EXPECT_TRUE(std::equal(from.begin(), from.end(), m.begin() + 4));
        EXPECT_TRUE(std::equal(to.begin(), to.end(), m.begin() + 36));
        EXPECT_TRUE(std::all_of(m.begin() + 68, m.begin() + 100, [](uint8_t x) { return x == 0; }));
        EXPECT_TRUE(std::equal(hash.begin(), hash.end(), m.begin() + 100));
        // These ten bytes don't depend on the amount, so they match in every case; the amount
        // fills the last 8, from 142 to the end at 150.
        EXPECT_EQ(hex_encode(std::span(m).subspan(132, 10)), "01020200010c02000000");
        EXPECT_EQ(hex_encode(std::span(m).subspan(142)), c.little_endian);
    }
}

TEST(SolanaMessage, Base64OfRfc4648Vectors) {
    struct Case { std::string_view bytes, text; };
    const Case cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // Each string's characters go in as raw bytes.
    for (const auto &c : cases)
        EXPECT_EQ(base64_encode({reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()}).value(), c.text);
    // The standard alphabet's last two digits, not the URL-safe ones.
    EXPECT_EQ(base64_encode(unhex("fbefff")).value(), "++//");
    EXPECT_EQ(base64_encode(unhex("fbff")).value(), "+/8=");
}

TEST(SolanaMessage, SignedTransferIs288Base64Characters) {
    // Signature count, a 64-byte signature, then the message: 215 bytes.
    const auto message = transfer_message(filled(1), filled(2), 5, filled(3));
    // Only the length counts for base64 here: 1 + 64 + 150 = 215 bytes.
    std::vector<uint8_t> transaction{1};
    transaction.insert(transaction.end(), 64, 0x5A);
    transaction.insert(transaction.end(), message.begin(), message.end());
    ASSERT_EQ(transaction.size(), 215u);
    const std::string text = base64_encode(transaction).value();
    // 215 = 3 × 71 + 2, so 71 full groups and one more holding two bytes: 72 × 4 = 288 characters.
    EXPECT_EQ(text.size(), 288u);
    // Two leftover bytes give exactly one "=" of padding.
    EXPECT_TRUE(text.ends_with("=") && !text.ends_with("=="));
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

// The same transfers built by @solana/web3.js, from the test peers' packages.
TEST(SolanaMessage, SameBytesAsWeb3js) {
    const std::string peers = std::string(BRISVANE_SOURCE_DIR) + "/tests/peers";
    struct stat st {};
    // The peers' packages must be installed first; without them the test stops here with the path
    // and the install script to run, rather than failing inside node.
    ASSERT_EQ(::stat((peers + "/node_modules/@solana/web3.js").c_str(), &st), 0)
        << peers << "/node_modules/@solana/web3.js is missing: run " << peers << "/install first";

    struct Case { SolanaPubkey from, to; uint64_t lamports; SolanaBlockhash hash; };
    std::vector<Case> cases;
    // A fixed seed keeps the random keys, and so the arguments given to node, the same on every
    // run.
    std::mt19937_64 random(20240611);
    const auto random_key = [&] {
        std::array<uint8_t, 32> key{};
        for (auto &b : key) b = static_cast<uint8_t>(random());
        return key;
    };
    // Amounts include 0, 1 and the largest u64; the script reads them through BigInt so the top
    // one keeps every digit.
    for (uint64_t lamports : {uint64_t{0}, uint64_t{1}, uint64_t{1000000}, uint64_t{890880}, UINT64_MAX})
        cases.push_back({random_key(), random_key(), lamports, random_key()});
    // Keys with leading zero bytes are written with leading "1"s in base58.
    auto low = random_key();
    // Two leading zero bytes; the key serves once as sender and once as receiver, with blockhashes
    // of all 0x00 and all 0xFF bytes.
    low[0] = low[1] = 0;
    cases.push_back({low, random_key(), 5, filled(0)});
    cases.push_back({random_key(), low, 5, filled(0xFF)});

    // The script takes its arguments in fours (sender, receiver, amount, blockhash, keys in
    // base58) and writes one hex line per transfer; under node -e the first argv entry is the node
    // program, so slice(1) leaves just those arguments.
    const std::string script = R"(
        const web3 = require("@solana/web3.js");
        const args = process.argv.slice(1);
        const lines = [];
        for (let i = 0; i < args.length; i += 4) {
          const from = new web3.PublicKey(args[i]);
          const tx = new web3.Transaction({ feePayer: from, recentBlockhash: args[i + 3] });
          tx.add(web3.SystemProgram.transfer({ fromPubkey: from, toPubkey: new web3.PublicKey(args[i + 1]),
                                               lamports: BigInt(args[i + 2]) }));
          lines.push(tx.serializeMessage().toString("hex"));
        }
        process.stdout.write(lines.join("\n") + "\n");
    )";
    ChildOptions options;
    // Going through env finds node on the PATH.
    options.program = "/usr/bin/env";
    options.args = {"node", "-e", script};
    for (const auto &c : cases) {
        options.args.push_back(base58_encode(c.from));
        options.args.push_back(base58_encode(c.to));
        options.args.push_back(std::to_string(c.lamports));
        options.args.push_back(base58_encode(c.hash));
    }
    // Node resolves require from the working folder, so it must be the peers folder that holds
    // node_modules.
    options.working_dir = peers;
    const auto run = run_program(options);
    ASSERT_FALSE(run.timed_out);
    // The child's output goes into the failure message, so a node error is visible.
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << run.output;

    std::string expected;
    // Both sides end every line with "\n", so the whole output is compared as one string.
    for (const auto &c : cases) expected += hex_encode(transfer_message(c.from, c.to, c.lamports, c.hash)) + "\n";
    EXPECT_EQ(run.output, expected);
}

TEST(SolanaMessage, SignedTransferVerifiesUnderTheSender) {
    // The seed of the shared test phrase with no passphrase; account 0 gives the signer.
    const Seed seed = bip39_seed(abandon_about().phrase, "").value();
    const SolanaKeypair pair = solana_keypair(seed, 0).value();
    const auto message = transfer_message(pair.public_key, filled(7), 42, filled(9));
    const SignedSolanaTransfer transaction = sign_transfer(message, pair).value();
    // The signed transfer is the count 1, the 64-byte signature at offsets 1 to 64, then the
    // message from 65.
    EXPECT_EQ(transaction[0], 1);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), transaction.begin() + 65));
    // libsodium returns 0 only when the signature checks out for this message under the sender's
    // public key.
    EXPECT_EQ(crypto_sign_verify_detached(transaction.data() + 1, message.data(), message.size(), pair.public_key.data()),
              0);
    // Ed25519 is deterministic; a changed byte of the message fails to verify.
    EXPECT_EQ(sign_transfer(message, pair).value(), transaction);
    auto changed = message;
    // Byte 149 is the last one, the amount's top byte; flipping its low bit is enough to make
    // verification fail.
    changed[149] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(transaction.data() + 1, changed.data(), changed.size(), pair.public_key.data()),
              0);
}

// Signed by @solana/web3.js from the same secret key: the same 215 bytes.
TEST(SolanaMessage, SignedTransferSameAsWeb3js) {
    const std::string peers = std::string(BRISVANE_SOURCE_DIR) + "/tests/peers";
    struct stat st {};
    ASSERT_EQ(::stat((peers + "/node_modules/@solana/web3.js").c_str(), &st), 0)
        << peers << "/node_modules/@solana/web3.js is missing: run " << peers << "/install first";
    const Seed seed = bip39_seed(abandon_about().phrase, "").value();
    ChildOptions options;
    options.program = "/usr/bin/env";
    // This script reads its fours in another order (secret as hex, receiver, blockhash, amount),
    // rebuilds the signer with Keypair.fromSeed and prints the whole signed transaction in base64;
    // starting at 1 skips the node program in argv.
    options.args = {"node", "-e", R"(
        const web3 = require("@solana/web3.js");
        const lines = [];
        for (let i = 1; i < process.argv.length; i += 4) {
          const signer = web3.Keypair.fromSeed(Buffer.from(process.argv[i], "hex"));
          const tx = new web3.Transaction({ feePayer: signer.publicKey, recentBlockhash: process.argv[i + 2] });
          tx.add(web3.SystemProgram.transfer({ fromPubkey: signer.publicKey,
                                               toPubkey: new web3.PublicKey(process.argv[i + 1]),
                                               lamports: BigInt(process.argv[i + 3]) }));
          tx.sign(signer);
          lines.push(tx.serialize().toString("base64"));
        }
        process.stdout.write(lines.join("\n") + "\n");
    )"};
    std::string expected;
    // Accounts 0, 1 and 7 each give another signer, receiver, blockhash and amount: 1, 2 and 8
    // million lamports.
    for (uint32_t account : {0u, 1u, 7u}) {
        const SolanaKeypair pair = solana_keypair(seed, account).value();
        const SolanaPubkey to = filled(static_cast<uint8_t>(0x30 + account));
        const SolanaBlockhash hash = filled(static_cast<uint8_t>(0xA0 + account));
        const uint64_t lamports = 1'000'000ULL * (account + 1);
        // Pushed in the order the script reads argv[i] to argv[i + 3].
        options.args.push_back(hex_encode(pair.secret.bytes));
        options.args.push_back(base58_encode(to));
        options.args.push_back(base58_encode(hash));
        options.args.push_back(std::to_string(lamports));
        // Ed25519 signing is deterministic, so the same secret and message must give
        // byte-identical base64 on both sides.
        expected += base64_encode(sign_transfer(transfer_message(pair.public_key, to, lamports, hash), pair).value()).value() + "\n";
    }
    options.working_dir = peers;
    const auto run = run_program(options);
    ASSERT_FALSE(run.timed_out);
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    EXPECT_EQ(run.output, expected);
}

TEST(SolanaMessage, KnownClusters) {
    EXPECT_EQ(solana_genesis_hash("solana"), "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d");
    EXPECT_EQ(solana_genesis_hash("solana-devnet"), "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG");
    // Matching is on the exact id: another case, a trailing space, an unknown cluster or another
    // chain give no hash.
    for (auto id : {"ethereum", "Solana", "solana ", "solana-testnet", ""})
        EXPECT_EQ(solana_genesis_hash(id), std::nullopt) << id;
    // Both are 32-byte hashes in base58.
    for (auto id : {"solana", "solana-devnet"}) EXPECT_EQ(base58_decode(*solana_genesis_hash(id)).value().size(), 32u);
}

}  // namespace
}  // namespace brisvane

// EIP-1559 transactions: the payload, the signature and its self-check, the
// raw transaction and its hash, against the EIP-1559 vectors of the
// ethereumjs tx library and against ethers (from the test peers' packages).
#include "evm/evm_tx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <secp256k1_recovery.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/amount.hpp"
#include "child_process.hpp"
#include "evm/evm.hpp"
#include "base/hex.hpp"
#include "evm_transfer.hpp"
#include "hex_bytes.hpp"
#include "recovery_phrases.hpp"
#include "keys/keccak.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "rpc/rpc.hpp"

namespace brisvane {
namespace {

// Half the secp256k1 group order: the largest s of the low-s form.
constexpr std::string_view kHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";

// Copies the 32 secret bytes and derives the public key with secp256k1. The EXPECT fails the test
// for a secret the library refuses, but the key is still returned.
EvmSigningKey key_from_hex(std::string_view hex) {
    EvmSigningKey key;
    const auto bytes = unhex(hex);
    std::copy(bytes.begin(), bytes.end(), key.secret.bytes.begin());
    EXPECT_TRUE(secp256k1_ec_pubkey_create(secp256k1_ctx(), &key.public_key, key.secret.data()));
    return key;
}

// parse_evm_address accepts 0x-prefixed, mixed-case text, as the token address below shows.
EvmAddress address_from_hex(std::string_view hex) { return parse_evm_address(hex).value(); }

// A decoded RLP item, for looking inside what was encoded. Only canonical
// forms are accepted; anything else fails the test.
struct Decoded {
    // Set for lists, whose children go into items; strings and single bytes go into bytes.
    bool is_list = false;
    std::vector<uint8_t> bytes;
    std::vector<Decoded> items;
};

// Reads a big-endian length of width bytes and moves at past them. Canonical form forbids a
// leading zero and forbids the long form for lengths under 56. For example, 0xB8 0x44 gives width
// 1 and length 68.
size_t read_length(std::span<const uint8_t> in, size_t &at, size_t width) {
    size_t length = 0;
    EXPECT_LE(at + width, in.size());
    EXPECT_NE(in[at], 0) << "length with a leading zero";
    for (size_t i = 0; i < width; ++i) length = length << 8 | in[at++];
    EXPECT_GE(length, 56u) << "long form for a short length";
    return length;
}

// By header byte: below 0x80 the byte is itself; up to 0xB7 a string of head - 0x80 bytes; up to
// 0xBF a string whose length takes head - 0xB7 bytes; up to 0xF7 a list of head - 0xC0 bytes;
// above that a list whose length takes head - 0xF7 bytes.
Decoded decode_at(std::span<const uint8_t> in, size_t &at) {
    Decoded item;
    const uint8_t head = in[at++];
    size_t length = 0;
    if (head < 0x80) {
        item.bytes = {head};
        return item;
    }
    if (head < 0xB8) {
        length = head - 0x80;
        // A lone byte below 0x80 must be written bare, so 0x81 0x05 is not canonical.
        EXPECT_FALSE(length == 1 && in[at] < 0x80) << "a single small byte with a header";
    } else if (head < 0xC0) {
        length = read_length(in, at, head - 0xB7);
    } else {
        item.is_list = true;
        length = head < 0xF8 ? head - 0xC0u : read_length(in, at, head - 0xF7);
    }
    EXPECT_LE(at + length, in.size());
    const size_t end = at + length;
    if (!item.is_list) {
        item.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
        return item;
    }
    while (at < end) item.items.push_back(decode_at(in, at));
    // The last child must end exactly where the list does.
    EXPECT_EQ(at, end);
    return item;
}

// A typed transaction: its type byte, then one RLP list and nothing after it.
Decoded decode_typed(std::span<const uint8_t> raw) {
    // 0x02 is the EIP-1559 transaction type byte.
    EXPECT_EQ(raw[0], 0x02);
    size_t at = 1;
    Decoded list = decode_at(raw, at);
    // Nothing may follow the list.
    EXPECT_EQ(at, raw.size());
    EXPECT_TRUE(list.is_list);
    return list;
}

// The tests' transfer (evm_transfer.hpp) to account 1, whose fields the
// payload tests below spell out.
EvmTx sample_tx() { return test_evm_transfer(EvmAddress{}, address_from_hex(abandon_about().account(1).evm)); }

// Signing keys come from this phrase with an empty passphrase.
const std::string kAbandonPhrase = abandon_about().phrase;

// The EIP-1559 vectors of the ethereumjs tx library (its eip1559.json):
// chain 7822, empty data and access list, one private key.
struct PublishedVector {
    uint64_t nonce, value, gas_limit, tip, max_fee;
    std::string_view raw;  // inside the vector's RLP string wrapper
};
constexpr std::string_view kVectorKey = "8f2a55949038a9610f50fb23b5883af3b4ecb3c3bb792cbcefbd1542c692be63";
// The recipient, data and access list are the same for each vector; only the fields listed here
// vary.
constexpr PublishedVector kVectors[] = {
    {819, 43203529, 35552, 75853, 121212,
     "02f870821e8e8203338301284d8301d97c828ae094000000000000000000000000000000000000aaaa8402933bc980c080a0d067f2167008"
     "c59219652f91cbf8788dbca5f771f6e91e2b7657e85b78b472e0a01d305af9fe81fdba43f0dfcd400ed24dcace0a7e30d4e85701dcaaf484"
     "cd079e"},
    {353, 61901619, 32593, 38850, 136295,
     "02f86f821e8e8201618297c283021467827f5194000000000000000000000000000000000000aaaa8403b08b3380c001a004205678f13fc1"
     "d7b10feea6513dfa76e24418b6e08097d95c6f93a3b64e536da01d45ad61bfece43862de2cce7d2575a8c1d08c26c87f3cb5f26d7b0be54a"
     "91b2"},
    {985, 32531825, 68541, 66377, 136097,
     "02f871821e8e8203d983010349830213a183010bbd94000000000000000000000000000000000000aaaa8401f0657180c001a0e6d23c5ecc"
     "0f388a4d41a9523c3ad171e98083a61288c340b968dfe0903a6741a07319e8d54a4fd8f0c081d3ce093d869f9df598481991c8534bfd8f2c"
     "163884b4"},
    {709, 6478043, 28335, 86252, 94636,
     "02f86f821e8e8202c5830150ec830171ac826eaf94000000000000000000000000000000000000aaaa8362d8db80c001a09880d133cd636f"
     "8c8dce32e2c43494b9f2dc000eee8dc61931e09f866ed04b46a00e44d5c503c7f08b36c8b062c32a963f3dd20a71e95e3d903bfbe7f4da47"
     "cd47"},
};

// The raw bytes can match the published ones only because signing is deterministic for a given key
// and payload. The hash must be keccak-256 of the whole raw transaction, including its type byte,
// written with 0x.
TEST(EvmTx, PublishedEip1559Vectors) {
    const EvmSigningKey key = key_from_hex(kVectorKey);
    for (const auto &v : kVectors) {
        EvmTx tx;
        tx.chain_id = 7822;
        tx.nonce = v.nonce;
        tx.value = v.value;
        tx.gas_limit = v.gas_limit;
        tx.max_priority_fee_per_gas = v.tip;
        tx.max_fee_per_gas = v.max_fee;
        tx.to = address_from_hex("0x000000000000000000000000000000000000aaaa");
        const auto signed_tx = sign_eip1559(tx, key);
        ASSERT_TRUE(signed_tx) << signed_tx.error().render();
        EXPECT_EQ(hex_encode(signed_tx->raw), v.raw) << v.nonce;
        EXPECT_EQ(signed_tx->hash, hex0x(keccak256(unhex(v.raw)))) << v.nonce;
    }
}

// The payload is the type byte, then the standard nine fields without a signature: chain id,
// nonce, the two fees, gas limit, to, value, data and access list. The values compared are the
// sample transfer's fields.
TEST(EvmTx, PayloadHoldsTheNineFieldsInOrder) {
    EvmTx tx = sample_tx();
    const auto payload = eip1559_signing_payload(tx);
    ASSERT_EQ(payload[0], 0x02);
    // Any list header is 0xC0 or above.
    EXPECT_GE(payload[1], 0xC0);  // a list header
    const Decoded list = decode_typed(payload);
    ASSERT_EQ(list.items.size(), 9u);
    EXPECT_EQ(hex_encode(list.items[0].bytes), "aa36a7");
    EXPECT_EQ(hex_encode(list.items[1].bytes), "07");
    EXPECT_EQ(hex_encode(list.items[2].bytes), "59682f00");
    EXPECT_EQ(hex_encode(list.items[3].bytes), "05017ff700");
    EXPECT_EQ(hex_encode(list.items[4].bytes), "5208");
    // The account's address text is checksummed mixed case, while hex0x writes lowercase.
    EXPECT_EQ(hex0x(list.items[5].bytes), lowercase(abandon_about().account(1).evm));
    EXPECT_EQ(hex_encode(list.items[6].bytes), "03782dace9d90000");
    EXPECT_FALSE(list.items[7].is_list);
    EXPECT_TRUE(list.items[7].bytes.empty());
    EXPECT_TRUE(list.items[8].is_list);
    EXPECT_TRUE(list.items[8].items.empty());
    // A native transfer ends with the empty data 0x80 and the access list 0xC0.
    EXPECT_EQ(hex_encode(std::span(payload).last(2)), "80c0");
    // eip1559_fields gives the same nine fields that the payload encodes.
    EXPECT_EQ(eip1559_fields(tx).size(), 9u);

    // Zero fields are empty strings; a nonce of 0 and a value of 0 as well.
    tx.nonce = 0;
    tx.value = 0;
    const Decoded zeros = decode_typed(eip1559_signing_payload(tx));
    // A zero is the empty string 0x80, not 0x00, because canonical integers have no leading zero
    // bytes.
    EXPECT_TRUE(zeros.items[1].bytes.empty());
    EXPECT_TRUE(zeros.items[6].bytes.empty());
}

TEST(EvmTx, TokenTransferCarriesItsCallData) {
    EvmTx tx = sample_tx();
    tx.value = 0;
    tx.data = erc20_transfer_data(address_from_hex(abandon_about().account(0).evm), 1'000'000);
    // The 68 bytes are a four-byte selector and two 32-byte words.
    ASSERT_EQ(tx.data.size(), 68u);
    const auto payload = eip1559_signing_payload(tx);
    // ... value 0x80, then the 68 bytes as 0xB8 0x44 and the bytes, then 0xC0.
    const std::string tail = "80b844" + hex_encode(tx.data) + "c0";
    EXPECT_TRUE(hex_encode(payload).ends_with(tail));
    // A body of 56 bytes or more gets the long list header.
    EXPECT_EQ(payload[1], 0xF8);
    // The single length byte counts everything after the type byte, 0xF8 and itself, hence size
    // minus 3.
    EXPECT_EQ(payload[2], payload.size() - 3);
}

// The signed raw form repeats the nine payload fields, then adds y parity, r and s, making twelve.
// Parity 0 is the empty string and 1 is 0x01. r and s drop leading zeros, so each is at most 32
// bytes. The hash is 0x plus 64 hex digits.
TEST(EvmTx, RawTransactionAddsParityRAndS) {
    const Seed seed = bip39_seed(kAbandonPhrase, "").value();
    const auto key = evm_signing_key(seed, 0);
    ASSERT_TRUE(key);
    const EvmTx tx = sample_tx();
    const auto signed_tx = sign_eip1559(tx, *key);
    ASSERT_TRUE(signed_tx) << signed_tx.error().render();

    const Decoded raw = decode_typed(signed_tx->raw);
    const Decoded payload = decode_typed(eip1559_signing_payload(tx));
    ASSERT_EQ(raw.items.size(), 12u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(raw.items[i].bytes, payload.items[i].bytes) << i;
        EXPECT_EQ(raw.items[i].is_list, payload.items[i].is_list) << i;
    }
    const auto &parity = raw.items[9].bytes;
    EXPECT_TRUE(parity.empty() || parity == std::vector<uint8_t>{1});
    EXPECT_LE(raw.items[10].bytes.size(), 32u);
    EXPECT_LE(raw.items[11].bytes.size(), 32u);
    EXPECT_EQ(signed_tx->hash, hex0x(keccak256(signed_tx->raw)));
    EXPECT_EQ(signed_tx->hash.size(), 66u);

    // The sender recovered by the standard rules is the account's address.
    const auto digest = keccak256(eip1559_signing_payload(tx));
    uint8_t rs[64] = {};
    // r and s are right-aligned in the 64-byte compact form, so a 31-byte r starts at offset 1.
    std::copy(raw.items[10].bytes.begin(), raw.items[10].bytes.end(), rs + 32 - raw.items[10].bytes.size());
    std::copy(raw.items[11].bytes.begin(), raw.items[11].bytes.end(), rs + 64 - raw.items[11].bytes.size());
    secp256k1_ecdsa_recoverable_signature signature;
    // The parity serves as the recovery id.
    ASSERT_TRUE(secp256k1_ecdsa_recoverable_signature_parse_compact(secp256k1_ctx(), &signature, rs,
                                                                    parity.empty() ? 0 : parity[0]));
    EvmSigningKey recovered;
    ASSERT_TRUE(secp256k1_ecdsa_recover(secp256k1_ctx(), &recovered.public_key, &signature, digest.data()));
    // evm_address_from_key turns the recovered key into an address, and eip55_address writes it in
    // the checksummed form the account text uses.
    EXPECT_EQ(eip55_address(evm_address_from_key(recovered).value()), abandon_about().account(0).evm);
}

// For 1500 nonces, the test signs twice and requires identical bytes, requires s no greater than
// half the order, and records short r, short s and both parities.
TEST(EvmTx, DeterministicAndAlwaysLowS) {
    const Seed seed = bip39_seed(kAbandonPhrase, "").value();
    const auto key = evm_signing_key(seed, 1);
    ASSERT_TRUE(key);
    EvmTx tx = sample_tx();
    bool saw_short_r = false, saw_short_s = false, saw_each_parity[2] = {false, false};
    for (u128 nonce = 0; nonce < 1500; ++nonce) {
        tx.nonce = nonce;
        const auto first = sign_eip1559(tx, *key);
        const auto second = sign_eip1559(tx, *key);
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->raw, second->raw);
        const Decoded raw = decode_typed(first->raw);
        const auto &s = raw.items[11].bytes;
        std::string s_hex = hex_encode(s);
        // Left-padding to 64 digits makes the string comparison with kHalfOrder match the numeric
        // one.
        s_hex.insert(0, 64 - s_hex.size(), '0');
        ASSERT_LE(s_hex, kHalfOrder) << "high s at nonce " << static_cast<uint64_t>(nonce);
        saw_short_r |= raw.items[10].bytes.size() < 32;
        saw_short_s |= s.size() < 32;
        // An empty parity item means parity 0.
        saw_each_parity[raw.items[9].bytes.empty() ? 0 : 1] = true;
    }
    // One in 256 signatures has an r or s with a leading zero byte; each is
    // written shorter than 32 bytes (the decoder refuses a leading zero).
    EXPECT_TRUE(saw_short_r);
    EXPECT_TRUE(saw_short_s);
    EXPECT_TRUE(saw_each_parity[0] && saw_each_parity[1]);
}

// sign_eip1559 recovers the signer from its own signature and compares it with key.public_key, so
// a mismatched pair fails. Secrets that the secp256k1 primitive refuses fail earlier, with
// "signature error".
TEST(EvmTx, SelfCheckAndPrimitiveFailures) {
    const EvmTx tx = sample_tx();
    // A key whose public point belongs to another secret: the recovered key differs.
    EvmSigningKey mixed = key_from_hex(kVectorKey);
    // Secret 1 is a valid secret whose public key differs from the vector key's.
    const EvmSigningKey other = key_from_hex("0000000000000000000000000000000000000000000000000000000000000001");
    mixed.public_key = other.public_key;
    const auto mismatch = sign_eip1559(tx, mixed);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().render(), "signature self-check failed");

    // Secrets the primitive refuses: zero and the group order itself.
    for (std::string_view secret : {"0000000000000000000000000000000000000000000000000000000000000000",
                                    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"}) {
        // Starting from other keeps a valid public key, so only the secret is what gets refused.
        EvmSigningKey bad = other;
        const auto bytes = unhex(secret);
        std::copy(bytes.begin(), bytes.end(), bad.secret.bytes.begin());
        const auto refused = sign_eip1559(tx, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().render(), "signature error");
    }
}

// Every transaction below, parsed by ethers from our raw bytes, and signed by
// ethers from the same fields and key.
TEST(EvmTx, SameAsEthers) {
    // BRISVANE_SOURCE_DIR locates the peers directory, and stat checks that ethers is installed
    // before anything runs.
    const std::string peers = std::string(BRISVANE_SOURCE_DIR) + "/tests/peers";
    struct stat st {};
    ASSERT_EQ(::stat((peers + "/node_modules/ethers").c_str(), &st), 0)
        << peers << "/node_modules/ethers is missing: run " << peers << "/install first";

    const Seed seed = bip39_seed(kAbandonPhrase, "").value();
    // account is the index used to derive the signing key from the seed.
    struct Case { EvmTx tx; uint32_t account; };
    std::vector<Case> cases;
    cases.push_back({sample_tx(), 0});
    EvmTx token = sample_tx();
    token.value = 0;
    // A mixed-case address, parsed the same way as the others.
    token.to = address_from_hex("0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238");
    token.data = erc20_transfer_data(address_from_hex(abandon_about().account(1).evm), 123456789);
    token.gas_limit = 78000;
    cases.push_back({token, 1});
    EvmTx zeros;  // every number zero, chain id 1
    zeros.chain_id = 1;
    cases.push_back({zeros, 2});
    EvmTx huge = sample_tx();  // the widest values the fields hold
    huge.chain_id = UINT64_MAX;
    huge.nonce = (u128{1} << 53) - 1;  // ethers holds the nonce as a JavaScript number
    huge.max_priority_fee_per_gas = huge.max_fee_per_gas = huge.gas_limit = huge.value = kU128Max;
    // 300 bytes need a two-byte length (0x012C), so the data item gets the 0xB9 header.
    huge.data = std::vector<uint8_t>(300, 0xA5);
    cases.push_back({huge, 3});
    // A signature whose r or s starts with a zero byte.
    {
        const auto key = evm_signing_key(seed, 0);
        EvmTx probe = sample_tx();
        // Each r and s has about a 1-in-256 chance of a leading zero, so the search ends soon.
        // Because signing is deterministic, re-signing the found nonce below gives the same short
        // value.
        for (u128 nonce = 100;; ++nonce) {
            probe.nonce = nonce;
            const Decoded raw = decode_typed(sign_eip1559(probe, *key).value().raw);
            if (raw.items[10].bytes.size() < 32 || raw.items[11].bytes.size() < 32) break;
        }
        cases.push_back({probe, 0});
    }

    // For each case, ethers parses our raw bytes and also signs the same fields with the same key.
    // Numbers arrive as decimal strings so that BigInt keeps 128-bit values exact. The nonce
    // passes through Number, hence the limit of 2^53 - 1 above.
    const std::string script = R"(
        const { Transaction, Wallet } = require("ethers");
        const input = JSON.parse(process.argv[1]);
        (async () => {
          const out = [];
          for (const c of input) {
            const tx = Transaction.from(c.raw);
            const wallet = new Wallet(c.key);
            const again = await wallet.signTransaction({
              type: 2, chainId: BigInt(c.chainId), nonce: Number(BigInt(c.nonce)),
              maxPriorityFeePerGas: BigInt(c.tip), maxFeePerGas: BigInt(c.maxFee), gasLimit: BigInt(c.gas),
              to: c.to, value: BigInt(c.value), data: c.data, accessList: [] });
            out.push({
              type: tx.type, chainId: tx.chainId.toString(), nonce: tx.nonce.toString(),
              tip: tx.maxPriorityFeePerGas.toString(), maxFee: tx.maxFeePerGas.toString(),
              gas: tx.gasLimit.toString(), to: tx.to.toLowerCase(), value: tx.value.toString(), data: tx.data,
              accessList: tx.accessList.length, from: tx.from, hash: tx.hash, signedByEthers: again,
              wallet: wallet.address });
          }
          process.stdout.write(JSON.stringify(out));
        })().catch((e) => { console.error(e); process.exit(1); });
    )";

    // input, hashes, raws and senders are all filled in case order, so the results line up by
    // index with ethers' output.
    nlohmann::json input = nlohmann::json::array();
    std::vector<std::string> hashes, raws, senders;
    for (const auto &c : cases) {
        const auto key = evm_signing_key(seed, c.account);
        ASSERT_TRUE(key);
        const auto signed_tx = sign_eip1559(c.tx, *key);
        ASSERT_TRUE(signed_tx) << signed_tx.error().render();
        hashes.push_back(signed_tx->hash);
        raws.push_back(hex0x(signed_tx->raw));
        senders.push_back(eip55_address(evm_address_from_key(*key).value()));
        // The secret goes to ethers as 0x hex so that Wallet signs with the same key.
        input.push_back({{"raw", raws.back()},
                         {"key", hex0x(key->secret.bytes)},
                         {"chainId", std::to_string(c.tx.chain_id)},
                         {"nonce", decimal_text(c.tx.nonce)},
                         {"tip", decimal_text(c.tx.max_priority_fee_per_gas)},
                         {"maxFee", decimal_text(c.tx.max_fee_per_gas)},
                         {"gas", decimal_text(c.tx.gas_limit)},
                         {"to", hex0x(c.tx.to)},
                         {"value", decimal_text(c.tx.value)},
                         {"data", hex0x(c.tx.data)}});
    }

    // node is found through env on the PATH. The working directory lets require find
    // node_modules/ethers, and the JSON input becomes process.argv[1].
    ChildOptions options;
    options.program = "/usr/bin/env";
    options.args = {"node", "-e", script, input.dump()};
    options.working_dir = peers;
    const auto run = run_program(options);
    ASSERT_FALSE(run.timed_out);
    // The child's output is shown if node fails.
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    const auto out = nlohmann::json::parse(run.output);
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const EvmTx &tx = cases[i].tx;
        const auto &o = out[i];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(o["type"], 2);
        EXPECT_EQ(o["chainId"], std::to_string(tx.chain_id));
        EXPECT_EQ(o["nonce"], decimal_text(tx.nonce));
        EXPECT_EQ(o["tip"], decimal_text(tx.max_priority_fee_per_gas));
        EXPECT_EQ(o["maxFee"], decimal_text(tx.max_fee_per_gas));
        EXPECT_EQ(o["gas"], decimal_text(tx.gas_limit));
        // The script lowercases to, so it compares with hex0x's lowercase form.
        EXPECT_EQ(o["to"], hex0x(tx.to));
        EXPECT_EQ(o["value"], decimal_text(tx.value));
        EXPECT_EQ(o["data"], hex0x(tx.data));
        EXPECT_EQ(o["accessList"], 0);
        // ethers reports from and wallet as checksummed addresses, so both must match the key's
        // EIP-55 address.
        EXPECT_EQ(o["from"], senders[i]);
        EXPECT_EQ(o["wallet"], senders[i]);
        EXPECT_EQ(o["hash"], hashes[i]);
        // ethers' own signature must equal our raw bytes exactly, which needs the same
        // deterministic signing and the same canonical encoding.
        EXPECT_EQ(o["signedByEthers"], raws[i]);
    }
}

}  // namespace
}  // namespace brisvane

// The EVM queries against a scripted node: the exact requests they send and
// how they read every kind of answer.
#include "evm/evm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "rpc/rpc.hpp"
#include "fake_node.hpp"
#include "token_chain.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// Mixed-case text on purpose: the node must get lower case only.
const std::string kOwnerHex = "52908400098527886e0f7030069857d2e4169ee7";
// Both addresses are 40 hex digits, that is, 20 bytes, which is what address_of copies into an
// EvmAddress.
const std::string kTokenHex = "a0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";

// Decodes the hex and copies the bytes into the front of a zeroed address. The copy does not check
// sizes, so callers pass at most 40 hex digits.
EvmAddress address_of(std::string_view hex) {
    const auto bytes = hex_decode(hex).value();
    EvmAddress out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Hex of the text's bytes, right-padded with '0' digits to a multiple of 64, which is one 32-byte
// word. "USDC" gives 8 digits padded to 64, while an empty text stays empty, unlike padded in the
// ABI tests.
std::string padded_hex(std::string_view text) {
    std::string hex = hex_encode({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    hex.resize((hex.size() + 63) / 64 * 64, '0');
    return hex;
}

// Only the chain id and the name vary, because check_evm_chain's message quotes both; the URL
// points every query at the scripted node.
Network evm_network(const FakeNode &node, uint64_t chain_id = 1, std::string name = "Ethereum") {
    Network network;
    network.id = "ethereum";
    network.name = std::move(name);
    network.kind = NetworkKind::Evm;
    network.chain_id = chain_id;
    network.symbol = "ETH";
    network.decimals = 18;
    network.rpc_url = node.url();
    return network;
}

// The bodies are compared as exact strings, so key order (id, jsonrpc, method, params, and data
// before to) and lowercase hex are all checked. One zero-word eth_call answer serves balanceOf,
// decimals and the bare call alike.
TEST(EvmQueries, ExactRequests) {
    FakeNode node;
    node.on("eth_getBalance", json("0x0"));
    node.on("eth_getCode", json("0x"));
    node.on("eth_call", json("0x" + word(0)));
    node.on("eth_chainId", json("0x1"));
    const EvmAddress owner = address_of(kOwnerHex), token = address_of(kTokenHex);

    // Each ASSERT stops the test before the request log is read if a query failed.
    ASSERT_TRUE(evm_balance(node.url(), owner));
    ASSERT_TRUE(evm_code(node.url(), token));
    ASSERT_TRUE(erc20_balance(node.url(), token, owner));
    ASSERT_TRUE(erc20_decimals(node.url(), token));
    ASSERT_TRUE(check_evm_chain(evm_network(node)));
    const std::vector<uint8_t> empty;
    ASSERT_TRUE(evm_call(node.url(), token, empty));

    const auto requests = node.requests();
    // Six queries give six requests, so check_evm_chain sends only eth_chainId.
    ASSERT_EQ(requests.size(), 6u);
    // Every request carries id 1.
    const std::string head = R"({"id":1,"jsonrpc":"2.0","method":)";
    EXPECT_EQ(requests[0].body, head + R"("eth_getBalance","params":["0x)" + kOwnerHex + R"(","latest"]})");
    EXPECT_EQ(requests[1].body, head + R"("eth_getCode","params":["0x)" + kTokenHex + R"(","latest"]})");
    // The balanceOf data is the selector, then the owner left-padded to 32 bytes by 24 zero
    // digits, which are 12 bytes.
    EXPECT_EQ(requests[2].body, head + R"("eth_call","params":[{"data":"0x70a08231)" + std::string(24, '0') +
                                    kOwnerHex + R"(","to":"0x)" + kTokenHex + R"("},"latest"]})");
    // decimals() takes no argument, so the data is just its four-byte selector.
    EXPECT_EQ(requests[3].body,
              head + R"("eth_call","params":[{"data":"0x313ce567","to":"0x)" + kTokenHex + R"("},"latest"]})");
    EXPECT_EQ(requests[4].body, head + R"("eth_chainId","params":[]})");
    // An empty call still sends a data field, holding "0x".
    EXPECT_EQ(requests[5].body, head + R"("eth_call","params":[{"data":"0x","to":"0x)" + kTokenHex + R"("},"latest"]})");
}

// The params are compared as parsed JSON, so only their content is checked here, not the key
// order.
TEST(EvmQueries, SymbolCallData) {
    FakeNode node;
    node.on("eth_call", json("0x" + padded_hex("USDC")));
    ASSERT_EQ(erc20_symbol(node.url(), address_of(kTokenHex)).value(), "USDC");
    ASSERT_EQ(node.requests().size(), 1u);
    EXPECT_EQ(node.requests()[0].params, json::parse(R"([{"data":"0x95d89b41","to":"0x)" + kTokenHex + R"("},"latest"])"));
}

// The reported id is quoted in decimal with the expected id and the network name. An all-ones
// 128-bit answer keeps its low 64 bits, which is 2^64 - 1. Non-string answers give "expected hex
// quantity", and bad digits pass on the number parser's own message.
TEST(EvmQueries, ChainCheck) {
    struct Case { json answer; uint64_t chain_id; std::string error; };
    const Case cases[] = {
        {"0x1", 1, ""},
        {"0xaa36a7", 11155111, ""},
        {"0x2105", 1, "RPC node reports chain id 8453, expected 1 for Ethereum. Refusing to continue."},
        {"0x1", 8453, "RPC node reports chain id 1, expected 8453 for Ethereum. Refusing to continue."},
        {"0x0", 1, "RPC node reports chain id 0, expected 1 for Ethereum. Refusing to continue."},
        // Only the low 64 bits count.
        {"0x10000000000000001", 1, ""},
        {"0xffffffffffffffffffffffffffffffff", 1,
         "RPC node reports chain id 18446744073709551615, expected 1 for Ethereum. Refusing to continue."},
        {1, 1, "expected hex quantity, got 1"},
        {nullptr, 1, "expected hex quantity, got null"},
        {"0xzz", 1, "invalid digit found in string"},
    };
    for (const auto &c : cases) {
        // A fresh node for each case keeps each case's answer and request log separate.
        FakeNode node;
        node.on("eth_chainId", c.answer);
        const auto checked = check_evm_chain(evm_network(node, c.chain_id));
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.answer.dump() << ": " << checked.error().render();
        else
            EXPECT_EQ(checked ? "passed" : checked.error().render(), c.error) << c.answer.dump();
    }

    // The network's name goes into the message exactly as given.
    FakeNode named;
    named.on("eth_chainId", json("0x1"));
    EXPECT_EQ(check_evm_chain(evm_network(named, 84532, "Base Sepolia (testnet)")).error().render(),
              "RPC node reports chain id 1, expected 84532 for Base Sepolia (testnet). Refusing to continue.");

    FakeNode failing;
    // A JSON-RPC error is reported as the method name and the node's message; the error code is
    // not shown.
    failing.on("eth_chainId", NodeAnswer::rpc_error(-32000, "overloaded"));
    EXPECT_EQ(check_evm_chain(evm_network(failing)).error().render(), "eth_chainId: overloaded");
}

// The balance is read as a u128. "0x" counts as zero, 2^128 is refused with the parser's message,
// and the first case is 10^18 wei.
TEST(EvmQueries, Balance) {
    struct Case { json answer; u128 wei; std::string error; };
    const Case cases[] = {
        {"0xde0b6b3a7640000", 1000000000000000000ULL, ""},
        {"0x0", 0, ""},
        {"0x", 0, ""},
        {"0xffffffffffffffffffffffffffffffff", kU128Max, ""},
        {"0x100000000000000000000000000000000", 0, "number too large to fit in target type"},
        {nullptr, 0, "expected hex quantity, got null"},
        {12, 0, "expected hex quantity, got 12"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_getBalance", c.answer);
        const auto wei = evm_balance(node.url(), address_of(kOwnerHex));
        if (c.error.empty()) {
            ASSERT_TRUE(wei) << c.answer.dump() << ": " << wei.error().render();
            EXPECT_TRUE(*wei == c.wei) << c.answer.dump();
        } else {
            EXPECT_EQ(wei ? "passed" : wei.error().render(), c.error) << c.answer.dump();
        }
    }
    FakeNode failing;
    // A non-JSON 502 answer is reported as the method and HTTP status only, without the body.
    failing.on("eth_getBalance", NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"));
    EXPECT_EQ(evm_balance(failing.url(), address_of(kOwnerHex)).error().render(), "eth_getBalance: HTTP 502");
}

// Any decoded byte counts as code, even a single zero byte. These cases show the parity check and
// the error position count characters after 0x, not bytes: "12é" is three characters and odd, and
// the é in "12é4" is at character index 2.
TEST(EvmQueries, Code) {
    struct Case { json answer; bool code; std::string error; };
    const Case cases[] = {
        {"0x", false, ""},
        {"0x6080604052", true, ""},
        {"0x00", true, ""},
        {"0x608", false, "Odd number of digits"},
        {"0x60zz", false, "Invalid character 'z' at position 2"},
        // Three characters (four bytes), then four characters (five bytes).
        {"0x12\u00e9", false, "Odd number of digits"},
        {"0x12\u00e94", false, "Invalid character '\xC3\xA9' at position 2"},
        {nullptr, false, "expected hex data"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_getCode", c.answer);
        const auto code = evm_code(node.url(), address_of(kTokenHex));
        if (c.error.empty()) {
            ASSERT_TRUE(code) << c.answer.dump() << ": " << code.error().render();
            EXPECT_EQ(*code, c.code) << c.answer.dump();
        } else {
            EXPECT_EQ(code ? "passed" : code.error().render(), c.error) << c.answer.dump();
        }
    }
}

// One answer feeds both queries. Both read only the first word, but decimals must also be at most
// 255. The "0x01" case replaces word(0)'s first byte with 01, which sets a bit in the high half.
TEST(EvmQueries, TokenBalanceAndDecimals) {
    struct Case { NodeAnswer answer; std::string balance, decimals; };
    const Case cases[] = {
        {NodeAnswer::result("0x" + word(18)), "18", "18"},
        {NodeAnswer::result("0x" + word(255)), "255", "255"},
        {NodeAnswer::result("0x" + word(256)), "256", "bad decimals"},
        {NodeAnswer::result("0x" + word(0) + padded_hex("more")), "0", "0"},
        {NodeAnswer::result("0x" + std::string(62, '0')), "short ABI word", "short ABI word"},  // 31 bytes
        {NodeAnswer::result("0x"), "short ABI word", "short ABI word"},
        {NodeAnswer::result("0x01" + word(0).substr(2)), "value exceeds 128 bits", "value exceeds 128 bits"},
        {NodeAnswer::rpc_error(3, "execution reverted"), "eth_call: execution reverted", "eth_call: execution reverted"},
        {NodeAnswer::result(nullptr), "expected hex data", "expected hex data"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_call", c.answer);
        const auto balance = erc20_balance(node.url(), address_of(kTokenHex), address_of(kOwnerHex));
        // decimal_text prints the u128 balance so it can be compared with the expected text.
        EXPECT_EQ(balance ? decimal_text(*balance) : balance.error().render(), c.balance) << c.answer.body;
        const auto decimals = erc20_decimals(node.url(), address_of(kTokenHex));
        EXPECT_EQ(decimals ? std::to_string(*decimals) : decimals.error().render(), c.decimals) << c.answer.body;
    }
}

// erc20_symbol applies erc20_symbol_text's rules to the node's answer and prefixes node errors
// with eth_call.
TEST(EvmQueries, Symbol) {
    struct Case { NodeAnswer answer; std::string symbol; };
    const Case cases[] = {
        {NodeAnswer::result("0x" + padded_hex("USDC")), "USDC"},
        {NodeAnswer::result("0x" + std::string(64, '0')), "empty symbol"},
        {NodeAnswer::result("0x" + word(32) + word(4) + padded_hex("WETH")), "WETH"},
        {NodeAnswer::result("0x" + word(32) + word(100) + padded_hex("WETH")), "bad symbol"},
        {NodeAnswer::result("0x" + std::string(80, '4')), "token has no symbol()"},  // 40 bytes
        {NodeAnswer::result("0x"), "token has no symbol()"},
        {NodeAnswer::rpc_error(3, "execution reverted"), "eth_call: execution reverted"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_call", c.answer);
        const auto symbol = erc20_symbol(node.url(), address_of(kTokenHex));
        EXPECT_EQ(symbol ? *symbol : symbol.error().render(), c.symbol) << c.answer.body;
    }
}

// What a contract's symbol() may hold to pass for another token: nothing of
// it that hides or reorders text survives, and no more than 16 characters.
TEST(EvmQueries, SymbolCannotDisguiseItself) {
    const std::string rlo = "\xE2\x80\xAE", zwsp = "\xE2\x80\x8B";
    // Two three-byte characters, a NUL and a line break make four hidden characters; with 996
    // letters that makes 1000 characters. The hidden ones are dropped before the cut, so the first
    // 16 letters remain.
    std::string thousand = rlo + zwsp + std::string(1, '\0') + "\n";
    // i % 26 cycles through A to Z.
    for (int i = 0; i < 996; ++i) thousand += static_cast<char>('A' + i % 26);
    struct Case { std::string name, text, symbol; };
    const Case cases[] = {
        {"right-to-left override", "USDC" + rlo + "lave", "USDClave"},
        {"zero-width space", zwsp + "USDC", "USDC"},
        {"NUL", std::string("US\0DC", 5), "USDC"},
        {"line break", "USDC\nOK", "USDCOK"},
        {"a thousand characters", thousand, "ABCDEFGHIJKLMNOP"},
        {"nothing shown at all", rlo + zwsp + std::string(1, '\0'), "empty symbol"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        // Each text is sent as a dynamic string whose length word is its exact byte count, padded
        // up to a whole word.
        node.on("eth_call", NodeAnswer::result("0x" + word(32) + word(c.text.size()) + padded_hex(c.text)));
        const auto symbol = erc20_symbol(node.url(), address_of(kTokenHex));
        EXPECT_EQ(symbol ? *symbol : symbol.error().render(), c.symbol) << c.name;
    }
}

// Once gone is destroyed its port is closed, so the request fails at the network level. Only the
// prefix is compared, because the detail inside the parentheses comes from the system.
TEST(EvmQueries, UnreachableNode) {
    // A port nobody listens on: the one that a stopped fake node had.
    std::string url;
    {
        FakeNode gone;
        url = gone.url();
    }
    const auto balance = evm_balance(url, address_of(kOwnerHex));
    ASSERT_FALSE(balance);
    EXPECT_TRUE(balance.error().render().starts_with("eth_getBalance: network error (")) << balance.error().render();
}

}  // namespace
}  // namespace brisvane

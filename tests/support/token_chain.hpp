// ERC-20 contracts on a scripted node, and the ABI words their answers are
// made of.
//
//   FakeNode node;
//   TokenChain chain{node};
//   chain.set(token, "WETH", 18);  // code at `token`; symbol() and decimals()
//   ... eth_getCode / eth_call against node.url() ...
//
// The chain answers eth_getBalance (1 ETH), eth_getCode, and eth_call of
// symbol(), decimals() and balanceOf() through the node's handle(): what the
// test scripts with node.on() comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fake_node.hpp"

namespace brisvane {

// The 4-byte selectors, as hex without "0x".
constexpr std::string_view kSymbolSelector = "95d89b41";
constexpr std::string_view kDecimalsSelector = "313ce567";
constexpr std::string_view kBalanceSelector = "70a08231";

// One 32-byte ABI word holding `value`: 64 hex digits without "0x".
std::string word(uint64_t value);

// symbol() answered as an ABI string of these exact bytes, with "0x".
std::string string_answer(std::string_view bytes);

// A node that answers like a chain of ERC-20 contracts: code where a contract
// is set, symbol() and decimals() and balanceOf() from its entry, an empty
// answer elsewhere (what a node gives for an address without code). Its
// contracts live as long as the node's handler, whichever goes first.
class TokenChain {
public:
    struct Contract {
        NodeAnswer symbol;
        NodeAnswer decimals = NodeAnswer::result("0x" + word(18));
        uint64_t balance = 0;
    };

    explicit TokenChain(FakeNode &node);

    void set(const std::string &address, Contract contract);
    void set(const std::string &address, std::string_view symbol, uint64_t decimals);
    // Every eth_getCode answered with this instead.
    void answer_code_with(NodeAnswer answer);

private:
    struct Contracts;
    std::shared_ptr<Contracts> contracts_;
};

}  // namespace brisvane

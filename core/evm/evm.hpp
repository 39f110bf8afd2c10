// The questions the wallet asks an EVM node, each one JSON-RPC call against
// the "latest" block, and the ABI pieces of the ERC-20 calls it makes.
//
// Addresses go to the node as "0x" and 40 lower-case hex digits. Function
// selectors are the first four bytes of Keccak-256 of the signature text,
// computed on every use. Nothing is cached or retried; a failure of the
// JSON-RPC client passes up unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/amount.hpp"
#include "networks/networks.hpp"
#include "keys/account_keys.hpp"

namespace brisvane {

inline constexpr size_t kAbiWordSize = 32;
using AbiSelector = std::array<uint8_t, 4>;

// "eth_chainId" must give the network's chain id (its low 64 bits are
// compared). Error: "RPC node reports chain id <got>, expected <chain_id>
// for <name>. Refusing to continue."
[[nodiscard]] Result<> check_evm_chain(const Network &network);

// Native balance in wei ("eth_getBalance").
[[nodiscard]] Result<u128> evm_balance(std::string_view rpc_url, const EvmAddress &address);

// True when the address holds contract code ("eth_getCode").
[[nodiscard]] Result<bool> evm_code(std::string_view rpc_url, const EvmAddress &address);

// A read-only contract call ("eth_call"); the bytes the contract returned.
[[nodiscard]] Result<std::vector<uint8_t>> evm_call(std::string_view rpc_url, const EvmAddress &contract,
                                                    std::span<const uint8_t> data);

// The first four bytes of Keccak-256 of the signature text.
[[nodiscard]] AbiSelector abi_selector(std::string_view signature);

// The first 32-byte word of a call's answer as an unsigned 128-bit number.
// Errors: "short ABI word" for fewer than 32 bytes, "value exceeds 128 bits"
// when the word's upper half is not zero. Bytes after the word are ignored.
[[nodiscard]] Result<u128> abi_u128(std::span<const uint8_t> answer);

// balanceOf(owner) of an ERC-20 contract, in the token's base units.
[[nodiscard]] Result<u128> erc20_balance(std::string_view rpc_url, const EvmAddress &token, const EvmAddress &owner);

// decimals() of an ERC-20 contract. Error: "bad decimals" above 255.
[[nodiscard]] Result<uint8_t> erc20_decimals(std::string_view rpc_url, const EvmAddress &token);

// symbol() of an ERC-20 contract, through erc20_symbol_text.
[[nodiscard]] Result<std::string> erc20_symbol(std::string_view rpc_url, const EvmAddress &token);

// The symbol text of a symbol() answer, in either form contracts use: one
// 32-byte word of text ended by a zero byte (or filling the word), or an ABI
// string (offset word, length word, bytes), cleaned by clean_symbol: invalid
// UTF-8 becomes U+FFFD, control and format characters (categories Cc and Cf)
// are dropped and at most 16 characters are kept. Errors: "token has no
// symbol()" for an answer
// of neither form, "value exceeds 128 bits" for an offset or length word
// beyond 128 bits, "bad symbol" when they point outside the answer, "empty
// symbol" when nothing printable is left.
[[nodiscard]] Result<std::string> erc20_symbol_text(std::span<const uint8_t> answer);

// Call data of transfer(to, amount): selector, address word, amount word.
[[nodiscard]] std::vector<uint8_t> erc20_transfer_data(const EvmAddress &to, u128 amount);

}  // namespace brisvane

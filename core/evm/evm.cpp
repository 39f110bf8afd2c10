/*
 * Builds ERC-20 call data and decodes the ABI words that nodes send back. Node queries go through
 * rpc_call, with rpc_quantity or hex_data_result unpacking the answer. Contract reads are eth_call
 * requests carrying a selector from abi_selector followed by 32-byte argument words. Their answers
 * are parsed by abi_u128 or erc20_symbol_text.
 */
#include "evm/evm.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "rpc/rpc.hpp"
#include "keys/keccak.hpp"

namespace brisvane {

namespace {

// 12 zero bytes go before the address, left-padding it to a word.
void append_address_word(std::vector<uint8_t> &out, const EvmAddress &address) {
    out.insert(out.end(), 12, 0);
    out.insert(out.end(), address.begin(), address.end());
}

// 16 zero bytes, then the value big-endian: shift 120 gives the top byte and shift 0 the lowest,
// 16 bytes in all.
void append_u128_word(std::vector<uint8_t> &out, u128 value) {
    out.insert(out.end(), 16, 0);
    for (int shift = 120; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> selector_call(std::string_view signature) {
    const AbiSelector selector = abi_selector(signature);
    return {selector.begin(), selector.end()};
}

// An offset or length word of an ABI string: its upper half must be zero,
// and its value is taken modulo 2^64 (the last eight bytes).
Result<uint64_t> abi_u64_word(std::span<const uint8_t> word) {
    // The caller passes a whole 32-byte word. Bytes 16 to 23 are not checked and fall away in the
    // modulo.
    if (std::any_of(word.begin(), word.begin() + 16, [](uint8_t b) { return b != 0; }))
        return fail("value exceeds 128 bits");
    uint64_t value = 0;
    for (size_t i = 24; i < kAbiWordSize; ++i) value = value << 8 | word[i];
    return value;
}

}  // namespace

Result<> check_evm_chain(const Network &network) {
    auto id = rpc_quantity(rpc_call(network.rpc_url, "eth_chainId", nlohmann::json::array()));
    if (!id) return pass(id);
    // Only the low 64 bits are compared; a chain id never needs more.
    const auto got = static_cast<uint64_t>(*id);
    if (got != network.chain_id)
        return fail("RPC node reports chain id " + std::to_string(got) + ", expected " +
                    std::to_string(network.chain_id) + " for " + network.name + ". Refusing to continue.");
    return {};
}

Result<u128> evm_balance(std::string_view rpc_url, const EvmAddress &address) {
    return rpc_quantity(rpc_call(rpc_url, "eth_getBalance", nlohmann::json::array({hex0x(address), "latest"})));
}

Result<bool> evm_code(std::string_view rpc_url, const EvmAddress &address) {
    auto answer = rpc_call(rpc_url, "eth_getCode", nlohmann::json::array({hex0x(address), "latest"}));
    if (!answer) return pass(answer);
    auto code = hex_data_result(*answer);
    if (!code) return pass(code);
    // Empty code means no contract at that address.
    return !code->empty();
}

Result<std::vector<uint8_t>> evm_call(std::string_view rpc_url, const EvmAddress &contract,
                                      std::span<const uint8_t> data) {
    nlohmann::json call = {{"data", hex0x(data)}, {"to", hex0x(contract)}};
    auto answer = rpc_call(rpc_url, "eth_call", nlohmann::json::array({std::move(call), "latest"}));
    if (!answer) return pass(answer);
    return hex_data_result(*answer);
}

Result<u128> erc20_balance(std::string_view rpc_url, const EvmAddress &token, const EvmAddress &owner) {
    std::vector<uint8_t> data = selector_call("balanceOf(address)");
    append_address_word(data, owner);
    auto answer = evm_call(rpc_url, token, data);
    if (!answer) return pass(answer);
    return abi_u128(*answer);
}

Result<uint8_t> erc20_decimals(std::string_view rpc_url, const EvmAddress &token) {
    auto answer = evm_call(rpc_url, token, selector_call("decimals()"));
    if (!answer) return pass(answer);
    auto value = abi_u128(*answer);
    if (!value) return pass(value);
    // decimals() is read as a full word and must fit a uint8_t, so 256 and above fail.
    if (*value > 255) return fail("bad decimals");
    return static_cast<uint8_t>(*value);
}

Result<std::string> erc20_symbol(std::string_view rpc_url, const EvmAddress &token) {
    auto answer = evm_call(rpc_url, token, selector_call("symbol()"));
    if (!answer) return pass(answer);
    return erc20_symbol_text(*answer);
}

AbiSelector abi_selector(std::string_view signature) {
    const auto digest = keccak256({reinterpret_cast<const uint8_t *>(signature.data()), signature.size()});
    AbiSelector selector{};
    std::copy_n(digest.begin(), selector.size(), selector.begin());
    return selector;
}

Result<u128> abi_u128(std::span<const uint8_t> answer) {
    // Only bytes 16 to 31 make the value, big-endian; a word ending in 01 00 reads as 256.
    if (answer.size() < kAbiWordSize) return fail("short ABI word");
    if (std::any_of(answer.begin(), answer.begin() + 16, [](uint8_t b) { return b != 0; }))
        return fail("value exceeds 128 bits");
    u128 value = 0;
    for (size_t i = 16; i < kAbiWordSize; ++i) value = value << 8 | answer[i];
    return value;
}

Result<std::string> erc20_symbol_text(std::span<const uint8_t> answer) {
    std::span<const uint8_t> raw;
    // An answer of exactly one word is the fixed form: the text runs to the first zero byte, or
    // fills the whole word if there is none.
    if (answer.size() == kAbiWordSize) {
        const auto zero = std::find(answer.begin(), answer.end(), uint8_t{0});
        raw = answer.first(static_cast<size_t>(zero - answer.begin()));
    } else if (answer.size() < 2 * kAbiWordSize) {
        return fail("token has no symbol()");
    } else {
        auto offset = abi_u64_word(answer.first(kAbiWordSize));
        if (!offset) return pass(offset);
        // Compared by subtraction so that no sum can wrap around.
        const size_t size = answer.size();
        // For a 96-byte answer with offset 32: 32 ≤ 96 and 96 − 32 = 64 ≥ 32, so the length word
        // at 32 is read; start is then 64, and a length up to 32 fits.
        if (*offset > size || size - *offset < kAbiWordSize) return fail("bad symbol");
        auto length = abi_u64_word(answer.subspan(*offset, kAbiWordSize));
        if (!length) return pass(length);
        const size_t start = *offset + kAbiWordSize;
        // size - start cannot underflow, because the check above kept start ≤ size.
        if (*length > size - start) return fail("bad symbol");
        raw = answer.subspan(start, *length);
    }

    std::string symbol = clean_symbol({reinterpret_cast<const char *>(raw.data()), raw.size()});
    if (symbol.empty()) return fail("empty symbol");
    return symbol;
}

std::vector<uint8_t> erc20_transfer_data(const EvmAddress &to, u128 amount) {
    // 4 selector bytes plus two words, 68 bytes in all.
    std::vector<uint8_t> data = selector_call("transfer(address,uint256)");
    data.reserve(4 + 2 * kAbiWordSize);
    append_address_word(data, to);
    append_u128_word(data, amount);
    return data;
}

}  // namespace brisvane

#include "token_chain.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/hex.hpp"

namespace brisvane {

std::string word(uint64_t value) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return std::string(48, '0') + digits;
}

std::string string_answer(std::string_view bytes) {
    std::string hex = hex_encode({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
    hex.resize((hex.size() + 63) / 64 * 64, '0');
    return "0x" + word(32) + word(bytes.size()) + hex;
}

struct TokenChain::Contracts {
    std::mutex mutex;
    std::map<std::string, Contract> by_address;
    std::optional<NodeAnswer> code;

    NodeAnswer answer(const NodeRequest &request) {
        std::lock_guard guard(mutex);
        const nlohmann::json &params = request.params;
        if (request.rpc_method == "eth_getBalance") return NodeAnswer::result("0xde0b6b3a7640000");  // 1 ETH
        if (request.rpc_method == "eth_getCode") {
            if (code) return *code;
            const bool contract = by_address.contains(params.at(0).get<std::string>());
            return NodeAnswer::result(contract ? "0x6080" : "0x");
        }
        if (request.rpc_method == "eth_call") {
            const auto to = params.at(0).at("to").get<std::string>();
            const auto data = params.at(0).at("data").get<std::string>().substr(2, 8);
            auto found = by_address.find(to);
            if (found == by_address.end()) return NodeAnswer::result("0x");
            if (data == kSymbolSelector) return found->second.symbol;
            if (data == kDecimalsSelector) return found->second.decimals;
            if (data == kBalanceSelector) return NodeAnswer::result("0x" + word(found->second.balance));
        }
        return NodeAnswer::rpc_error(-32601, "method not found");
    }
};

TokenChain::TokenChain(FakeNode &node) : contracts_(std::make_shared<Contracts>()) {
    node.handle([contracts = contracts_](const NodeRequest &request) { return contracts->answer(request); });
}

void TokenChain::set(const std::string &address, Contract contract) {
    std::lock_guard guard(contracts_->mutex);
    contracts_->by_address[address] = std::move(contract);
}

void TokenChain::set(const std::string &address, std::string_view symbol, uint64_t decimals) {
    set(address, Contract{NodeAnswer::result(string_answer(symbol)), NodeAnswer::result("0x" + word(decimals))});
}

void TokenChain::answer_code_with(NodeAnswer answer) {
    std::lock_guard guard(contracts_->mutex);
    contracts_->code = std::move(answer);
}

}  // namespace brisvane

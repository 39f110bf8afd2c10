// The EIP-1559 transaction the tests build on: a native transfer on Sepolia
// (chain 11155111) of 0.25 ETH, nonce 7, 21,000 gas at a 1.5 gwei tip and a
// 21.5 gwei fee cap. A test changes on its copy the fields its case is about.
//
//   EvmTx tx = test_evm_transfer(sender, recipient);
//   tx.value = 0;
//   tx.data = erc20_transfer_data(...);
//
// Header only, so that the benchmarks and the probe programs use it too.
#pragma once

#include "evm/evm_tx.hpp"

namespace brisvane {

inline EvmTx test_evm_transfer(const EvmAddress &from, const EvmAddress &to) {
    EvmTx tx;
    tx.chain_id = 11155111;
    tx.nonce = 7;
    tx.max_priority_fee_per_gas = 1'500'000'000;
    tx.max_fee_per_gas = 21'500'000'000;
    tx.gas_limit = 21000;
    tx.value = static_cast<u128>(250'000'000'000'000'000ULL);
    tx.from = from;
    tx.to = to;
    return tx;
}

}  // namespace brisvane

#include "rpc.hpp"

#include <gtest/gtest.h>

#include "fake_node.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

TEST(RpcCall, SendsTheCompactSortedRequestAndReturnsTheResult) {
    FakeNode node;
    node.on("eth_chainId", json("0xaa36a7"));
    auto result = rpc_call(node.url(), "eth_chainId", json::array());
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_EQ(*result, json("0xaa36a7"));
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
    for (const auto &[k, v] : requests[0].headers) std::cerr << k << ": " << v << "\n";
}

}  // namespace
}  // namespace brisvane

// Transfer preparation against a scripted node: every refusal and warning
// word for word, the questions asked in their order with their exact
// parameters, the gas-limit and fee rules and the review as JSON.
#include "send/transfer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "evm/evm.hpp"
#include "commands/send.hpp"
#include "fake_node.hpp"
#include "page_json.hpp"
#include "rpc/rpc.hpp"
#include "solana/solana.hpp"
#include "temp_dir.hpp"
#include "recovery_phrases.hpp"
#include "vault/vault_file.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// The two accounts of test_accounts() (the keys of the "abandon ... about" phrase).
const std::string kSender = abandon_about().account(0).evm;
// The node is sent addresses in lower case, so the expected request parameters are built from
// these lower-case forms. The review shows the EIP-55 forms.
const std::string kSenderLower = lowercase(kSender);
const std::string kRecipient = abandon_about().account(1).evm;
const std::string kRecipientLower = lowercase(kRecipient);
const std::string kSolSender = abandon_about().account(0).sol;
const std::string kSolRecipient = abandon_about().account(1).sol;
// An unlisted token on Sepolia, and Ethereum's listed USDC.
const std::string kToken = "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238";
// kToken in lower case, as it appears in request parameters and in the settings entry that the
// wallet matches.
const std::string kTokenLower = "0x1c7d4b196cb0c7b01d743fbc6116a902379c7238";
// The same listed contract typed in lower case and in its EIP-55 checksum form. The review of a
// listed token shows the checksum form.
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kUsdcEip55 = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48";

// Warning and refusal texts are compared word for word, so any change of wording in the transfer
// code must be copied here.
const std::string kBurn = "Recipient is a BURN address. Funds sent there are lost forever.";
const std::string kSelf = "You are sending to yourself.";
const std::string kContract = "Recipient is a smart contract, not a regular wallet.";
const std::string kTokenItself = "Recipient is the token contract itself. Tokens sent there are usually lost.";
const std::string kFirst = "First transfer to this address (account does not exist on-chain yet).";

// The questions of a native EVM transfer, in the order they are asked. The refusal cases cut this
// list short to show the question after which a preparation stopped.
const std::vector<std::string> kNativeMethods = {
    "eth_getCode",          "eth_chainId",              "eth_getTransactionCount", "eth_estimateGas",
    "eth_getBlockByNumber", "eth_maxPriorityFeePerGas", "eth_getBalance"};
// Solana's five questions in order. SolanaRefusalsAndTheFirstTransfer records how many of them
// each case reached.
const std::vector<std::string> kSolanaMethods = {"getGenesisHash", "getAccountInfo", "getLatestBlockhash",
                                                 "getFeeForMessage", "getBalance"};

// The address with its first capital lowered: a typo its checksum catches.
std::string case_typo(std::string address) {
    // The input must hold an upper-case hex letter, as the EIP-55 form of kRecipient does.
    // Subtracting 'A' and adding 'a' turns 'C' into 'c'. The hex value stays the same, so only the
    // checksum breaks.
    const size_t at = address.find_first_of("ABCDEF");
    address[at] = static_cast<char>(address[at] - 'A' + 'a');
    return address;
}

// Renders a value as one 32-byte ABI word. It writes 32 zero digits for the high half, then all 32
// nibbles of the 128-bit value, from shift 124 down to 0. So word(18) is 0x, then 62 zeros, then
// 12.
std::string word(u128 value) {
    std::string digits;
    for (int shift = 124; shift >= 0; shift -= 4) digits.push_back("0123456789abcdef"[(value >> shift) & 0xF]);
    return "0x" + std::string(32, '0') + digits;
}

// Builds a JSON-RPC hex quantity without leading zeros, from the lowest nibble up. The do-while
// gives zero one digit, 0x0, and 21000 becomes 0x5208.
std::string quantity(u128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

// An ABI string answer of symbol().
std::string abi_string(std::string_view text) {
    std::string hex;
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 0xF];
    hex.resize(64, '0');
    // Dynamic-string layout: an offset word of 32, then the length word without its 0x, then the
    // bytes padded with zeros to 64 hex digits. TST becomes 545354 followed by 58 zeros. Because
    // resize keeps exactly 64 digits, the layout holds text of at most 32 bytes.
    return word(32) + word(text.size()).substr(2) + hex;
}

// A blockhash with every byte 0x11. getLatestBlockhash serves it base58-encoded, and
// SolanaTransferInFull reuses it to build the message that getFeeForMessage must receive.
const SolanaBlockhash kBlockhash = [] {
    SolanaBlockhash h{};
    h.fill(0x11);
    return h;
}();

// Wraps a value in the context-and-value envelope that Solana RPC answers carry.
json solana_value(json value) { return {{"context", {{"slot", 41}}}, {"value", std::move(value)}}; }

// Answers by JSON-RPC method; eth_call by the function its selector names.
std::map<std::string, NodeAnswer> default_answers() {
    // The defaults describe one consistent setup. On Sepolia: chain id 11155111, nonce 5, an
    // estimate of 21000 gas, a base fee of 10 gwei, a tip of 1.5 gwei, a gas price of 1 gwei, a
    // balance of 1 ETH, and an 18-decimal TST token with 5 TST held. On Solana: an existing
    // recipient account, a fee of 5000 lamports and 2 SOL held.
    return {
        {"eth_getCode", NodeAnswer::result("0x")},
        {"eth_chainId", NodeAnswer::result("0xaa36a7")},
        {"eth_getTransactionCount", NodeAnswer::result("0x5")},
        {"eth_estimateGas", NodeAnswer::result("0x5208")},
        {"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", "0x2540be400"}, {"number", "0x10"}})},
        {"eth_maxPriorityFeePerGas", NodeAnswer::result("0x59682f00")},
        {"eth_gasPrice", NodeAnswer::result("0x3b9aca00")},
        {"eth_getBalance", NodeAnswer::result("0xde0b6b3a7640000")},
        {"eth_call symbol()", NodeAnswer::result(abi_string("TST"))},
        {"eth_call decimals()", NodeAnswer::result(word(18))},
        {"eth_call balanceOf(address)", NodeAnswer::result(word(u128{5} * 1'000'000'000'000'000'000ULL))},
        {"getGenesisHash", NodeAnswer::result("EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG")},
        {"getAccountInfo", NodeAnswer::result(solana_value(
                               {{"data", {"", "base64"}}, {"executable", false}, {"lamports", 1000000},
                                {"owner", "11111111111111111111111111111111"}, {"rentEpoch", 0}}))},
        {"getLatestBlockhash",
         NodeAnswer::result(solana_value({{"blockhash", base58_encode(kBlockhash)}, {"lastValidBlockHeight", 99}}))},
        {"getFeeForMessage", NodeAnswer::result(solana_value(5000))},
        {"getBalance", NodeAnswer::result(solana_value(2'000'000'000))},
    };
}

// Takes the data field of the first call object and matches its first four bytes against the
// selectors of the three answered functions. Anything else becomes eth_call ?, which has no answer
// and so draws the method-not-found error.
std::string call_name(const nlohmann::json &params) {
    const std::string data = params.at(0).value("data", "");
    for (const char *signature : {"symbol()", "decimals()", "balanceOf(address)"}) {
        if (data.starts_with(hex0x(abi_selector(signature)))) return std::string("eth_call ") + signature;
    }
    return "eth_call ?";
}

// Members are built in declaration order. The temporary home exists before BRISVANE_HOME points at
// it, and the fake node exists before the three RPC variables take its URL, so every network under
// test talks to the same scripted node.
class Prepare : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    FakeNode node;
    ScopedEnv sepolia{"BRISVANE_RPC_SEPOLIA", node.url()};
    ScopedEnv ethereum{"BRISVANE_RPC_ETHEREUM", node.url()};
    ScopedEnv devnet{"BRISVANE_RPC_SOLANA_DEVNET", node.url()};
    // Guards answers, which the node's handler reads and script() replaces.
    std::mutex mutex;
    std::map<std::string, NodeAnswer> answers = default_answers();
    size_t seen = 0;  // requests before the current preparation

    void SetUp() override {
        // A vault must exist before prepare() loads it. CommonStepsInTheirOrder removes it again
        // to test the missing case.
        write_test_vault(home.path(), test_vault(test_wallet_id));
        node.handle([this](const NodeRequest &request) {
            // eth_call requests are keyed by the called function and all other requests by method
            // name, matching the keys of default_answers().
            const std::string key =
                request.rpc_method == "eth_call" ? call_name(request.params) : request.rpc_method;
            std::lock_guard lock(mutex);
            const auto found = answers.find(key);
            if (found != answers.end()) return found->second;
            // A key with no answer gets JSON-RPC error -32601, with the key named in the message.
            return NodeAnswer::rpc_error(-32601, "the method " + key + " does not exist/is not available");
        });
    }

    // Starts over with the default answers, then these.
    void script(const std::map<std::string, NodeAnswer> &changes) {
        // Each case starts again from the defaults, so changes made by an earlier case never leak
        // into the next. insert_or_assign lets a change replace a default.
        std::lock_guard lock(mutex);
        answers = default_answers();
        for (const auto &[key, answer] : changes) answers.insert_or_assign(key, answer);
    }

    Result<PreparedSend> prepare(std::string network, uint32_t account, std::string to, std::string amount,
                                 std::optional<std::string> token = std::nullopt) {
        // Counting the requests first lets asked() and methods() see only this preparation's
        // questions, although the node keeps every request of the test.
        seen = node.requests().size();
        std::optional<std::string_view> token_view;
        // The view points into token, which outlives the prepare_transfer call below.
        if (token) token_view = *token;
        // The network and the account as the send command looks them up.
        const VaultFile vault = load_vault().value();
        const AccountMeta &sender = *account_by_index(vault.accounts, account).value();
        return prepare_transfer(network_by_id(network).value(), sender, to, amount, token_view);
    }

    // The requests of the last preparation.
    std::vector<NodeRequest> asked() const {
        auto all = node.requests();
        // Skips the seen earlier requests. The cast is needed because iterator offsets are signed.
        return {all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()};
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        // Names each request the way the handler keyed it, so the resulting list compares directly
        // with answer keys and kNativeMethods.
        for (const auto &r : asked()) out.push_back(r.rpc_method == "eth_call" ? call_name(r.params) : r.rpc_method);
        return out;
    }
};

std::string outcome_text(const Result<PreparedSend> &outcome) {
    // Success maps to the word review, so pass and refusal cases compare as a single string.
    return outcome ? "review" : outcome.error().render();
}

std::string review_json(const SendReview &review) {
    JsonWriter<std::string> out;
    write_send_review(out, review);
    // Serializes through the same writer the send command uses, so the tests pin the exact JSON
    // text, key order included.
    return std::move(out).finish().value();
}

TEST_F(Prepare, NativeEvmTransferInFull) {
    // Account 0 sends 0.25 ETH on Sepolia, with every answer at its default.
    const auto prepared = prepare("sepolia", 0, kRecipient, "0.25");
    ASSERT_TRUE(prepared) << prepared.error().render();

    EXPECT_EQ(methods(), kNativeMethods);
    // dump() prints object keys sorted, because nlohmann::json keeps objects in a std::map; that
    // is why data, from, to and value appear in that order. 0x3782dace9d90000 is 0.25 × 10^18 wei.
    // The nonce is asked at pending, while code and balance are asked at latest.
    const std::vector<std::string> params = {
        R"([")" + kRecipientLower + R"(","latest"])",
        "[]",
        R"([")" + kSenderLower + R"(","pending"])",
        R"([{"data":"0x","from":")" + kSenderLower + R"(","to":")" + kRecipientLower +
            R"(","value":"0x3782dace9d90000"}])",
        R"(["latest",false])",
        "[]",
        R"([")" + kSenderLower + R"(","latest"])",
    };
    const auto requests = asked();
    ASSERT_EQ(requests.size(), params.size());
    for (size_t i = 0; i < params.size(); ++i) EXPECT_EQ(requests[i].params.dump(), params[i]) << requests[i].rpc_method;

    // Base fee 10 gwei, tip 1.5 gwei: max fee 21.5 gwei over 21000 gas.
    const auto &tx = std::get<EvmTx>(prepared->tx);
    // The nonce is the 0x5 from eth_getTransactionCount. The 21.5 gwei is twice the 10 gwei base
    // fee plus the 1.5 gwei tip.
    EXPECT_EQ(tx.nonce, 5u);
    EXPECT_EQ(tx.max_priority_fee_per_gas, 1'500'000'000u);
    EXPECT_EQ(tx.max_fee_per_gas, 21'500'000'000u);
    EXPECT_EQ(tx.gas_limit, 21000u);
    EXPECT_EQ(tx.value, 250'000'000'000'000'000u);
    // This is the 0xaa36a7 the node reported. It is checked against Sepolia before any later
    // question is asked.
    EXPECT_EQ(tx.chain_id, 11155111u);
    EXPECT_TRUE(tx.data.empty());
    EXPECT_EQ(tx.from, parse_evm_address(kSender).value());
    EXPECT_EQ(tx.to, parse_evm_address(kRecipient).value());

    EXPECT_EQ(prepared->account, 0u);
    EXPECT_EQ(prepared->network, network_by_id("sepolia").value());
    EXPECT_EQ(prepared->network.rpc_url, node.url());
    // The fee line is the worst case: 21000 × 21.5 gwei = 451,500 gwei = 0.0004515 ETH, hence "up
    // to". The addresses return to their EIP-55 forms.
    EXPECT_EQ(review_json(prepared->review),
              R"j({"network":"sepolia","network_name":"Sepolia (testnet)","chain_id":11155111,"from":")j" + kSender +
                  R"(","to":")" + kRecipient +
                  R"(","asset":"ETH","asset_address":null,"amount":"0.25","fee":"up to 0.0004515","fee_symbol":"ETH","warnings":[]})");
}

TEST_F(Prepare, TokenTransferInFull) {
    // Not in the token list: its symbol and decimals come from the contract.
    const auto prepared = prepare("sepolia", 1, kSender, "1.5", "  " + kToken + "\t");
    ASSERT_TRUE(prepared) << prepared.error().render();
    // A token transfer has no eth_getCode question. The three token questions come before the
    // chain id is checked.
    EXPECT_EQ(methods(), (std::vector<std::string>{"eth_call symbol()", "eth_call decimals()",
                                                   "eth_call balanceOf(address)", "eth_chainId",
                                                   "eth_getTransactionCount", "eth_estimateGas", "eth_getBlockByNumber",
                                                   "eth_maxPriorityFeePerGas", "eth_getBalance"}));
    const auto requests = asked();
    // 1.5 TST at 18 decimals is 15 × 10^17 base units, the amount encoded in the transfer call
    // data.
    const std::string data = hex0x(erc20_transfer_data(parse_evm_address(kSender).value(),
                                                       u128{15} * 100'000'000'000'000'000ULL));
    // balanceOf call data: the four-byte selector, then the holder address left-padded with 24
    // zero digits to a 32-byte word. It is asked of the token contract at latest.
    EXPECT_EQ(requests[2].params.dump(),
              R"([{"data":"0x70a08231000000000000000000000000)" + kRecipientLower.substr(2) + R"(","to":")" +
                  kTokenLower + R"("},"latest"])");
    EXPECT_EQ(requests[4].params.dump(), R"([")" + kRecipientLower + R"(","pending"])");
    // The estimate is for a call to the token with zero value. The recipient travels inside the
    // data.
    EXPECT_EQ(requests[5].params.dump(), R"([{"data":")" + data + R"(","from":")" + kRecipientLower + R"(","to":")" +
                                             kTokenLower + R"(","value":"0x0"}])");

    const auto &tx = std::get<EvmTx>(prepared->tx);
    EXPECT_EQ(tx.value, 0u);
    EXPECT_EQ(hex0x(tx.data), data);
    EXPECT_EQ(tx.to, parse_evm_address(kToken).value());
    EXPECT_EQ(tx.from, parse_evm_address(kRecipient).value());
    // Any estimate for a token transfer gets the margin, even 21000.
    EXPECT_EQ(tx.gas_limit, 25200u);
    EXPECT_EQ(prepared->account, 1u);
    // The fee is 25200 × 21.5 gwei = 541,800 gwei = 0.0005418 ETH. It is paid in ETH while the
    // asset is TST.
    EXPECT_EQ(review_json(prepared->review),
              R"j({"network":"sepolia","network_name":"Sepolia (testnet)","chain_id":11155111,"from":")j" + kRecipient +
                  R"(","to":")" + kSender + R"(","asset":"TST","asset_address":")" + kToken +
                  R"(","amount":"1.5","fee":"up to 0.0005418","fee_symbol":"ETH","warnings":[]})");
}

TEST_F(Prepare, ListedTokenAsksNoSymbolOrDecimals) {
    // Chain id 1 matches Ethereum. 7,000,000 base units at USDC's six decimals read as 7 USDC.
    script({{"eth_chainId", NodeAnswer::result("0x1")},
            {"eth_call balanceOf(address)", NodeAnswer::result(word(7'000'000))}});
    // Lower case, EIP-55, and an upper-case 0X prefix must all find the list entry.
    for (const std::string &typed : {kUsdc, kUsdcEip55, "0X" + kUsdc.substr(2)}) {
        const auto prepared = prepare("ethereum", 0, kRecipient, "2.5", typed);
        ASSERT_TRUE(prepared) << prepared.error().render();
        EXPECT_EQ(methods().front(), "eth_call balanceOf(address)") << typed;
        // Seven questions: balanceOf, then the six questions of a native transfer that follow
        // eth_getCode.
        EXPECT_EQ(methods().size(), 7u);
        EXPECT_EQ(prepared->review.asset, "USDC");
        EXPECT_EQ(prepared->review.asset_address, kUsdcEip55);
        EXPECT_EQ(prepared->review.amount, "2.5");
        EXPECT_EQ(prepared->review.network_name, "Ethereum");
        EXPECT_EQ(prepared->review.chain_id, 1u);
    }
    // Short of the token: "have" and "need" in the token's own decimals.
    const auto short_of = prepare("ethereum", 0, kRecipient, "7.000001", kUsdc);
    // 7.000001 USDC is 7,000,001 units against 7,000,000 held. The preparation is refused right
    // after balanceOf, before the chain id is asked.
    EXPECT_EQ(outcome_text(short_of), "insufficient USDC: have 7, need 7.000001");
    EXPECT_EQ(methods(), (std::vector<std::string>{"eth_call balanceOf(address)"}));

    // A hand-edited settings entry in upper case never matches the typed text.
    script({});
    write_test_file(home / "settings.json",
                    R"({"tokens":[{"network":"sepolia","address":"0x1C7D4B196CB0C7B01D743FBC6116A902379C7238","symbol":"MINE","decimals":2}]})");
    const auto unmatched = prepare("sepolia", 0, kRecipient, "1", kTokenLower);
    ASSERT_TRUE(unmatched) << unmatched.error().render();
    EXPECT_EQ(unmatched->review.asset, "TST");
    EXPECT_EQ(methods().front(), "eth_call symbol()");
    // In lower case, as the wallet writes it, the entry is used.
    write_test_file(home / "settings.json",
                    R"({"tokens":[{"network":"sepolia","address":")" + kTokenLower + R"(","symbol":"MINE","decimals":2}]})");
    // The mixed-case kToken finds the lower-case entry, while the lower-case text above missed the
    // upper-case entry. So only the typed side is folded to lower case before the comparison.
    const auto matched = prepare("sepolia", 0, kRecipient, "1.25", kToken);
    ASSERT_TRUE(matched) << matched.error().render();
    EXPECT_EQ(matched->review.asset, "MINE");
    EXPECT_EQ(matched->review.amount, "1.25");
    // Decimals 2 turn 1.25 into 125 base units.
    EXPECT_EQ(std::get<EvmTx>(matched->tx).data, erc20_transfer_data(parse_evm_address(kRecipient).value(), 125));
    EXPECT_EQ(methods().front(), "eth_call balanceOf(address)");
}

TEST_F(Prepare, EvmWarningsInTheirOrder) {
    struct Case {
        std::string name;
        uint32_t account;
        std::string to;
        std::optional<std::string> token;
        std::map<std::string, NodeAnswer> answers;
        std::vector<std::string> warnings;
        std::string shown_to;
    };
    const std::string dead = "0x000000000000000000000000000000000000dEaD";
    const std::string zero = "0x0000000000000000000000000000000000000000";
    const NodeAnswer code = NodeAnswer::result("0x6080604052");
    // The burn warning covers 0x…dEaD and the zero address in any case, with or without a prefix,
    // and with surrounding blanks. A near miss gets no warning and is shown in checksum form. Burn
    // or self comes before contract. A failed or unreadable code answer gives no warning rather
    // than a refusal.
    const Case cases[] = {
        {"no warning", 0, kRecipient, std::nullopt, {}, {}, kRecipient},
        {"dead, EIP-55", 0, dead, std::nullopt, {}, {kBurn}, dead},
        {"dead, lower case", 0, "0x000000000000000000000000000000000000dead", std::nullopt, {}, {kBurn}, dead},
        {"dead, upper case", 0, "0x000000000000000000000000000000000000DEAD", std::nullopt, {}, {kBurn}, dead},
        {"dead, 0X and blanks", 0, " \t0X000000000000000000000000000000000000DEAD\n ", std::nullopt, {}, {kBurn}, dead},
        {"dead, no prefix", 0, "000000000000000000000000000000000000dead", std::nullopt, {}, {kBurn}, dead},
        {"zero address", 0, zero, std::nullopt, {}, {kBurn}, zero},
        {"zero, no prefix", 0, std::string(40, '0'), std::nullopt, {}, {kBurn}, zero},
        {"almost dead", 0, "0x000000000000000000000000000000000001dead", std::nullopt, {}, {},
         "0x000000000000000000000000000000000001DEAd"},
        {"self, lower case", 0, kSenderLower, std::nullopt, {}, {kSelf}, kSender},
        {"contract", 0, kRecipient, std::nullopt, {{"eth_getCode", code}}, {kContract}, kRecipient},
        {"burn with code", 0, dead, std::nullopt, {{"eth_getCode", code}}, {kBurn, kContract}, dead},
        {"self with code", 0, kSender, std::nullopt, {{"eth_getCode", code}}, {kSelf, kContract}, kSender},
        {"code query fails", 0, kRecipient, std::nullopt,
         {{"eth_getCode", NodeAnswer::rpc_error(-32000, "header not found")}}, {}, kRecipient},
        {"code answer unreadable", 0, kRecipient, std::nullopt, {{"eth_getCode", NodeAnswer::result(12)}}, {},
         kRecipient},
        {"token to itself", 0, kToken, kToken, {}, {kTokenItself}, kToken},
        {"token to burn", 0, zero, kToken, {}, {kBurn}, zero},
        {"token to self", 0, kSender, kToken, {}, {kSelf}, kSender},
        // Token transfers get no code check, whatever the recipient holds.
        {"token to a contract", 0, kRecipient, kToken, {{"eth_getCode", code}}, {}, kRecipient},
        {"native to the token", 0, kToken, std::nullopt, {{"eth_getCode", code}}, {kContract}, kToken},
    };
    for (const auto &c : cases) {
        script(c.answers);
        const auto prepared = prepare("sepolia", c.account, c.to, "0.01", c.token);
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().render();
        EXPECT_EQ(prepared->review.warnings, c.warnings) << c.name;
        EXPECT_EQ(prepared->review.to, c.shown_to) << c.name;
        const auto &tx = std::get<EvmTx>(prepared->tx);
        const std::string &target = c.token ? kToken : c.shown_to;
        // A token transfer goes to the token contract and a native one goes to the recipient. Both
        // sides are compared in EIP-55 form.
        EXPECT_EQ(eip55_address(tx.to), eip55_address(parse_evm_address(target).value())) << c.name;
        const bool code_asked = !c.token;
        // eth_getCode is the first question of every native case and is absent from every token
        // case.
        EXPECT_EQ(methods().front() == "eth_getCode", code_asked) << c.name;
    }
}

TEST_F(Prepare, EvmRefusalsAndWhereTheyStop) {
    struct Case {
        std::string name;
        std::string to = kRecipient;
        std::string amount = "0.25";
        std::optional<std::string> token;
        std::map<std::string, NodeAnswer> answers;
        std::string error;
        std::vector<std::string> methods;
    };
    // The three token questions. up_to cuts this list or kNativeMethods to the prefix a refusal
    // reached.
    const std::vector<std::string> token_queries = {"eth_call symbol()", "eth_call decimals()",
                                                    "eth_call balanceOf(address)"};
    const auto up_to = [](const std::vector<std::string> &list, size_t n) {
        return std::vector<std::string>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Address, amount and token-address errors stop before any question. A token amount is judged
    // only after the token questions, so its zero and decimal-place errors follow them. Every
    // later failure stops at the question that failed. A block without baseFeePerGas leads to
    // eth_gasPrice in place of the tip question. A token transfer's ETH need is the fee alone.
    const std::vector<Case> cases = {
        {"bad recipient", "0x123", "1", std::nullopt, {}, "EVM address must be 40 hex characters", {}},
        {"recipient checksum", case_typo(kRecipient), "1", std::nullopt, {},
         "EVM address checksum mismatch (possible typo)", {}},
        {"zero amount", kRecipient, "0", std::nullopt, {}, "amount must be greater than zero", {}},
        {"zero amount with decimals", kRecipient, " 0.000 ", std::nullopt, {}, "amount must be greater than zero", {}},
        {"bad amount", kRecipient, "1,5", std::nullopt, {}, "invalid amount: 1,5", {}},
        {"too many places", kRecipient, "0.0000000000000000001", std::nullopt, {},
         "too many decimal places (max 18)", {}},
        {"bad token address", kRecipient, "1", std::string("0xnope"), {}, "EVM address must be 40 hex characters", {}},
        {"token zero amount", kRecipient, "0", kToken, {}, "amount must be greater than zero", token_queries},
        {"token symbol fails", kRecipient, "1", kToken,
         {{"eth_call symbol()", NodeAnswer::rpc_error(3, "execution reverted")}}, "eth_call: execution reverted",
         up_to(token_queries, 1)},
        {"token decimals bad", kRecipient, "1", kToken, {{"eth_call decimals()", NodeAnswer::result(word(256))}},
         "bad decimals", up_to(token_queries, 2)},
        {"token amount places", kRecipient, "1.0000001", kToken,
         {{"eth_call decimals()", NodeAnswer::result(word(6))}}, "too many decimal places (max 6)",
         up_to(token_queries, 2)},
        {"token balance fails", kRecipient, "1", kToken,
         {{"eth_call balanceOf(address)", NodeAnswer::result("0x")}}, "short ABI word", token_queries},
        {"token short", kRecipient, "5.000000000000000001", kToken, {},
         "insufficient TST: have 5, need 5.000000000000000001", token_queries},
        {"other chain", kRecipient, "0.25", std::nullopt, {{"eth_chainId", NodeAnswer::result("0x2105")}},
         "RPC node reports chain id 8453, expected 11155111 for Sepolia (testnet). Refusing to continue.",
         up_to(kNativeMethods, 2)},
        {"nonce fails", kRecipient, "0.25", std::nullopt,
         {{"eth_getTransactionCount", NodeAnswer::rpc_error(-32000, "busy")}}, "eth_getTransactionCount: busy",
         up_to(kNativeMethods, 3)},
        {"nonce unreadable", kRecipient, "0.25", std::nullopt, {{"eth_getTransactionCount", NodeAnswer::result(5)}},
         "expected hex quantity, got 5", up_to(kNativeMethods, 3)},
        {"estimate fails", kRecipient, "0.25", std::nullopt,
         {{"eth_estimateGas", NodeAnswer::rpc_error(-32000, "gas required exceeds allowance (0)")}},
         "eth_estimateGas: gas required exceeds allowance (0)", up_to(kNativeMethods, 4)},
        {"block fails", kRecipient, "0.25", std::nullopt,
         {{"eth_getBlockByNumber", NodeAnswer::rpc_error(-32000, "no block")}}, "eth_getBlockByNumber: no block",
         up_to(kNativeMethods, 5)},
        {"base fee unreadable", kRecipient, "0.25", std::nullopt,
         {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", "0xzz"}})}},
         "invalid digit found in string", up_to(kNativeMethods, 5)},
        {"gas price fails", kRecipient, "0.25", std::nullopt,
         {{"eth_getBlockByNumber", NodeAnswer::result(json{{"number", "0x1"}})},
          {"eth_gasPrice", NodeAnswer::rpc_error(-32601, "no gas price")}},
         "eth_gasPrice: no gas price", {"eth_getCode", "eth_chainId", "eth_getTransactionCount", "eth_estimateGas",
                                        "eth_getBlockByNumber", "eth_gasPrice"}},
        {"balance fails", kRecipient, "0.25", std::nullopt,
         {{"eth_getBalance", NodeAnswer::rpc_error(-32000, "missing trie node")}},
         "eth_getBalance: missing trie node", kNativeMethods},
        // 0.25 ETH plus 21000 x 21.5 gwei.
        {"short of amount + fee", kRecipient, "0.25", std::nullopt,
         {{"eth_getBalance", NodeAnswer::result(quantity(250'451'499'999'999'999u))}},
         "insufficient ETH for amount + fee: have 0.250451499999999999, need up to 0.2504515", kNativeMethods},
        {"token: short of the fee", kRecipient, "1", kToken, {{"eth_getBalance", NodeAnswer::result("0x0")}},
         "insufficient ETH for amount + fee: have 0, need up to 0.0005418",
         {"eth_call symbol()", "eth_call decimals()", "eth_call balanceOf(address)", "eth_chainId",
          "eth_getTransactionCount", "eth_estimateGas", "eth_getBlockByNumber", "eth_maxPriorityFeePerGas",
          "eth_getBalance"}},
    };
    // Every case prepares from account 0 on Sepolia and compares both the refusal text and the
    // exact questions asked.
    for (const auto &c : cases) {
        script(c.answers);
        const auto outcome = prepare("sepolia", 0, c.to, c.amount, c.token);
        EXPECT_EQ(outcome_text(outcome), c.error) << c.name;
        EXPECT_EQ(methods(), c.methods) << c.name;
    }
    // Exactly enough passes.
    script({{"eth_getBalance", NodeAnswer::result(quantity(250'451'500'000'000'000u))}});
    EXPECT_EQ(outcome_text(prepare("sepolia", 0, kRecipient, "0.25")), "review");
}

TEST_F(Prepare, GasLimitRule) {
    struct Case { std::optional<std::string> token; std::string to; u128 estimate, gas_limit; };
    // A native estimate of exactly 21000 is kept. Every other estimate, and every token estimate,
    // becomes floor(estimate × 6 / 5). So 21001 gives 25201, 20999 gives 25198, 9 gives 10, 0
    // stays 0, 65000 gives 78000 and 51234 gives 61480.
    const Case cases[] = {
        {std::nullopt, kRecipient, 21000, 21000},
        {std::nullopt, kRecipient, 21001, 25201},
        {std::nullopt, kRecipient, 20999, 25198},
        {std::nullopt, kRecipient, 65000, 78000},
        {std::nullopt, kRecipient, 0, 0},
        {std::nullopt, kRecipient, 9, 10},
        {kToken, kRecipient, 21000, 25200},
        {kToken, kRecipient, 51234, 61480},
        // The largest estimate whose margin fits 128 bits, and the widest gas limit.
        {std::nullopt, kRecipient, (kU128Max / 6) * 5 + 3, kU128Max},
    };
    // In the last case kU128Max = 6q + 3 with q = kU128Max / 6. The estimate 5q + 3 gives 5q + 3 +
    // q = kU128Max exactly, and one more would pass 128 bits.
    for (const auto &c : cases) {
        // A balance of the 128-bit maximum keeps every case clear of a funds refusal.
        script({{"eth_estimateGas", NodeAnswer::result(quantity(c.estimate))},
                {"eth_getBalance", NodeAnswer::result(quantity(kU128Max))}});
        const auto prepared = prepare("sepolia", 0, c.to, "0.01", c.token);
        ASSERT_TRUE(prepared) << decimal_text(c.estimate) << ": " << prepared.error().render();
        EXPECT_EQ(decimal_text(std::get<EvmTx>(prepared->tx).gas_limit), decimal_text(c.gas_limit))
            << decimal_text(c.estimate);
    }
}

TEST_F(Prepare, FeesFromBaseFeeTipOrGasPrice) {
    const json london = {{"baseFeePerGas", "0x2540be400"}, {"number", "0x10"}};
    struct Case {
        std::string name;
        std::map<std::string, NodeAnswer> answers;
        u128 tip, max_fee;
        std::string fee_method;
    };
    // With a base fee, the max fee is twice the base fee plus the tip. A refused, unreadable or
    // failed tip question falls back to 1.5 gwei. A zero base fee leaves the tip alone as the max
    // fee. A block with no usable base fee, or no block object at all, switches to eth_gasPrice,
    // whose 1 gwei serves as both tip and max fee.
    const Case cases[] = {
        {"base fee and tip", {}, 1'500'000'000, 21'500'000'000, "eth_maxPriorityFeePerGas"},
        {"node's own tip", {{"eth_maxPriorityFeePerGas", NodeAnswer::result("0x3b9aca00")}}, 1'000'000'000,
         21'000'000'000, "eth_maxPriorityFeePerGas"},
        {"tip refused", {{"eth_maxPriorityFeePerGas", NodeAnswer::rpc_error(-32601, "Method not found")}},
         1'500'000'000, 21'500'000'000, "eth_maxPriorityFeePerGas"},
        {"tip unreadable", {{"eth_maxPriorityFeePerGas", NodeAnswer::result(json{{"tip", 1}})}}, 1'500'000'000,
         21'500'000'000, "eth_maxPriorityFeePerGas"},
        {"tip HTTP failure", {{"eth_maxPriorityFeePerGas", NodeAnswer::raw(502, "<html></html>", "text/html")}},
         1'500'000'000, 21'500'000'000, "eth_maxPriorityFeePerGas"},
        {"zero base fee", {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", "0x0"}})}},
         1'500'000'000, 1'500'000'000, "eth_maxPriorityFeePerGas"},
        {"no base fee", {{"eth_getBlockByNumber", NodeAnswer::result(json{{"number", "0x10"}})}}, 1'000'000'000,
         1'000'000'000, "eth_gasPrice"},
        {"null base fee", {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", nullptr}})}},
         1'000'000'000, 1'000'000'000, "eth_gasPrice"},
        {"no block", {{"eth_getBlockByNumber", NodeAnswer::result(nullptr)}}, 1'000'000'000, 1'000'000'000,
         "eth_gasPrice"},
        {"block as text", {{"eth_getBlockByNumber", NodeAnswer::result("latest")}}, 1'000'000'000, 1'000'000'000,
         "eth_gasPrice"},
    };
    for (const auto &c : cases) {
        script(c.answers);
        const auto prepared = prepare("sepolia", 0, kRecipient, "0.01");
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().render();
        const auto &tx = std::get<EvmTx>(prepared->tx);
        EXPECT_EQ(tx.max_priority_fee_per_gas, c.tip) << c.name;
        EXPECT_EQ(tx.max_fee_per_gas, c.max_fee) << c.name;
        // The default estimate is 21000, so the fee line is the max fee times 21000.
        EXPECT_EQ(prepared->review.fee, "up to " + format_amount(c.max_fee * 21000, 18)) << c.name;
        // The sixth question is the fee source, either tip or gas price, and the count stays at
        // seven either way.
        EXPECT_EQ(methods().at(5), c.fee_method) << c.name;
        EXPECT_EQ(methods().size(), 7u) << c.name;
    }
}

TEST_F(Prepare, NodePricesBeyond128BitsNeverWrap) {
    // 2^127: doubling it passes 128 bits.
    const u128 half = u128{1} << 127;
    struct Case { std::string name; std::map<std::string, NodeAnswer> answers; std::string outcome; };
    const Case cases[] = {
        // estimate x 12 / 10 would pass 128 bits.
        {"estimate", {{"eth_estimateGas", NodeAnswer::result(quantity(kU128Max))}}, "gas estimate too large"},
        {"estimate just past", {{"eth_estimateGas", NodeAnswer::result(quantity((kU128Max / 6) * 5 + 4))}},
         "gas estimate too large"},
        // 2 x base fee + tip would pass 128 bits.
        {"base fee", {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", quantity(half)}})}},
         "fee per gas too large"},
        {"base fee and tip",
         {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", quantity(half - 1)}})},
          {"eth_maxPriorityFeePerGas", NodeAnswer::result("0x2")}},
         "fee per gas too large"},
        // The fee itself saturates, so no balance covers it but the largest.
        {"gas x fee",
         {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", quantity(half - 1)}})},
          {"eth_maxPriorityFeePerGas", NodeAnswer::result("0x1")}},
         "insufficient ETH for amount + fee: have 1, need up to 340282366920938463463.374607431768211455"},
        {"amount + fee", {{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", quantity(half / 21000)}})}},
         "insufficient ETH for amount + fee: have 1, need up to 340282366920938463463.374607431768211455"},
    };
    // Every case holds 1 ETH, so a saturated need is shown against "have 1".
    for (const auto &c : cases) {
        auto changes = c.answers;
        changes.insert({"eth_getBalance", NodeAnswer::result("0xde0b6b3a7640000")});
        script(changes);
        // Only the amount + fee case sends a large amount. The need stops at 2^128 − 1 wei instead
        // of wrapping round to a small number.
        EXPECT_EQ(outcome_text(prepare("sepolia", 0, kRecipient, c.name == "amount + fee" ? "340282366920" : "0.01")),
                  c.outcome)
            << c.name;
    }
    // The largest fee per gas that fits is taken as it is.
    script({{"eth_getBlockByNumber", NodeAnswer::result(json{{"baseFeePerGas", quantity(half - 1)}})},
            {"eth_maxPriorityFeePerGas", NodeAnswer::result("0x1")},
            {"eth_getBalance", NodeAnswer::result(quantity(kU128Max))}});
    const auto widest = prepare("sepolia", 0, kRecipient, "0.01");
    ASSERT_TRUE(widest) << widest.error().render();
    EXPECT_EQ(std::get<EvmTx>(widest->tx).max_fee_per_gas, kU128Max);
}

TEST_F(Prepare, SolanaTransferInFull) {
    // Blanks around the Solana recipient are trimmed. 0.5 SOL is 500,000,000 lamports.
    const auto prepared = prepare("solana-devnet", 0, "  " + kSolRecipient + "\n", "0.5");
    ASSERT_TRUE(prepared) << prepared.error().render();
    // Solana has no chain-id question; the genesis hash is asked first and checked against the
    // devnet cluster.
    EXPECT_EQ(methods(), kSolanaMethods);
    const auto requests = asked();
    const auto recipient = parse_solana_address(kSolRecipient).value();
    const auto message = transfer_message(parse_solana_address(kSolSender).value(), recipient, 500'000'000, kBlockhash);
    // The recipient account is fetched with base64 data at confirmed commitment. The fee is priced
    // on the exact transfer message built from the served blockhash, so any change in message
    // building shows here. The balance asked is the sender's.
    const std::vector<std::string> params = {
        "[]",
        R"([")" + kSolRecipient + R"(",{"commitment":"confirmed","encoding":"base64"}])",
        R"([{"commitment":"confirmed"}])",
        R"([")" + base64_encode(message).value() + R"(",{"commitment":"confirmed"}])",
        R"([")" + kSolSender + R"(",{"commitment":"confirmed"}])",
    };
    for (size_t i = 0; i < params.size(); ++i) EXPECT_EQ(requests[i].params.dump(), params[i]) << requests[i].rpc_method;

    // The prepared Solana transaction holds only the recipient and the lamports.
    EXPECT_EQ(std::get<SolanaTx>(prepared->tx), (SolanaTx{recipient, 500'000'000}));
    EXPECT_EQ(prepared->account, 0u);
    EXPECT_EQ(prepared->network.id, "solana-devnet");
    EXPECT_EQ(prepared->network.explorer_suffix, "?cluster=devnet");
    // The review prints chain id 0 for Solana, and the fee is exact, with no "up to": 5000
    // lamports is 0.000005 SOL.
    EXPECT_EQ(review_json(prepared->review),
              R"({"network":"solana-devnet","network_name":"Solana Devnet","chain_id":0,"from":")" + kSolSender +
                  R"(","to":")" + kSolRecipient +
                  R"(","asset":"SOL","asset_address":null,"amount":"0.5","fee":"0.000005","fee_symbol":"SOL","warnings":[]})");
}

TEST_F(Prepare, SolanaRefusalsAndTheFirstTransfer) {
    // A null value stands for an account that does not exist on-chain.
    const NodeAnswer missing = NodeAnswer::result(solana_value(nullptr));
    struct Case {
        std::string name;
        std::string to = kSolRecipient;
        std::string amount;
        std::optional<std::string> token;
        std::map<std::string, NodeAnswer> answers;
        std::string outcome;  // "review" or the error
        std::vector<std::string> warnings;
        size_t asked;         // how many of the five questions
    };
    // Any non-blank token is refused before a question; a blank or empty one means native. The
    // cluster comes first, then the recipient and amount checks. 2^64 lamports does not fit, while
    // 2^64 − 1 parses and fails only on funds. A missing or unreadable account answer marks a
    // first transfer, which needs at least 890,880 lamports. An existing account has no minimum.
    const std::vector<Case> cases = {
        {"token", "not an address", "1", std::string("So11111111111111111111111111111111111111112"), {},
         "SPL token sending is not supported yet (coming next)", {}, 0},
        {"blank token", kSolRecipient, "1", std::string(" \t"), {}, "review", {}, 5},
        {"empty token", kSolRecipient, "1", std::string(""), {}, "review", {}, 5},
        {"other cluster", kSolRecipient, "1", std::nullopt,
         {{"getGenesisHash", NodeAnswer::result("5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d")}},
         "RPC node is on a different Solana cluster than Solana Devnet. Refusing to continue.", {}, 1},
        {"bad recipient", "0OIl", "1", std::nullopt, {}, "Solana address is not valid base58", {}, 1},
        {"short recipient", "1111", "1", std::nullopt, {}, "Solana address must be 32 bytes", {}, 1},
        {"to itself", " " + kSolSender, "1", std::nullopt, {}, "cannot send to the same account", {}, 1},
        {"zero", kSolRecipient, "0.000", std::nullopt, {}, "amount must be greater than zero", {}, 1},
        {"tenth decimal", kSolRecipient, "0.0000000001", std::nullopt, {}, "too many decimal places (max 9)", {}, 1},
        {"2^64 lamports", kSolRecipient, "18446744073.709551616", std::nullopt, {},
         "number too large to fit in target type", {}, 1},
        {"2^64 - 1 lamports", kSolRecipient, "18446744073.709551615", std::nullopt, {},
         "insufficient SOL: have 2, need 18446744073.709551615", {}, 5},
        {"new account below the minimum", kSolRecipient, "0.00089", std::nullopt, {{"getAccountInfo", missing}},
         "new accounts need at least 0.00089088 SOL", {}, 2},
        {"new account at the minimum", kSolRecipient, "0.00089088", std::nullopt, {{"getAccountInfo", missing}},
         "review", {kFirst}, 5},
        {"no value member", kSolRecipient, "1", std::nullopt,
         {{"getAccountInfo", NodeAnswer::result(json{{"context", {{"slot", 1}}}})}}, "review", {kFirst}, 5},
        {"result not an object", kSolRecipient, "1", std::nullopt, {{"getAccountInfo", NodeAnswer::result(7)}},
         "review", {kFirst}, 5},
        {"existing account below the minimum", kSolRecipient, "0.000000001", std::nullopt, {}, "review", {}, 5},
        {"account query fails", kSolRecipient, "1", std::nullopt,
         {{"getAccountInfo", NodeAnswer::rpc_error(-32602, "Invalid param")}}, "getAccountInfo: Invalid param", {}, 2},
        {"no blockhash", kSolRecipient, "1", std::nullopt,
         {{"getLatestBlockhash", NodeAnswer::result(solana_value(nullptr))}}, "no blockhash", {}, 3},
        {"fee query fails", kSolRecipient, "1", std::nullopt,
         {{"getFeeForMessage", NodeAnswer::rpc_error(-32602, "bad message")}}, "getFeeForMessage: bad message", {}, 4},
        {"balance unreadable", kSolRecipient, "1", std::nullopt, {{"getBalance", NodeAnswer::result(solana_value(-1))}},
         "bad getBalance response", {}, 5},
        // 2 SOL held: amount + fee must fit.
        {"short by the fee", kSolRecipient, "1.999995001", std::nullopt, {},
         "insufficient SOL: have 2, need 2.000000001", {}, 5},
        {"exactly enough", kSolRecipient, "1.999995", std::nullopt, {}, "review", {}, 5},
    };
    // In the short case, 1.999995001 SOL plus the 0.000005 fee is 2.000000001 SOL, one lamport
    // over the 2 SOL held. Warnings are checked only when the preparation succeeds.
    for (const auto &c : cases) {
        script(c.answers);
        const auto outcome = prepare("solana-devnet", 0, c.to, c.amount, c.token);
        EXPECT_EQ(outcome_text(outcome), c.outcome) << c.name;
        EXPECT_EQ(methods(), std::vector<std::string>(kSolanaMethods.begin(),
                                                      kSolanaMethods.begin() + static_cast<std::ptrdiff_t>(c.asked)))
            << c.name;
        if (outcome) {
            EXPECT_EQ(outcome->review.warnings, c.warnings) << c.name;
        }
    }
}

TEST_F(Prepare, SolanaFeeFallbackAndSaturatingNeed) {
    // A null fee falls back to 5000 lamports. An answer of 12345 is taken as given.
    script({{"getFeeForMessage", NodeAnswer::result(solana_value(nullptr))}});
    const auto fallback = prepare("solana-devnet", 0, kSolRecipient, "1");
    ASSERT_TRUE(fallback) << fallback.error().render();
    EXPECT_EQ(fallback->review.fee, "0.000005");

    script({{"getFeeForMessage", NodeAnswer::result(solana_value(12345))}});
    const auto priced = prepare("solana-devnet", 0, kSolRecipient, "1");
    ASSERT_TRUE(priced) << priced.error().render();
    EXPECT_EQ(priced->review.fee, "0.000012345");

    // The largest amount with a fee on top: the need stops at 2^64 - 1.
    script({{"getFeeForMessage", NodeAnswer::result(solana_value(UINT64_MAX))},
            {"getBalance", NodeAnswer::result(solana_value(UINT64_MAX - 1))}});
    // 10 SOL plus a fee of 2^64 − 1 lamports saturates at 2^64 − 1, one lamport above the balance.
    EXPECT_EQ(outcome_text(prepare("solana-devnet", 0, kSolRecipient, "10")),
              "insufficient SOL: have 18446744073.709551614, need 18446744073.709551615");
    script({{"getFeeForMessage", NodeAnswer::result(solana_value(UINT64_MAX))},
            {"getBalance", NodeAnswer::result(solana_value(UINT64_MAX))}});
    // A balance of 2^64 − 1 covers the saturated need, and the fee line shows the full fee answer.
    const auto saturated = prepare("solana-devnet", 0, kSolRecipient, "10");
    ASSERT_TRUE(saturated) << saturated.error().render();
    EXPECT_EQ(saturated->review.fee, "18446744073.709551615");
}

// The look-ups before a preparation, made by the send command's body.
TEST_F(Prepare, CommonStepsInTheirOrder) {
    // The recipient x is never judged, because each case fails in an earlier look-up.
    Inner inner;
    const auto prepare_send = [&](std::string_view network, uint32_t account) {
        return prepare_send_blocking(inner, network, account, "x", "1", std::nullopt);
    };
    struct Case { std::string network; uint32_t account; std::string error; };
    // Network ids must match exactly: case and blanks are not forgiven. The network is looked up
    // before the account index, as the second case shows.
    const Case cases[] = {
        {"Sepolia", 0, "unknown network 'Sepolia'"},
        {" sepolia", 7, "unknown network ' sepolia'"},
        {"sepolia", 7, "no account with index 7"},
        {"solana-devnet", 2, "no account with index 2"},
    };
    for (const auto &c : cases) {
        const auto outcome = prepare_send(c.network, c.account);
        EXPECT_EQ(outcome ? "review" : outcome.error().render(), c.error);
    }

    // Without a vault, the vault's failure comes first.
    ASSERT_EQ(::unlink((home / "vault.json").c_str()), 0);
    const auto no_vault = prepare_send("no-such-network", 9);
    ASSERT_FALSE(no_vault);
    EXPECT_EQ(no_vault.error().outer(), "no wallet found at " + (home / "vault.json"));
    // No preparation in this test reached the node, since every failure came from a local look-up.
    EXPECT_TRUE(node.requests().empty());
}

TEST_F(Prepare, NativeTokenForms) {
    // Absent, empty or blank: a native transfer.
    for (const std::optional<std::string> &token : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("   "),
                                                    std::optional<std::string>("\xC2\xA0\t")}) {
        const auto prepared = prepare("sepolia", 0, kRecipient, "0.01", token);
        ASSERT_TRUE(prepared) << prepared.error().render();
        EXPECT_EQ(prepared->review.asset, "ETH");
        EXPECT_EQ(prepared->review.asset_address, std::nullopt);
        // A native transfer asks exactly the native questions and none about a token.
        EXPECT_EQ(methods(), kNativeMethods);
    }
}

TEST(SendReviewJson, KeysInDeclaredOrderWithWarnings) {
    // The review is built by hand, so the writer is checked without any preparation.
    SendReview review;
    review.network = "base";
    review.network_name = "Base";
    review.chain_id = 8453;
    review.from = kSender;
    review.to = "0x000000000000000000000000000000000000dEaD";
    review.asset = "USDC";
    review.asset_address = "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913";
    review.amount = "12.5";
    review.fee = "up to 0.000001";
    review.fee_symbol = "ETH";
    review.warnings = {kBurn, "quote \" and \\ back"};
    // Keys follow SendReview's declared order rather than alphabetical order, and chain_id is a
    // number. Warnings keep their order, and a quote or backslash inside a warning is escaped.
    EXPECT_EQ(review_json(review),
              R"({"network":"base","network_name":"Base","chain_id":8453,"from":")" + kSender +
                  R"(","to":"0x000000000000000000000000000000000000dEaD","asset":"USDC","asset_address":"0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913","amount":"12.5","fee":"up to 0.000001","fee_symbol":"ETH","warnings":["Recipient is a BURN address. Funds sent there are lost forever.","quote \" and \\ back"]})");
}

}  // namespace
}  // namespace brisvane

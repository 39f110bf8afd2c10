// The JSON-RPC 2.0 client every conversation with a node goes through, and
// the conversions between a node's hex texts and bytes or integers.
//
// One call is one POST of one request object and one answer back, over a new
// connection that is closed afterwards; nothing is kept between calls but
// the trusted roots, loaded once per process and then only read. Every
// failure comes back as one message (no cause chain beneath it), in most
// cases starting with the method name.
//
//   Result<nlohmann::json> id = rpc_call(network.rpc_url, "eth_chainId", nlohmann::json::array());
//   Result<u128> nonce =
//       rpc_quantity(rpc_call(url, "eth_getTransactionCount", nlohmann::json::array({address, "pending"})));
//
// Nothing here knows a chain: method names and parameters come from callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/amount.hpp"

namespace brisvane {

// POSTs {"id":1,"jsonrpc":"2.0","method":<method>,"params":<params>}
// (compact, keys sorted at every level) to `url` and returns the value of the
// answer's "result", null included. HTTP and HTTPS (certificates checked
// against the system's public roots), at most 5 redirects, gzip decoded,
// 20 seconds for the whole call. Blocks the calling thread; never call it on
// the main thread. Errors, in the order they are checked:
//   "<method>: network error (<detail>)"   transport failure, or the deadline
//                                          before the answer's head
//   "<method>: <node message>"             status 400 or above with a JSON
//                                          body holding "error"
//   "<method>: HTTP <status>"              status 400 or above, other body
//   "Failed to read JSON: <detail>"        body unreadable, not one JSON value,
//                                          larger than 64 MiB, nested more
//                                          than 512 levels deep or holding
//                                          more than 4 million values
//   "<time-out description>"               the deadline while reading the body
//   "<method>: <node message>"             "error" present (null included)
//   "<method>: missing result"             no "result" (a batch answer too)
// The node message is the "error" object's "message" when that is a non-empty
// string, else the compact JSON text of the whole "error" value.
[[nodiscard]] Result<nlohmann::json> rpc_call(std::string_view url, std::string_view method, nlohmann::json params);

// What rpc_detail::rpc_send gives: rpc_call's outcome, and whether a failure
// leaves open that the node took the request all the same.
struct RpcOutcome {
    Result<nlohmann::json> answer;
    // True when the call failed in transport after some of the request had
    // been sent (the deadline passed while waiting or reading, the connection
    // dropped, the answer could not be read): nothing says whether the node
    // acted on it. False on success, on a failure before any byte was sent
    // (a refused connection, name resolution, TLS), and on every answer the
    // node gave (its error, an HTTP status, a missing result).
    bool outcome_unknown = false;
};

// A node's quantity text ("0x1f") as an unsigned 128-bit integer. Every
// leading "0x" is dropped (case-sensitive); nothing left is 0; the rest is
// hex of either case with leading zeros and one leading '+' allowed.
// Errors: "expected hex quantity, got <compact JSON of the value>",
// "invalid digit found in string", "number too large to fit in target type".
[[nodiscard]] Result<u128> hex_quantity(const nlohmann::json &value);

// A node's data text ("0xabcd") as bytes. Every leading "0x" is dropped;
// nothing left is no bytes. Errors: "expected hex data", "Odd number of
// digits" (an odd number of characters, not bytes), "Invalid character 'z'
// at position 2" (the first one that is not a hex digit, at its byte offset
// after the "0x").
[[nodiscard]] Result<std::vector<uint8_t>> hex_data_result(const nlohmann::json &value);

// The outcome of an rpc_call read as a quantity: its error unchanged, or
// hex_quantity of its value.
[[nodiscard]] Result<u128> rpc_quantity(Result<nlohmann::json> outcome);

namespace rpc_detail {

// What every call uses; tests shorten the deadline or trust their own root.
struct CallSettings {
    std::chrono::milliseconds deadline{20'000};  // the whole call
    // Debian's bundle of the public root authorities (package ca-certificates).
    // Read at the first HTTPS call that names it; the process keeps the list.
    std::string root_file = "/etc/ssl/certs/ca-certificates.crt";
};

// rpc_call with other settings.
[[nodiscard]] Result<nlohmann::json> rpc_call(std::string_view url, std::string_view method, nlohmann::json params,
                                              const CallSettings &settings);

// rpc_call for a request that must not be repeated blindly (the broadcast of
// a signed transaction, which passes its settings on): the same call and the
// same messages, with `outcome_unknown` beside them.
[[nodiscard]] RpcOutcome rpc_send(std::string_view url, std::string_view method, nlohmann::json params,
                                  const CallSettings &settings);

}  // namespace rpc_detail

}  // namespace brisvane

// RLP, the serialisation EVM transactions are signed and sent in: a tree of
// byte strings and lists, each written with a length header.
//
//   RlpItem tx = rlp_list({rlp_bytes(to), rlp_u128(value), rlp_list({})});
//   std::vector<uint8_t> out{0x02};
//   rlp_encode(tx, out);   // appends
//
// Integers are byte strings in their minimal big-endian form, so zero is the
// empty string. Encoding cannot fail.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/amount.hpp"

namespace brisvane {

// A byte string, or a list that owns its items.
struct RlpItem {
    bool is_list = false;
    std::vector<uint8_t> bytes;  // a byte string's contents
    std::vector<RlpItem> items;  // a list's items, in order
};

// A byte string holding a copy of the bytes.
[[nodiscard]] RlpItem rlp_bytes(std::span<const uint8_t> bytes);
// A list of the items.
[[nodiscard]] RlpItem rlp_list(std::vector<RlpItem> items);
// The integer as a byte string in minimal big-endian form.
[[nodiscard]] RlpItem rlp_u128(u128 value);

// The big-endian bytes of an integer without their leading zero bytes
// (nothing at all for zero).
[[nodiscard]] std::vector<uint8_t> rlp_uint(std::span<const uint8_t> big_endian);

// Appends the header of a string (base 0x80) or a list (base 0xC0) whose
// payload is `length` bytes long.
void rlp_header(uint64_t length, uint8_t base, std::vector<uint8_t> &out);

// Appends the item's encoding.
void rlp_encode(const RlpItem &item, std::vector<uint8_t> &out);

}  // namespace brisvane

/*
 * Builds a tree of RLP byte strings and lists and writes it out as bytes. rlp_encode walks the
 * tree depth first. It encodes each list's children into their own buffer first, so the list
 * header can carry the payload length. rlp_header and rlp_uint serve both strings and lists.
 */
#include "evm/rlp.hpp"

#include <algorithm>

namespace brisvane {

RlpItem rlp_bytes(std::span<const uint8_t> bytes) {
    RlpItem item;
    item.bytes.assign(bytes.begin(), bytes.end());
    return item;
}

RlpItem rlp_list(std::vector<RlpItem> items) {
    RlpItem item;
    item.is_list = true;
    item.items = std::move(items);
    return item;
}

RlpItem rlp_u128(u128 value) {
    uint8_t big_endian[16];
    // The low byte goes into the last slot before each shift, so 0x0102 ends as 0x01, 0x02 in
    // slots 14 and 15.
    for (int i = 15; i >= 0; --i, value >>= 8) big_endian[i] = static_cast<uint8_t>(value);
    RlpItem item;
    item.bytes = rlp_uint(big_endian);
    return item;
}

std::vector<uint8_t> rlp_uint(std::span<const uint8_t> big_endian) {
    const auto first = std::find_if(big_endian.begin(), big_endian.end(), [](uint8_t b) { return b != 0; });
    return {first, big_endian.end()};
}

void rlp_header(uint64_t length, uint8_t base, std::vector<uint8_t> &out) {
    if (length < 56) {
        out.push_back(static_cast<uint8_t>(base + length));
        return;
    }
    uint8_t big_endian[8];
    for (int i = 7; i >= 0; --i, length >>= 8) big_endian[i] = static_cast<uint8_t>(length);
    const std::vector<uint8_t> digits = rlp_uint(big_endian);
    // A long length is written as its own minimal byte count: a 56-byte string gives digits {0x38}
    // and header 0xB8 0x38.
    out.push_back(static_cast<uint8_t>(base + 55 + digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

void rlp_encode(const RlpItem &item, std::vector<uint8_t> &out) {
    if (item.is_list) {
        std::vector<uint8_t> payload;
        for (const auto &child : item.items) rlp_encode(child, payload);
        rlp_header(payload.size(), 0xC0, out);
        out.insert(out.end(), payload.begin(), payload.end());
        return;
    }
    // A single byte below 0x80 is its own encoding, so rlp_u128(15) is just 0x0f, while zero, the
    // empty string, becomes 0x80.
    if (item.bytes.size() == 1 && item.bytes[0] < 0x80) {
        out.push_back(item.bytes[0]);
        return;
    }
    rlp_header(item.bytes.size(), 0x80, out);
    out.insert(out.end(), item.bytes.begin(), item.bytes.end());
}

}  // namespace brisvane

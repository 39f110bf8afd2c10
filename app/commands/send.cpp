#include "commands/send.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "base/json_write.hpp"
#include "base/random.hpp"
#include "networks/networks.hpp"
#include "page_json.hpp"
#include "vault/vault_file.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

bool review_expired(MonotonicInstant created, MonotonicInstant now) {
    if (now <= created) return false;
    return now - created > review_lifetime;
}

uint64_t new_review_id() {
    std::array<uint8_t, 8> bytes{};
    random_bytes(bytes);
    uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value & ((uint64_t{1} << 53) - 1);
}

Result<PrepareSendResult> prepare_send_blocking(Inner &inner, std::string_view network_id, uint32_t account,
                                                std::string_view to, std::string_view amount,
                                                std::optional<std::string_view> token, MonotonicClock clock) {
    auto vault = load_vault();
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto network = network_by_id(network_id);
    if (!network) return std::unexpected(std::move(network.error()));
    auto meta = account_by_index(vault->accounts, account);
    if (!meta) return std::unexpected(std::move(meta.error()));
    auto prepared = prepare_transfer(*network, **meta, to, amount, token);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    PrepareSendResult result{new_review_id(), prepared->review};
    PendingSend pending{result.id, clock(), std::move(*prepared)};
    {
        auto slot = inner.pending_send.lock();
        *slot = std::move(pending);
    }
    return result;
}

Result<SendResult> confirm_send_blocking(Inner &inner, uint64_t id, MonotonicClock clock) {
    std::optional<PendingSend> pending;
    {
        auto slot = inner.pending_send.lock();
        pending = std::exchange(*slot, std::nullopt);
    }
    if (!pending) return fail("Nothing to confirm");
    if (pending->id != id) return fail("This review is out of date. Prepare the transaction again.");
    if (review_expired(pending->created, clock()))
        return fail("Review expired (fees/nonce may have changed). Prepare it again.");

    Seed seed;
    {
        auto session = inner.session.lock();
        if (!session->has_value()) return fail("Signing is locked. Plug in your USB and unlock.");
        // A full scan and a read of the key file, with the session held so
        // that nobody ends or replaces it meanwhile.
        if (!key_present((*session)->wallet_id)) return fail("Paired USB is not connected.");
        seed = (*session)->seed;
    }
    auto sent = send_prepared(pending->prepared, seed);
    wipe(seed.bytes.data(), seed.bytes.size());
    return sent;
}

Result<std::string> serialize_prepare_send_result(const PrepareSendResult &result) {
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("id", result.id);
    out.key("review");
    write_send_review(out, result.review);
    out.end_object();
    return std::move(out).finish();
}

Result<std::string> serialize_send_result(const SendResult &result) {
    JsonWriter<std::string> out;
    write_send_result(out, result);
    return std::move(out).finish();
}

}  // namespace brisvane

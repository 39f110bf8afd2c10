#include "vault/key_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

// The record stored on the stick. The secret's text is held in a wiped
// buffer from the file's bytes to the decoded key.
struct KeyFile {
    uint32_t version = 0;
    std::string wallet_id;
    SecretString secret;
};

constexpr uint32_t kKeyFileVersion = 1;

[[nodiscard]] Result<SecretString> serialise(std::string_view wallet_id, const StickSecret &secret) {
    const SecretString secret_hex = hex_encode_secret(secret.span());
    JsonWriter<SecretString> out(JsonLayout::pretty);
    out.begin_object();
    out.member("version", kKeyFileVersion);
    out.member("wallet_id", wallet_id);
    out.member("secret", secret_hex.view());
    out.end_object();
    return std::move(out).finish();
}

}  // namespace

template <> struct JsonRecord<KeyFile> {
    static constexpr std::string_view name = "KeyFile";
    static constexpr auto fields = std::make_tuple(json_field("version", &KeyFile::version),
                                                   json_field("wallet_id", &KeyFile::wallet_id),
                                                   json_field("secret", &KeyFile::secret));
};

std::string key_file_path(std::string_view mount, std::string_view wallet_id) {
    return join_path(join_path(mount, ".brisvane"), std::string(wallet_id) + ".json");
}

Result<> write_key_file(const std::string &mount, std::string_view wallet_id, const StickSecret &secret) {
    if (!is_directory(mount)) return fail("USB path " + display_text(mount) + " is not a mounted folder");

    if (auto made = create_dirs(join_path(mount, ".brisvane")); !made)
        return std::unexpected(io_error_context(made.error().io_code(), "cannot write to " + display_text(mount)));

    auto buffer = serialise(wallet_id, secret);
    if (!buffer) return pass(buffer);

    const std::string path = key_file_path(mount, wallet_id);
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0)
        return std::unexpected(io_error_context(std::error_code(errno, std::generic_category()),
                                                "cannot create " + display_text(path)));
    if (auto written = write_all(file.fd, buffer->view()); !written) return written;
    if (auto synced = full_sync(file.fd); !synced) return synced;

    // Read back through the same reader that will look for the key later,
    // while the file is still open.
    const auto read_back = read_key_file(mount, wallet_id);
    if (!read_back || *read_back != secret) return fail("could not verify the key written to the USB");
    return {};
}

std::optional<StickSecret> read_key_file(const std::string &mount, std::string_view wallet_id) {
    const auto bytes = read_secret_file(key_file_path(mount, wallet_id));
    if (!bytes) return std::nullopt;
    const auto record = read_json<KeyFile>({reinterpret_cast<const char *>(bytes->data()), bytes->size()});
    if (!record || record->wallet_id != wallet_id) return std::nullopt;

    // 64 hex digits of either case are exactly 32 bytes. Checked before
    // decoding so that no digit of the secret lands in an error message.
    const std::string_view hex = record->secret.view();
    if (hex.size() != 2 * StickSecret::size() || !std::all_of(hex.begin(), hex.end(), is_hex_digit)) return std::nullopt;
    const auto decoded = hex_decode(hex);
    if (!decoded || decoded->size() != StickSecret::size()) return std::nullopt;
    StickSecret out;
    std::copy(decoded->begin(), decoded->end(), out.bytes.begin());
    return out;
}

}  // namespace brisvane

// A message from the page as the window's bridge takes it: its text, or why
// the text is not read at all.
#pragma once

#include <string_view>

typedef struct _GBytes GBytes;
typedef struct _JSCValue JSCValue;

namespace brisvane {

// Why a message's text is not read.
enum class BridgeRefusal {
    none,      // read: the text is there
    not_text,  // the page sent something other than a string
    too_long,  // longer than any request: refused before a copy is made
};

// The message's text, copied out of the script string in UTF-8 with its
// length (a NUL byte inside is part of the text). It may carry a password or
// a phrase: wiped when released.
class BridgeText {
public:
    explicit BridgeText(BridgeRefusal refusal) noexcept : refusal_(refusal) {}
    explicit BridgeText(GBytes *bytes) noexcept : bytes_(bytes) {}
    BridgeText(BridgeText &&other) noexcept;
    BridgeText &operator=(BridgeText &&other) noexcept;
    BridgeText(const BridgeText &) = delete;
    BridgeText &operator=(const BridgeText &) = delete;
    ~BridgeText();

    [[nodiscard]] BridgeRefusal refusal() const noexcept { return refusal_; }
    // Empty when refused.
    [[nodiscard]] std::string_view text() const noexcept;

private:
    void release() noexcept;

    BridgeRefusal refusal_ = BridgeRefusal::none;
    GBytes *bytes_ = nullptr;
};

// Takes the text of `value`. A string longer than the longest request
// (kMaxRequestBytes) is refused by its length, read from the script string
// without copying it: its UTF-8 bytes are at least as many as its UTF-16
// units, so a string of more units than the bound can be no request.
[[nodiscard]] BridgeText take_bridge_text(JSCValue *value);

}  // namespace brisvane

#include "base/json_read.hpp"

#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace brisvane {
namespace {

// One byte of the text as the lexer sees it. Besides the decoded string, the
// lexer keeps the raw bytes of its current token (perhaps the key file's
// secret) in a vector of these; their allocator below wipes every block it
// releases. It converts them back to text only to repeat them in an error
// message, and there every byte reads '?'.
struct JsonByte {
    char value;
    JsonByte() = default;
    constexpr explicit JsonByte(char c) : value(c) {}
    explicit operator char() const { return '?'; }
    explicit operator unsigned char() const { return '?'; }
    friend bool operator==(JsonByte, JsonByte) = default;
};

}  // namespace
}  // namespace brisvane

// What the lexer asks of its byte type's traits.
template <> struct std::char_traits<brisvane::JsonByte> {
    using char_type = brisvane::JsonByte;
    using int_type = int;
    static constexpr int_type eof() noexcept { return -1; }
    static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<unsigned char>(c.value); }
    static constexpr char_type to_char_type(int_type c) noexcept { return char_type(static_cast<char>(c)); }
};

template <> struct std::allocator<brisvane::JsonByte> {
    using value_type = brisvane::JsonByte;
    allocator() noexcept = default;
    template <class U> allocator(const allocator<U> &) noexcept {}
    value_type *allocate(size_t n) { return static_cast<value_type *>(::operator new(n * sizeof(value_type))); }
    void deallocate(value_type *p, size_t n) noexcept {
        brisvane::wipe(p, n * sizeof(value_type));
        ::operator delete(p, n * sizeof(value_type));
    }
    bool operator==(const allocator &) const noexcept { return true; }
};

namespace brisvane {
namespace {

// Nesting deeper than this is refused as soon as it is read, so that a
// hostile text (an imported vault, a request from the page) never grows a
// tree that a walk or a free could not go through.
constexpr size_t kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// ---- the bounded reading ---------------------------------------------------
//
// Every JSON file the wallet reads, every answer of a node and every request
// from a front end go through read_bounded below: the lexer takes the bytes through a CountingIterator,
// and a BoundedBuilder passes its events on to the reader's own builder.
// Another reader needs only its own builder and its bounds.

// Reads the bytes of the text one at a time and counts how many the lexer has
// taken, so that each callback knows where its token ends and a fault where
// it lies. The lexer reads at most one byte past a number; numbers are
// measured from the text instead. Byte is JsonByte where the lexer's own
// buffers must be wiped, char where they need not be.
template <class Byte = JsonByte> class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Byte;
    using difference_type = std::ptrdiff_t;
    using pointer = const Byte *;
    using reference = Byte;

    CountingIterator() = default;
    CountingIterator(const char *p, size_t *taken) : p_(p), taken_(taken) {}

    reference operator*() const { return Byte(*p_); }
    CountingIterator &operator++() {
        ++p_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator &other) const { return p_ == other.p_; }

private:
    const char *p_ = nullptr;
    size_t *taken_ = nullptr;
};

// The first fault of a reading and the offset of the byte where it lies.
struct ReadFault {
    std::string what;
    size_t offset = 0;
    int parser_id = 0;  // the parser's exception id; 0 for a bound passed
};

// nlohmann's message reads "[json.exception.parse_error.101] parse error
// at line 1, column 2: syntax error while parsing value - invalid literal;
// last read: '...'". Keep the description only: its position counts
// differently, and "last read" would repeat raw (perhaps secret) bytes.
std::string parser_description(std::string_view what) {
    if (auto dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
    if (auto last = what.find("; last read"); last != std::string_view::npos) what = what.substr(0, last);
    return std::string(what);
}

// Passes the parser's events on to the reader's builder, refusing nesting
// deeper than bounds.max_depth and more than bounds.max_values values
// (containers included), and keeps the first fault with its offset.
template <class Json, class Builder> class BoundedBuilder {
public:
    BoundedBuilder(Builder &inner, JsonBounds bounds, const size_t *taken)
        : inner_(inner), bounds_(bounds), taken_(taken) {}

    bool null() { return count() && inner_.null(); }
    bool boolean(bool v) { return count() && inner_.boolean(v); }
    bool number_integer(typename Json::number_integer_t v) { return count() && inner_.number_integer(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return count() && inner_.number_unsigned(v); }
    // A template: the binary formats, compiled in but never used here, pass
    // their number text as a plain std::string, which a builder for another
    // string type gets as its own.
    template <class Text> bool number_float(typename Json::number_float_t v, const Text &text) {
        if constexpr (std::is_same_v<Text, typename Json::string_t>)
            return count() && inner_.number_float(v, text);
        else
            return count() && inner_.number_float(v, typename Json::string_t(std::string_view(text)));
    }
    bool string(typename Json::string_t &v) { return count() && inner_.string(v); }
    bool binary(typename Json::binary_t &v) { return count() && inner_.binary(v); }
    bool key(typename Json::string_t &k) { return inner_.key(k); }
    bool start_object(std::size_t n) { return count() && open() && inner_.start_object(n); }
    bool start_array(std::size_t n) { return count() && open() && inner_.start_array(n); }
    bool end_object() {
        --depth_;
        return inner_.end_object();
    }
    bool end_array() {
        --depth_;
        return inner_.end_array();
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &ex) {
        // The lexer counts the byte it failed on (or the end of the text).
        fault_ = {parser_description(ex.what()), position > 0 ? position - 1 : 0, ex.id};
        return false;
    }

    const std::optional<ReadFault> &fault() const { return fault_; }

private:
    bool count() {
        if (values_ < bounds_.max_values) {
            ++values_;
            return true;
        }
        fault_ = {"too many values", *taken_ - 1};  // the last byte read
        return false;
    }

    bool open() {
        if (depth_ < bounds_.max_depth) {
            ++depth_;
            return true;
        }
        fault_ = {"recursion limit exceeded", *taken_ - 1};  // the bracket just read
        return false;
    }

    Builder &inner_;
    JsonBounds bounds_;
    const size_t *taken_;
    size_t depth_ = 0;
    size_t values_ = 0;
    std::optional<ReadFault> fault_;
};

// Runs the parser over the whole text (one JSON value, white space only
// after it) into the builder; `taken` counts the bytes the lexer takes.
// False when the reading stopped: the builder holds the fault, if it saw one.
template <class Json, class Byte, class Builder>
[[nodiscard]] bool read_bounded(std::string_view text, BoundedBuilder<Json, Builder> &builder, size_t &taken) {
    const CountingIterator<Byte> first(text.data(), &taken), last(text.data() + text.size(), &taken);
    return Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
}

// Reads the text into `root` with the library's own builder behind the
// bounds; false when the reading stopped, with the fault if one was seen.
// Json is nlohmann::json, or SecretJson for text that may carry a secret: its
// strings, the lexer's string buffer among them, are SecretStrings and every
// block it releases is wiped, so each copy the builder makes of a string and
// the earlier value of a repeated key (replaced by the last one) go as wiped.
// A failed reading leaves a partial value in `root`, for the caller to drop.
template <class Json, class Byte>
[[nodiscard]] bool read_value(std::string_view text, JsonBounds bounds, Json &root, std::optional<ReadFault> &fault) {
    nlohmann::detail::json_sax_dom_parser<Json> dom(root, /*allow_exceptions=*/false);
    size_t taken = 0;
    BoundedBuilder<Json, decltype(dom)> builder(dom, bounds, &taken);
    const bool parsed = read_bounded<Json, Byte>(text, builder, taken);
    fault = builder.fault();
    return parsed;
}

// Builds the tree from the parser's events, with each value's position. It
// reads with SecretJson's types: the lexer's own string buffer holds every
// decoded string (the key file's secret among them) and, a SecretString, is
// wiped as it goes, a short string kept inside the string object included.
class TreeBuilder {
public:
    using string_t = SecretJson::string_t;

    TreeBuilder(std::string_view text, const size_t *taken) : text_(text), taken_(taken) {}

    bool null() { return scalar(JsonNode::Kind::null); }
    bool boolean(bool) { return scalar(JsonNode::Kind::boolean); }
    bool number_integer(SecretJson::number_integer_t) { return number(); }
    bool number_unsigned(SecretJson::number_unsigned_t) { return number(); }
    // A template: the binary formats, compiled in but never used here, pass
    // their number text as a plain std::string.
    template <class Text> bool number_float(SecretJson::number_float_t, const Text &) { return number(); }
    bool binary(SecretJson::binary_t &) { return false; }  // never produced from JSON text

    bool string(string_t &value) {
        JsonNode node = token(JsonNode::Kind::string);
        node.text.assign(value.data(), value.size());
        wipe(value.data(), value.capacity() + 1);
        return place(std::move(node));
    }

    bool start_object(std::size_t) { return open(JsonNode::Kind::object); }
    bool start_array(std::size_t) { return open(JsonNode::Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name) {
        JsonNode marker = token(JsonNode::Kind::string);
        open_.back()->keys.push_back({std::string(name.data(), name.size()), marker.end});
        wipe(name.data(), name.capacity() + 1);
        return true;
    }

    std::optional<JsonNode> &root() { return root_; }

    // The first byte after the whole value that is not white space.
    size_t after_root() const {
        size_t next = root_->end + 1;
        while (next < text_.size() && is_json_space(text_[next])) ++next;
        return next;
    }

private:
    size_t first_byte_after(size_t offset) const {
        while (offset < text_.size() && (is_json_space(text_[offset]) || text_[offset] == ',' || text_[offset] == ':'))
            ++offset;
        return offset;
    }

    // A token that the lexer has just read; only ',' ':' and white space
    // stand between the previous token and this one.
    JsonNode token(JsonNode::Kind kind) {
        JsonNode node;
        node.kind = kind;
        node.start = first_byte_after(cursor_);
        if (kind == JsonNode::Kind::number) {
            node.end = node.start;
            while (node.end + 1 < text_.size() && is_number_char(text_[node.end + 1])) ++node.end;
        } else {
            node.end = *taken_ - 1;
        }
        cursor_ = node.end + 1;
        return node;
    }

    bool scalar(JsonNode::Kind kind) { return place(token(kind)); }
    bool number() { return scalar(JsonNode::Kind::number); }

    bool place(JsonNode node) {
        if (open_.empty()) {
            root_ = std::move(node);
            return true;
        }
        open_.back()->items.push_back(std::move(node));
        return true;
    }

    bool open(JsonNode::Kind kind) {
        JsonNode node = token(kind);
        JsonNode *placed;
        if (open_.empty()) {
            pending_root_ = std::move(node);
            placed = &pending_root_;
        } else {
            open_.back()->items.push_back(std::move(node));
            placed = &open_.back()->items.back();
        }
        open_.push_back(placed);
        return true;
    }

    bool close() {
        JsonNode bracket = token(JsonNode::Kind::null);
        JsonNode *node = open_.back();
        node->end = bracket.end;
        open_.pop_back();
        if (open_.empty()) root_ = std::move(pending_root_);
        return true;
    }

    std::string_view text_;
    const size_t *taken_;
    size_t cursor_ = 0;
    JsonNode pending_root_;
    std::vector<JsonNode *> open_;  // the containers now open, outermost first
    std::optional<JsonNode> root_;
};

std::string_view kind_text(JsonNode::Kind kind) {
    switch (kind) {
    case JsonNode::Kind::null: return "null";
    case JsonNode::Kind::boolean: return "boolean";
    case JsonNode::Kind::number: return "number";
    case JsonNode::Kind::string: return "string";
    case JsonNode::Kind::array: return "sequence";
    case JsonNode::Kind::object: return "map";
    }
    return "value";
}

bool is_integer_text(std::string_view raw) {
    return raw.find_first_of(".eE") == std::string_view::npos;
}

// The lexer takes a NUL byte outside a string for the end of the input (it
// is made for C strings), and so would accept whatever follows one. This
// finds the first such byte, so that it is reported as the fault it is. A NUL
// inside a string is left to the lexer, which refuses it as a control
// character.
std::optional<size_t> first_nul_outside_string(std::string_view text) {
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped byte cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '\0') {
            return i;
        }
    }
    return std::nullopt;
}

// Passes a request's events on to the library's tree builder and keeps the
// exact text of its top-level "id" when that is an integer too wide for 64
// bits: the tree holds such a number only as the nearest double. Of an "id"
// given twice the last one counts, here as in the tree.
//
// Of any key given twice in one object the earlier value is released here,
// by release_tree, before the builder puts the later one in its place: the
// library's own release of a container allocates, and would fail inside the
// builder's assignment, which cannot report it, when memory has run short.
// So this follows the containers the builder opens, as it places them.
class RequestBuilder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<SecretJson>;
    using string_t = SecretJson::string_t;

    RequestBuilder(Dom &dom, SecretJson &root, SecretString &wide_id) : dom_(dom), root_(root), wide_id_(wide_id) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(SecretJson::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(SecretJson::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(SecretJson::number_float_t v, const string_t &text) {
        // Past 64 bits an integer reaches here, with its text as written.
        if (value() && depth_ == 1 && at_id_ && is_integer_text(text.view())) wide_id_ = text;
        return dom_.number_float(v, text);
    }
    bool string(string_t &v) { return value() && dom_.string(v); }
    bool binary(SecretJson::binary_t &v) { return value() && dom_.binary(v); }
    bool key(string_t &name) {
        if (depth_ == 1) at_id_ = name.view() == "id";
        auto &members = open_.back()->get_ref<SecretJson::object_t &>();
        if (auto earlier = members.find(name); earlier != members.end()) release_tree(earlier->second);
        if (!dom_.key(name)) return false;
        member_ = &members.find(name)->second;
        return true;
    }
    bool start_object(std::size_t n) {
        ++depth_;
        return value(depth_ - 1) && dom_.start_object(n) && opened();
    }
    bool start_array(std::size_t n) {
        ++depth_;
        return value(depth_ - 1) && dom_.start_array(n) && opened();
    }
    bool end_object() {
        --depth_;
        open_.pop_back();
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        open_.pop_back();
        return dom_.end_array();
    }

private:
    // A value begins at `depth`: one for the "id" replaces an earlier one.
    bool value() { return value(depth_); }
    bool value(size_t depth) {
        if (depth == 1 && at_id_) wide_id_.clear();
        return true;
    }

    // Follows the container the builder has just placed: the root, the last
    // element of the open array, or the member of the key just read.
    bool opened() {
        SecretJson *placed = &root_;
        if (!open_.empty()) placed = open_.back()->is_array() ? &open_.back()->back() : member_;
        open_.push_back(placed);
        return true;
    }

    Dom &dom_;
    SecretJson &root_;
    SecretString &wide_id_;
    size_t depth_ = 0;    // containers open
    bool at_id_ = false;  // the top-level member now read is "id"
    // The containers now open, outermost first; they stay where they are
    // while open, as only the innermost grows.
    std::vector<SecretJson *> open_;
    SecretJson *member_ = nullptr;  // the value of the key read last
};

}  // namespace

Result<JsonNode> parse_json_tree(std::string_view text) {
    const json_detail::Source src(text);
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(src.fault("byte order mark before the value", 0));

    size_t taken = 0;
    TreeBuilder tree(text, &taken);
    BoundedBuilder<SecretJson, TreeBuilder> builder(tree, {kMaxDepth}, &taken);
    const bool parsed = read_bounded<SecretJson, JsonByte>(text, builder, taken);
    std::optional<ReadFault> fault = builder.fault();
    // Only text after the whole value can fault once the value is read.
    if (fault && tree.root()) fault = ReadFault{"trailing characters", tree.after_root()};
    // The lexer never reads past a NUL outside a string: a fault it found
    // before that byte stands, anything else is the NUL's fault.
    if (const auto nul = first_nul_outside_string(text); nul && (!fault || fault->offset >= *nul)) {
        const bool after_value = parsed && tree.root() && !fault;
        return std::unexpected(src.fault(after_value ? "trailing characters" : "unexpected NUL byte", *nul));
    }
    if (fault) return std::unexpected(src.fault(fault->what, fault->offset));
    if (!parsed || !tree.root()) return std::unexpected(src.fault("EOF while parsing a value", text.size()));
    return std::move(*tree.root());
}

std::optional<RequestJson> parse_request_json(std::string_view text) {
    // The lexer would end the text at a NUL outside a string and accept what
    // came before; inside a string it refuses one. No JSON text holds a raw
    // NUL anywhere.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    RequestJson request;
    RequestBuilder::Dom dom(*request.value, /*allow_exceptions=*/false);
    RequestBuilder members(dom, *request.value, request.wide_id);
    size_t taken = 0;
    BoundedBuilder<SecretJson, RequestBuilder> builder(members, {kMaxDepth}, &taken);
    // What was built of a text that could not be read goes with `request`,
    // by release_tree, when memory has run out too.
    if (!read_bounded<SecretJson, JsonByte>(text, builder, taken)) return std::nullopt;
    return request;
}

namespace json_detail {

Error Source::fault(std::string_view what, size_t offset) const {
    // Line and column of the byte at `offset`; past the end, the position
    // just after the last byte (column 0 on an empty line).
    const size_t at = offset < text_.size() ? offset : text_.size();
    const std::string_view before = text_.substr(0, at);
    size_t line = 1;
    for (char c : before) line += c == '\n';
    const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const size_t column = at - line_start + (offset < text_.size() ? 1 : 0);
    return Error(std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

Error invalid_type(const Source &src, const JsonNode &node, std::string_view expected) {
    std::string found;
    switch (node.kind) {
    case JsonNode::Kind::boolean: found = "boolean `" + std::string(src.raw(node)) + "`"; break;
    case JsonNode::Kind::number:
        found = (is_integer_text(src.raw(node)) ? "integer `" : "floating point `") + std::string(src.raw(node)) + "`";
        break;
    default: found = kind_text(node.kind); break;  // a string's content is never repeated
    }
    // A container is reported where it opens, a scalar where it ends.
    const bool container = node.kind == JsonNode::Kind::array || node.kind == JsonNode::Kind::object;
    return src.fault("invalid type: " + found + ", expected " + std::string(expected), container ? node.start : node.end);
}

Result<uint64_t> read_unsigned(const Source &src, const JsonNode &node, uint64_t max, std::string_view type) {
    const std::string_view raw = node.kind == JsonNode::Kind::number ? src.raw(node) : std::string_view();
    if (node.kind != JsonNode::Kind::number || !is_integer_text(raw)) return std::unexpected(invalid_type(src, node, type));
    const auto out_of_range = [&] {
        return std::unexpected(src.fault("invalid value: integer `" + std::string(raw) + "`, expected " + std::string(type), node.end));
    };
    if (raw.front() == '-') return out_of_range();
    uint64_t value = 0;
    for (char c : raw) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (max - digit) / 10) return out_of_range();
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace json_detail

Result<nlohmann::json> parse_json_value(std::string_view text, JsonBounds bounds) {
    // out_of_range.406, a number beyond a double, whose message repeats the
    // whole number.
    constexpr int kNumberOverflow = 406;
    nlohmann::json root;
    std::optional<ReadFault> fault;
    bool parsed = false;
    try {
        parsed = read_value<nlohmann::json, char>(text, bounds, root, fault);
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    if (parsed) return root;
    if (!fault) return fail("EOF while parsing a value");
    const std::string what = fault->parser_id == kNumberOverflow ? "number out of range" : fault->what;
    return std::unexpected(json_detail::Source(text).fault(what, fault->offset));
}

}  // namespace brisvane

#include "app/json/request_door.hpp"

#include <string>

namespace vorlane {
namespace {

// Follows the parser's events, keeping nothing but the outer object's "id" when it is a
// plain value; stops the parse as soon as that is settled. The event parser keeps its own
// stack of levels on the heap, so it is safe on any depth.
class IdReader {
public:
    std::optional<Json> id;

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
    bool string(Json::string_t& v) { return value(Json(v)); }
    bool binary(Json::binary_t&) { return value(Json()); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return depth_ > 0 && open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        id_is_next_ = depth_ == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    bool value(Json v) {
        if (id_is_next_) {
            id = std::move(v);
            return false;
        }
        return depth_ > 0;
    }
    bool open() {
        if (id_is_next_) return false;  // an id made of arrays or objects is not read
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return depth_ > 0;
    }

    std::size_t depth_ = 0;
    bool id_is_next_ = false;
};

}  // namespace

std::optional<std::string_view> refuse_request_text(std::string_view text) {
    if (text.size() > kMaxRequestBytes) return kInputTooLarge;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > kMaxRequestDepth) return kInputNestedTooDeeply;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return std::nullopt;
}

std::optional<Json> read_request_id(std::string_view text) {
    IdReader reader;
    Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, false);
    return std::move(reader.id);
}

}  // namespace vorlane

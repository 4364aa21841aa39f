// The object store's presigned addresses: "/storage/takes/{project}/{file}" for take audio and
// "/storage/photos/{user}/{name}" for profile photos. The address's signature is the only
// credential; uploads are checked from their header before a byte of the body is read.
#include "server/api/services.hpp"

#include "base/log.hpp"
#include "server/db/sqlite.hpp"

#include <charconv>
#include <strings.h>

namespace vorlane::server {
namespace {

// What may be stored under a key, and how it is recognised.
struct ObjectKind {
    std::string signed_type;  // the content type an upload address is signed for
    // Largest accepted Content-Length, in bytes.
    uint64_t limit = 0;
};

// Takes are accepted only as .opus or .flac files, and photos under any name. Any other key has no
// kind, and check_upload answers it with 404.
std::optional<ObjectKind> kind_of(const ServerConfig& config, std::string_view key) {
    if (key.starts_with("takes/")) {
        if (key.ends_with(".opus")) return ObjectKind{"audio/ogg", config.max_take_bytes};
        if (key.ends_with(".flac")) return ObjectKind{"audio/flac", config.max_take_bytes};
        return std::nullopt;
    }
    if (key.starts_with("photos/")) return ObjectKind{"image/*", max_photo_bytes};
    return std::nullopt;
}

// The media type of a Content-Type header, lower case, without parameters.
std::string media_type(const std::string* header) {
    if (!header) return {};
    // Without a ';' find returns npos and substr keeps the whole header, so "Audio/OGG ;
    // codecs=opus" becomes "audio/ogg". Only trailing spaces are trimmed, not leading ones.
    std::string type = header->substr(0, header->find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

bool type_allowed(std::string_view signed_type, std::string_view sent) {
    // A photo address accepts any of the three image types; every other kind must match exactly.
    if (signed_type == "image/*") return sent == "image/jpeg" || sent == "image/png" || sent == "image/webp";
    return sent == signed_type;
}

// The content type the first bytes show; empty when they match none we store.
std::string sniffed_type(std::string_view head) {
    // Each test is a format's leading signature. store_upload compares the result with the
    // declared type, and serve_download sends it as the Content-Type.
    if (head.starts_with("OggS")) return "audio/ogg";
    if (head.starts_with("fLaC")) return "audio/flac";
    if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    // WebP needs 12 bytes: "RIFF", four size bytes, then "WEBP" at offset 8.
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

std::string key_of(std::string_view folder, const Request& request) {
    // params[0] and params[1] are the two {} segments of the route pattern, so PUT
    // /storage/takes/p/t.opus gives the key "takes/p/t.opus".
    return fmt::format("{}/{}/{}", folder, request.params[0], request.params[1]);
}

std::optional<Response> check_signature(Services& services, const Request& request, std::string_view key,
                                        std::string_view content_type) {
    const std::string* expires = request.query_value("exp");
    const std::string* signature = request.query_value("sig");
    const std::string* signed_type = request.query_value("ct");
    // The signed content type travels in "ct" and must equal what this route expects. Downloads
    // pass an empty type, so their address must carry an empty "ct".
    if (!expires || !signature || !signed_type || *signed_type != content_type) {
        return text(403, "Invalid signature");
    }
    // A HEAD request is verified as GET, so one download address serves both. The time is passed
    // in seconds, the unit of "exp".
    switch (services.signer.verify(request.method == "HEAD" ? "GET" : request.method, key, content_type, *expires,
                                   *signature, db::now_ms() / 1000)) {
        case UrlSigner::Verdict::ok: return std::nullopt;
        case UrlSigner::Verdict::expired: return text(403, "Request has expired");
        case UrlSigner::Verdict::bad_signature: break;
    }
    // A bad signature falls through to the same answer as missing query values.
    return text(403, "Invalid signature");
}

// Runs as the router's precheck before any body byte is read, in this order: key kind and validity
// (404), signature (403), content type (400), length (411, 413), then free disk (507). On success
// it writes the declared length into limit.
std::optional<Response> check_upload(Services& services, std::string_view folder, Request& request, uint64_t& limit) {
    std::string key = key_of(folder, request);
    auto kind = kind_of(services.config, key);
    if (!kind || !is_valid_object_key(key)) return text(404, "Not found");
    if (auto refused = check_signature(services, request, key, kind->signed_type)) return refused;
    std::string sent = media_type(request.header("content-type"));
    if (!type_allowed(kind->signed_type, sent)) {
        return text(400, fmt::format("Content-Type must be {}", kind->signed_type == "image/*"
                                                                   ? "image/jpeg, image/png or image/webp"
                                                                   : kind->signed_type));
    }
    const std::string* length_header = request.header("content-length");
    uint64_t length = 0;
    if (!length_header ||
        std::from_chars(length_header->data(), length_header->data() + length_header->size(), length).ec != std::errc()) {
        // A missing or unparsable Content-Length is refused with 411.
        return text(411, "Content-Length required");
    }
    if (length > kind->limit) return text(413, fmt::format("Object too large: at most {} bytes", kind->limit));
    auto available = services.disk->available_bytes();
    // available < length is tested first so the subtraction cannot wrap. For example, 10 GB free,
    // a 1 GB upload and a min_free_bytes of 9.5 GB leave 9 GB, which is under the floor, so the
    // answer is 507.
    if (!available || *available < length || *available - length < services.config.min_free_bytes) {
        vorlane::log("[storage] upload of {} bytes refused: the disk is nearly full", length);
        return text(507, "Server storage is full");
    }
    // The declared length becomes this request's body limit.
    limit = length;
    return std::nullopt;
}

Response store_upload(Services& services, std::string_view folder, Request& request) {
    std::string key = key_of(folder, request);
    std::string sent = media_type(request.header("content-type"));
    // Reads at most 12 bytes of the body file. A file that cannot be opened or is empty gives an
    // empty head, which sniffs as no type and is refused.
    std::string head(12, '\0');
    {
        std::FILE* file = std::fopen(request.body_file.c_str(), "rb");
        size_t got = file ? std::fread(head.data(), 1, head.size(), file) : 0;
        if (file) std::fclose(file);
        head.resize(got);
    }
    // The content must match the declared type, not only the header: a PNG body sent as image/jpeg
    // is refused with 400.
    if (sniffed_type(head) != sent) return text(400, fmt::format("The uploaded file is not {}", sent));
    if (auto stored = services.disk->put(key, request.body_file); !stored) {
        vorlane::log("[storage] cannot store {}: {}", key, stored.error());
        return text(500, "The object could not be stored");
    }
    if (folder == "photos") {
        // For a photo, params[0] is the user whose profile now points at this key. The previous
        // object is removed unless it has the same key, which the put has just overwritten.
        auto previous = services.repos.profiles->set_photo(request.params[0], key);
        if (previous && *previous != key) services.objects.remove(*previous);
    }
    return text(200, "");
}

// A single "bytes=" range of an object of `size` bytes: {offset, length}; nothing for a
// header we do not serve as a range (several ranges, another unit); length 0 when it cannot
// be satisfied.
std::optional<std::pair<uint64_t, uint64_t>> parse_range(std::string_view header, uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    // Anything refused here returns nothing, and serve_download then sends the whole object with
    // 200.
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos) return std::nullopt;
    header.remove_prefix(unit.size());
    auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text, uint64_t& out) {
        return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), out).ptr == text.data() + text.size();
    };
    uint64_t first = 0;
    uint64_t last = 0;
    auto first_text = header.substr(0, dash);
    auto last_text = header.substr(dash + 1);
    // With size 1000, "bytes=-200" gives {800, 200} and "bytes=-5000" is clamped to {0, 1000}.
    // "bytes=-0" or an empty object gives the unsatisfiable {0, 0}.
    if (first_text.empty()) {  // the last N bytes
        if (!number(last_text, last)) return std::nullopt;
        if (last == 0 || size == 0) return std::pair<uint64_t, uint64_t>{0, 0};
        uint64_t length = std::min(last, size);
        return std::pair{size - length, length};
    }
    if (!number(first_text, first)) return std::nullopt;
    if (last_text.empty()) {
        // An open end runs to the last byte. For an empty object last stays 0, and the first >=
        // size test below rejects it.
        last = size == 0 ? 0 : size - 1;
    } else if (!number(last_text, last) || last < first) {
        return std::nullopt;
    }
    // With size 1000, "bytes=1000-" gives {0, 0}, and "bytes=900-2000" clamps last to 999 and
    // gives {900, 100}.
    if (first >= size) return std::pair<uint64_t, uint64_t>{0, 0};
    last = std::min(last, size - 1);
    return std::pair{first, last - first + 1};
}

// The response names a file slice instead of holding bytes. No content type is stored, so it is
// sniffed from the first 12 bytes, with application/octet-stream when none matches.
Response serve_download(Services& services, std::string_view folder, Request& request) {
    std::string key = key_of(folder, request);
    if (!is_valid_object_key(key)) return text(404, "Not found");
    // The signature is checked before the lookup, so an unsigned request gets 403 whether or not
    // the key exists.
    if (auto refused = check_signature(services, request, key, "")) return *refused;
    auto object = services.disk->find(key);
    if (!object) return text(404, "Not found");
    std::string type = sniffed_type(services.disk->first_bytes(key, 12).value_or(""));
    Response response{.status = 200, .headers = {}, .body = {}, .file = FileSlice{object->path, 0, object->size}};
    response.header("Content-Type", type.empty() ? "application/octet-stream" : type);
    response.header("Accept-Ranges", "bytes");
    response.header("Cache-Control", "private, max-age=300");
    if (const std::string* range_header = request.header("range")) {
        if (auto range = parse_range(*range_header, object->size)) {
            if (range->second == 0) {
                Response refused = text(416, "Range not satisfiable");
                refused.header("Content-Range", fmt::format("bytes */{}", object->size));
                return refused;
            }
            response.status = 206;
            response.file->offset = range->first;
            response.file->length = range->second;
            // Content-Range is inclusive: offset 900 and length 100 of a 1000-byte object read
            // "bytes 900-999/1000".
            response.header("Content-Range", fmt::format("bytes {}-{}/{}", range->first,
                                                         range->first + range->second - 1, object->size));
        }
    }
    return response;
}

}  // namespace

void add_storage_routes(Router& router, Services& services) {
    for (std::string folder : {"takes", "photos"}) {
        // fmt turns the doubled braces into the router's {} placeholders: for "takes" the pattern
        // is "/storage/takes/{}/{}".
        std::string pattern = fmt::format("/storage/{}/{{}}/{{}}", folder);
        // Uploads are written to a file with no fixed body_limit; the precheck sets the limit per
        // request from Content-Length. folder is captured by value because the loop variable ends
        // with each pass.
        router.add({.method = "PUT", .pattern = pattern,
                    .handler = [&services, folder](Request& request) { return store_upload(services, folder, request); },
                    .body_limit = 0,
                    .body_to_file = true,
                    .secret_path = false,
                    .precheck = [&services, folder](Request& request, uint64_t& limit) {
                        return check_upload(services, folder, request, limit);
                    }});
        router.add({.method = "GET", .pattern = pattern, .handler = [&services, folder](Request& request) {
                        return serve_download(services, folder, request);
                    }});
    }
}

}  // namespace vorlane::server

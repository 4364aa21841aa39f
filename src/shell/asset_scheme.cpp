/*
 * Serves the interface's files from a table packed into the executable, through WebKit's custom
 * URI scheme. Each request's URI is parsed, and only the host `app` is answered from the pack.
 * answer_asset maps the path to a packed file, to the index page for client-side routes, or to a
 * 404. A found file is Brotli-decompressed on every request and handed to WebKit as an in-memory
 * stream.
 */
#include "shell/asset_scheme.hpp"

#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "base/log.hpp"
#include "shell/assets/asset_table.hpp"

namespace vorlane::shell {
namespace {

// A binary search, so the table from packed_assets() must be sorted by path under the same `<`;
// the equality check rejects the next path when there is no exact match.
const PackedAsset* find_asset(std::string_view path) {
    auto assets = packed_assets();
    auto found = std::lower_bound(assets.begin(), assets.end(), path,
                                  [](const PackedAsset& asset, std::string_view p) { return asset.path < p; });
    return found != assets.end() && found->path == path ? &*found : nullptr;
}

// The output buffer is sized from the recorded uncompressed size, and a result of any other length
// also counts as a failure, which yields an empty body.
std::string decompress(const PackedAsset& asset) {
    std::string body(asset.size, '\0');
    size_t size = body.size();
    if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                reinterpret_cast<uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size) {
        // The pack is part of the executable: a damaged one is a broken build, not bad input.
        log("[shell] packed file {} does not decompress", asset.path);
        return {};
    }
    return body;
}

// /assets/app.js and /logo.svg name files and /projects/x does not; only the last segment's dot
// counts, so /v1.2/list is a route.
bool names_a_file(std::string_view path) {
    if (path.starts_with("/assets/") || path.starts_with("/fonts/")) return true;
    auto last = path.substr(path.rfind('/') + 1);
    return last.find('.') != std::string_view::npos;
}

void finish(WebKitURISchemeRequest* request, const AssetAnswer& answer) {
    // g_bytes_new copies the body, so `answer` may go out of scope once this returns.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// An unparsable URI, or any host other than `app`, gets a 404 without touching the pack.
void serve(WebKitURISchemeRequest* request, gpointer) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    AssetAnswer answer;
    if (host == nullptr || std::string_view(host) != "app") {
        answer = {404, "text/plain; charset=utf-8", "Not found"};
    } else {
        answer = answer_asset(g_uri_get_path(uri));
    }
    if (uri != nullptr) g_uri_unref(uri);
    finish(request, answer);
}

}  // namespace

AssetAnswer answer_asset(std::string_view path) {
    // An empty path or "/" is served as the index page.
    if (path.empty() || path == "/") path = "/index.html";
    const PackedAsset* asset = find_asset(path);
    // /projects/x/session is not packed and names no file, so it gets the index page;
    // /assets/missing.js stays null and gets a 404.
    if (asset == nullptr && !names_a_file(path)) asset = find_asset("/index.html");
    if (asset == nullptr) return {404, "text/plain; charset=utf-8", "Not found"};
    return {200, std::string(asset->mime_type), decompress(*asset)};
}

void register_asset_scheme(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vorlane::shell

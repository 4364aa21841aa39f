/*
 * Reads a ListObjectsV2 reply by searching for literal open and close tags, collecting each
 * Contents block's Key and, on a cut-short page, the continuation token. The five predefined XML
 * entities in that text are decoded.
 */
#include "server/storage/s3_listing.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

namespace vorlane::server {
namespace {

// The text of the element `name` found at or after `from`; `from` moves past it.
std::optional<std::string_view> element(std::string_view xml, std::string_view name, size_t& from) {
    // Only an exact "<name>" matches, so a tag that carries attributes is not found.
    std::string open = fmt::format("<{}>", name);
    std::string close = fmt::format("</{}>", name);
    auto start = xml.find(open, from);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    auto end = xml.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    // Moving past the closing tag lets the caller step through repeated elements in order.
    from = end + close.size();
    return xml.substr(start, end - start);
}

std::string unescaped(std::string_view text) {
    // Only these five entities are decoded, and any other "&" sequence is copied as is; for
    // example, "a&amp;b" becomes "a&b".
    static constexpr std::array<std::pair<std::string_view, char>, 5> entities{
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    std::string out;
    while (!text.empty()) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.starts_with(entity)) {
                out += c;
                text.remove_prefix(entity.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace

std::expected<ListingPage, std::string> parse_listing(std::string_view xml) {
    if (xml.find("<ListBucketResult") == std::string_view::npos) {
        return std::unexpected("the answer is not a bucket listing");
    }
    ListingPage page;
    size_t at = 0;
    // Each Contents block is searched on its own for its Key, so a Key found elsewhere is never
    // taken.
    while (auto contents = element(xml, "Contents", at)) {
        size_t inner = 0;
        auto key = element(*contents, "Key", inner);
        if (!key) return std::unexpected("a listed object has no key");
        page.keys.push_back(unescaped(*key));
    }
    size_t flag_at = 0;
    // Anything but exactly "true", including a missing flag, ends the listing with an empty
    // next_token.
    if (element(xml, "IsTruncated", flag_at) == "true") {
        size_t token_at = 0;
        auto token = element(xml, "NextContinuationToken", token_at);
        // A truncated page without a token is an error, because an empty token would look like the
        // last page and the remaining keys would be skipped unseen.
        if (!token || token->empty()) return std::unexpected("a cut-short listing has no continuation token");
        page.next_token = unescaped(*token);
    }
    return page;
}

}  // namespace vorlane::server

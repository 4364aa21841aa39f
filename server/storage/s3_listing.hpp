// One page of a bucket listing (ListObjectsV2), read from the XML the store answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server {

struct ListingPage {
    std::vector<std::string> keys;
    std::string next_token;  // empty on the last page
};

// The error says what the answer lacked.
std::expected<ListingPage, std::string> parse_listing(std::string_view xml);

}  // namespace vorlane::server

#include "app/sync/take_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "app/sync/server_api.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

namespace vorlane {

std::expected<std::string, std::string> save_file_from_url(Desktop& desktop, const std::string& api_url,
                                                           const std::string& take_id, const std::string& format,
                                                           const std::string& auth_token,
                                                           const std::string& default_name) {
    auto chosen = desktop.save_file(default_name);
    if (!chosen) return std::unexpected("cancelled");
    ServerApi api(api_url, auth_token);
    auto url = api.fetch_download_url(take_id, format);
    if (!url) return std::unexpected(url.error());

    std::filesystem::path target = *chosen;
    std::filesystem::path partial = target.string() + ".part-" + Uuid::new_v4().to_string().substr(0, 8);
    {
        UniqueFd created(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!created.valid()) return std::unexpected(fmt::format("create file: {}", os_error_text(errno)));
    }
    auto remove_partial = [&] {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    };
    net::Request request{.method = "GET", .url = *url, .bearer_token = {}, .content_type = {}, .body = {}, .body_file = {}};
    auto response = api.http().download(request, partial);
    if (!response) {
        remove_partial();
        constexpr std::string_view file_error = "cannot write the download: ";
        if (response.error().starts_with(file_error)) {
            return std::unexpected(fmt::format("write chunk: {}", response.error().substr(file_error.size())));
        }
        return std::unexpected(fmt::format("download file: {}", response.error()));
    }
    if (!response->ok()) {
        remove_partial();
        return std::unexpected(fmt::format("S3 returned {}", net::status_text(response->status)));
    }
    std::error_code ec;
    if (std::filesystem::file_size(partial, ec) == 0 || ec) {
        remove_partial();
        return std::unexpected("downloaded file is empty");
    }
    {
        UniqueFd written(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
        if (!written.valid() || ::fsync(written.get()) != 0) {
            int error = errno;
            remove_partial();
            return std::unexpected(fmt::format("flush: {}", os_error_text(error)));
        }
    }
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        remove_partial();
        return std::unexpected(fmt::format("flush: {}", ec.message()));
    }
    return target.string();
}

}  // namespace vorlane

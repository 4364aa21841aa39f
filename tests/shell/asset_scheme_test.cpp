// The interface as the window serves it: every packed file comes back byte for byte with its
// type, and client-side routes get the page shell while missing files get 404.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/asset_scheme.hpp"
#include "shell/assets/asset_table.hpp"

namespace vorlane::shell {
namespace {

std::string read_built(std::string_view path) {
    // relative_path drops the leading '/', since joining an absolute path would replace the build
    // directory.
    std::ifstream in(std::filesystem::path(VORLANE_UI_DIST) / std::filesystem::path(path).relative_path(),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetScheme, EveryBuiltFileIsPackedAndServedUnchanged) {
    size_t scripts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VORLANE_UI_DIST)) {
        if (!entry.is_regular_file()) continue;
        // Paths are built with a leading '/' and '/' separators, the form answer_asset takes.
        const std::string path = fmt::format("/{}", entry.path().lexically_relative(VORLANE_UI_DIST).generic_string());
        SCOPED_TRACE(path);
        AssetAnswer answer = answer_asset(path);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, read_built(path));
        if (path.ends_with(".js")) {
            ++scripts;
            // Module scripts load only with a JavaScript type.
            EXPECT_EQ(answer.mime_type, "text/javascript; charset=utf-8");
        }
        if (path.ends_with(".css")) {
            EXPECT_EQ(answer.mime_type, "text/css; charset=utf-8");
        }
        if (path.ends_with(".html")) {
            EXPECT_EQ(answer.mime_type, "text/html; charset=utf-8");
        }
    }
    EXPECT_GT(scripts, 0u);
    // The packed count must equal the number of regular files on disk, so no file is missing from
    // the table and none is extra.
    EXPECT_EQ(packed_assets().size(),
              static_cast<size_t>(std::count_if(std::filesystem::recursive_directory_iterator(VORLANE_UI_DIST), {},
                                                [](const auto& e) { return e.is_regular_file(); })));
}

TEST(AssetScheme, RoutesGetThePageShellAndMissingFilesDoNot) {
    const std::string shell = read_built("/index.html");
    // The comparisons below rely on the shell being a real page with its root element.
    ASSERT_NE(shell.find("id=\"root\""), std::string::npos);
    struct Case {
        const char* path;
        int status;
        bool page_shell;
    };
    // By these cases, unpacked paths under /assets/ or /fonts/, or whose last part has an
    // extension, get 404. Any other path, "" and "/../../etc/passwd" included, gets the shell.
    const Case cases[] = {
        {"/", 200, true},
        {"", 200, true},
        {"/projects", 200, true},
        {"/projects/4f1c/session", 200, true},
        {"/invites/abc-def", 200, true},
        {"/assets/missing.js", 404, false},
        {"/assets/", 404, false},
        {"/fonts/missing.woff2", 404, false},
        {"/missing.png", 404, false},
        {"/../../etc/passwd", 200, true},  // only packed files exist: never one from disk
        {"/../../etc/hosts.conf", 404, false},
    };
    for (const auto& c : cases) {
        AssetAnswer answer = answer_asset(c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        // Each shell case must give index.html byte for byte, and no 404 may carry it.
        EXPECT_EQ(answer.body == shell, c.page_shell) << c.path;
    }
}

}  // namespace
}  // namespace vorlane::shell

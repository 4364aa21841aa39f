/*
 * Sends HTTP requests through one libcurl easy handle per HttpClient, either into memory (send) or
 * into a file that can be resumed (download). Impl::prepare resets the handle and sets every
 * option for one request, pointing libcurl's callbacks at a Transfer made for that call.
 * Impl::perform runs the request and turns the flags the callbacks left in the Transfer into one
 * error text. Calls on one HttpClient must not overlap, since they share the handle and its error
 * buffer.
 */
#include "net/http_client.hpp"

#include "base/os_error.hpp"
#include "base/percent_encoding.hpp"
#include "base/unique_fd.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

namespace vorlane::net {
namespace {

// Error bodies are quoted up to this many bytes; on_body keeps 4 more so quote_body can tell
// whether the text goes on and back off to a character start.
constexpr size_t kQuotedBodyBytes = 4096;
// Counts every attempt, the first included.
constexpr int kResumeAttempts = 5;
// Buffer size for both directions: 512 KiB.
constexpr long kTransferBlock = 512 * 1024;

struct Phrase {
    long status;
    const char* text;
};
// Used only by status_text; codes not listed are printed as bare numbers.
constexpr Phrase kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
    {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"},
    {508, "Loop Detected"}, {511, "Network Authentication Required"},
};

// libcurl's global set-up is not thread-safe; done once, before the first handle.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer writes to and reads from; the callbacks' user data.
struct Transfer {
    // on_body needs the handle to read the status code of the answer.
    CURL* curl = nullptr;
    // Memory: the whole body, up to `cap`.
    std::string* body = nullptr;
    // The cap applies only in memory mode, which is when `fd` is negative.
    uint64_t cap = 0;
    bool too_large = false;
    // File: a 2xx body goes to `fd`, continuing after `base` bytes when the answer is 206.
    int fd = -1;
    // Bytes the file held before this attempt; reset to 0 when the server resends the whole
    // object.
    uint64_t base = 0;
    bool decided = false;  // whether the first body bytes settled where they go
    // Set for a non-2xx answer, whose body goes to `body` in part and never into the file.
    bool to_error = false;
    // Bytes appended in this attempt; download retries a broken transfer only when this is above
    // zero.
    uint64_t written = 0;
    // The errno of a failed write or truncation; nonzero stops any retry.
    int file_error = 0;
    std::string content_range{};  // of the last answer (redirects answer too)
    // Set when a 206 answer starts somewhere other than `base`.
    bool wrong_range = false;
    // Upload source.
    int source = -1;
    // The errno of a failed read of the upload file.
    int source_error = 0;
    // Progress.
    const ProgressFn* progress = nullptr;
    // Progress then reports upload counts instead of download counts.
    bool uploading = false;
};

// Returning fewer bytes than given makes libcurl abort the transfer; perform then reports the flag
// set here instead of libcurl's generic text.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.fd < 0) {
        // The body never exceeds `cap`: with a cap of 1 MiB and 1,000,000 bytes held, a
        // 100,000-byte chunk would reach 1,100,000, so the transfer stops.
        if (t.body->size() + bytes > t.cap) {
            t.too_large = true;
            return 0;
        }
        t.body->append(data, bytes);
        return bytes;
    }
    // The status and Content-Range are settled before the first body bytes arrive, because
    // on_header has already seen this answer's headers.
    if (!t.decided) {
        t.decided = true;
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        t.to_error = status < 200 || status >= 300;
        // With `base` at 1048576, a 206 answer must carry a Content-Range starting with "bytes
        // 1048576-".
        if (status == 206 && !t.content_range.starts_with(fmt::format("bytes {}-", t.base))) {
            // Appending another part than the one asked for would corrupt the file.
            t.wrong_range = true;
            return 0;
        }
        if (!t.to_error && status != 206 && t.base > 0) {
            // The server sent the whole file instead of the rest: start the file over.
            if (::ftruncate(t.fd, 0) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0) {
                t.file_error = errno;
                return 0;
            }
            t.base = 0;
        }
    }
    if (t.to_error) {
        // At most kQuotedBodyBytes + 4 bytes are kept, but the whole count is returned so the
        // transfer completes and its status is reported: with 4000 held, a 500-byte chunk adds
        // 100.
        if (t.body->size() < kQuotedBodyBytes + 4) t.body->append(data, std::min(bytes, kQuotedBodyBytes + 4 - t.body->size()));
        return bytes;
    }
    if (!write_fully(t.fd, data, bytes)) {
        t.file_error = errno;
        return 0;
    }
    t.written += bytes;
    return bytes;
}

// libcurl calls this once per header line of each answer, redirects included; only Content-Range
// is kept, its name matched in any letter case, and a later answer's value replaces an earlier
// one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view name = "content-range:";
    // Requires at least one character after the colon.
    if (line.size() > name.size()) {
        std::string lower(line.substr(0, name.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name) {
            line.remove_prefix(name.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            t.content_range = std::string(line);
        }
    }
    return size * count;
}

// A read of 0 bytes ends the upload; EINTR is retried, and any other error is recorded and aborts
// the transfer.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    while (true) {
        ssize_t got = ::read(t.source, buffer, size * count);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        t.source_error = errno;
        return CURL_READFUNC_ABORT;
    }
}

// A resumed download reports whole-file figures: with base 1,000,000, 200,000 of 500,000 bytes
// received becomes 1,200,000 of 1,500,000. An unknown total is passed as 0, error bodies report no
// progress, and returning 0 lets the transfer go on.
int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.uploading) {
        (*t.progress)(static_cast<uint64_t>(up_now), static_cast<uint64_t>(up_total));
    } else if (!t.to_error) {
        uint64_t total = down_total > 0 ? t.base + static_cast<uint64_t>(down_total) : 0;
        (*t.progress)(t.base + static_cast<uint64_t>(down_now), total);
    }
    return 0;
}

}  // namespace

// 404 gives "404 Not Found"; a code not in the table, such as 299, gives just "299".
std::string status_text(long status) {
    for (const auto& phrase : kPhrases) {
        if (phrase.status == status) return fmt::format("{} {}", status, phrase.text);
    }
    return std::to_string(status);
}

std::expected<void, std::string> check_http_address(std::string_view url) {
    auto lower_prefix = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        }
        return true;
    };
    if (lower_prefix("http://") || lower_prefix("https://")) return {};
    return std::unexpected(fmt::format("only http and https addresses are allowed, not {}", url.substr(0, 200)));
}

// Example: with a 3-byte character starting at byte 4095, byte 4096 is a continuation byte, so the
// quote ends at 4095 and drops the partial character.
std::string quote_body(std::string_view body) {
    if (body.size() <= kQuotedBodyBytes) return std::string(body);
    size_t end = kQuotedBodyBytes;
    // Back off continuation bytes (10xxxxxx) so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return std::string(body.substr(0, end));
}

struct HttpClient::Impl {
    Limits limits;
    CURL* curl = nullptr;
    // libcurl writes its message here during perform; prepare clears it first.
    char error[CURL_ERROR_SIZE] = {};

    // Sets every option of one request; the error is why it cannot be sent.
    std::expected<curl_slist*, std::string> prepare(const Request& request, Transfer& transfer,
                                                    const ProgressFn& progress) {
        if (auto allowed = check_http_address(request.url); !allowed) return std::unexpected(allowed.error());
        // The reset clears every option left by the previous request, so each call starts only
        // from what is set below.
        curl_easy_reset(curl);
        error[0] = '\0';
        transfer.curl = curl;
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // Only http and https are allowed, also on redirects, and at most 5 redirects are
        // followed.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Takes move in large blocks: fewer calls into the file and the socket.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kTransferBlock);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBlock);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
        // The transfer is aborted when it stays below low_speed_bytes per second for
        // low_speed_time seconds.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
        if (!request.bearer_token.empty()) {
            // libcurl's own bearer support: it is withheld from other hosts on redirects.
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
            curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, request.bearer_token.c_str());
        }
        // The list must outlive the transfer, so ownership passes to the caller, and perform frees
        // it; on the fstat failure below it is freed here.
        curl_slist* headers = nullptr;
        if (!request.content_type.empty()) {
            headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

        if (!request.body_file.empty()) {
            struct stat info {};
            // The size of the opened file becomes the upload length, so libcurl can announce the
            // body's size.
            if (::fstat(transfer.source, &info) != 0) {
                curl_slist_free_all(headers);
                return std::unexpected(fmt::format("failed to read {}: {}", request.body_file.string(), os_error_text(errno)));
            }
            // Uploading makes PUT the default method; any other method is set by name.
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
            if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            transfer.uploading = true;
        } else if (request.method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else {
            // libcurl does not copy POSTFIELDS data, which works because `request` outlives
            // perform; a method such as DELETE with an empty body sends none, and any method but
            // POST is set by name.
            if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            }
            if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        // Progress is reported only when a function is given; `transfer.progress` points at the
        // caller's function, which lives through the call.
        if (progress) {
            transfer.progress = &progress;
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        }
        return headers;
    }

    // Runs a prepared request; the error is the transport's description.
    std::expected<long, std::string> perform(const Request& request, Transfer& transfer, curl_slist* headers) {
        CURLcode code = curl_easy_perform(curl);
        // The header list is freed only now, because libcurl reads it during the transfer.
        curl_slist_free_all(headers);
        // The callback flags are checked before `code`, because an aborted callback makes libcurl
        // return only a generic read or write error.
        if (transfer.too_large) return std::unexpected(fmt::format("response body larger than {} bytes", limits.max_memory_body));
        if (transfer.source_error != 0) {
            return std::unexpected(fmt::format("failed to read {}: {}", request.body_file.string(), os_error_text(transfer.source_error)));
        }
        if (transfer.file_error != 0) return std::unexpected(fmt::format("cannot write the download: {}", os_error_text(transfer.file_error)));
        if (transfer.wrong_range) {
            return std::unexpected(fmt::format("the server sent another part than the one asked for ({})", transfer.content_range));
        }
        // libcurl's detailed message is preferred; its generic text for the code is used when the
        // buffer stayed empty.
        if (code != CURLE_OK) return std::unexpected(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
        long status = 0;
        // This is the status of the last answer after any redirects.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
};

HttpClient::HttpClient() : HttpClient(Limits{}) {}

HttpClient::HttpClient(Limits limits) : impl_(std::make_unique<Impl>()) {
    // The global set-up must precede curl_easy_init; if init fails, curl stays null and send and
    // download return an error instead of using it.
    init_curl_once();
    impl_->limits = limits;
    impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

std::expected<Response, std::string> HttpClient::send(const Request& request, const ProgressFn& progress) {
    if (!impl_->curl) return std::unexpected("cannot start an HTTP client");
    Response response;
    // Memory mode: `fd` stays -1, so on_body collects the whole body, up to the limit.
    Transfer transfer{.body = &response.body, .cap = impl_->limits.max_memory_body};
    UniqueFd source;
    if (!request.body_file.empty()) {
        // Opened before prepare, which reads the file's size from this descriptor; UniqueFd closes
        // it when send returns.
        source = UniqueFd(::open(request.body_file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!source.valid()) {
            return std::unexpected(fmt::format("failed to read {}: {}", request.body_file.string(), os_error_text(errno)));
        }
        transfer.source = source.get();
    }
    auto headers = impl_->prepare(request, transfer, progress);
    if (!headers) return std::unexpected(headers.error());
    auto status = impl_->perform(request, transfer, *headers);
    if (!status) return std::unexpected(status.error());
    response.status = *status;
    return response;
}

std::expected<Response, std::string> HttpClient::download(const Request& request, const std::filesystem::path& file,
                                                          const ProgressFn& progress) {
    if (!impl_->curl) return std::unexpected("cannot start an HTTP client");
    // Opened without O_TRUNC, so bytes already in the file are kept and the download resumes after
    // them.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return std::unexpected(fmt::format("cannot write the download: {}", os_error_text(errno)));
    bool restarted = false;
    // Each attempt starts from the file's current size with a fresh Transfer, so no flag carries
    // over from the previous attempt. Up to kResumeAttempts attempts are made.
    for (int attempt = 1;; ++attempt) {
        off_t held = ::lseek(fd.get(), 0, SEEK_END);
        if (held < 0) return std::unexpected(fmt::format("cannot write the download: {}", os_error_text(errno)));
        Response response;
        Transfer transfer{.body = &response.body, .cap = impl_->limits.max_memory_body, .fd = fd.get(),
                          .base = static_cast<uint64_t>(held)};
        auto headers = impl_->prepare(request, transfer, progress);
        if (!headers) return std::unexpected(headers.error());
        // A plain Range header, not libcurl's resume: a server that answers 200 with the
        // whole object is taken at its word (the file starts over) instead of failing.
        std::string range = fmt::format("{}-", held);
        // "1048576-" asks for everything from byte 1048576 on; with an empty file no range is
        // sent, and the reset in prepare drops the previous attempt's range.
        if (held > 0) curl_easy_setopt(impl_->curl, CURLOPT_RANGE, range.c_str());
        auto status = impl_->perform(request, transfer, *headers);
        if (!status) {
            // Broken off after some progress: ask for the rest.
            if (transfer.written > 0 && transfer.file_error == 0 && attempt < kResumeAttempts) continue;
            return std::unexpected(status.error());
        }
        // The 416 restart happens once: after the truncation the next attempt starts at 0, and a
        // second 416 is returned as the response.
        if (*status == 416 && held > 0 && !restarted) {
            // What the file holds does not fit the object any more: fetch it whole.
            restarted = true;
            if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(fmt::format("cannot write the download: {}", os_error_text(errno)));
            continue;
        }
        response.status = *status;
        // A good download's body is in the file, so the in-memory copy is emptied; an error body
        // is cut by quote_body.
        response.body = response.ok() ? std::string() : quote_body(response.body);
        if (*status == 206) {
            // The rest of the object must make the file whole: "bytes {first}-{last}/{total}".
            auto slash = transfer.content_range.rfind('/');
            uint64_t total = 0;
            // The digits after the last '/' are the total; "bytes 100-199/200" requires the file
            // to hold 200 bytes, while a "*" or a missing total fails to parse and skips the
            // check.
            std::string_view digits = slash == std::string::npos ? std::string_view() : std::string_view(transfer.content_range).substr(slash + 1);
            if (std::from_chars(digits.data(), digits.data() + digits.size(), total).ec == std::errc()) {
                off_t size = ::lseek(fd.get(), 0, SEEK_END);
                if (size < 0 || static_cast<uint64_t>(size) != total) {
                    return std::unexpected(fmt::format("the download ended at {} of {} bytes", size, total));
                }
            }
        }
        return response;
    }
}

}  // namespace vorlane::net

// Presigned S3 addresses: each step of the signing against values worked out elsewhere, since
// the S3-compatible store the other suites run on does not check signatures.
#include "server/storage/sigv4.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlane::server {
namespace {

constexpr const char* example_access_key = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* example_secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr int64_t may_24_2013 = 1369353600;  // 20130524T000000Z

S3Settings settings(std::string endpoint, std::string bucket, std::string region, bool path_style) {
    return S3Settings{.endpoint = std::move(endpoint),
                      .region = std::move(region),
                      .bucket = std::move(bucket),
                      .access_key = example_access_key,
                      .secret_key = example_secret_key,
                      .path_style = path_style};
}

// The first case is AWS's own example of a presigned GET ("Authenticating Requests: Using
// Query Parameters"), whose canonical request, string to sign and signature AWS publishes.
// The others were worked out once with an independent signer in Python's hmac, hashlib and
// urllib.parse.quote(safe="-_.~"), which gives AWS's published signature for the first case.
TEST(SigV4, EachStepMatchesSignaturesWorkedOutElsewhere) {
    struct Case {
        const char* what;
        S3Settings settings;
        PresignRequest request;
        std::string canonical_request;
        std::string string_to_sign;
        std::string signature;
        std::string url;
    };
    const Case cases[] = {
        {"AWS's example: a virtual-hosted GET",
         settings("https://s3.amazonaws.com", "examplebucket", "us-east-1", false),
         {.method = "GET", .key = "test.txt", .content_type = {}, .query = {}, .now_s = may_24_2013, .expires_in_s = 86400},
         "GET\n/test.txt\n"
         "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
         "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host\n"
         "host:examplebucket.s3.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD",
         "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
         "3bfa292879f6447bbcda7001decf97f4a54dc650c8942174ae0a9121cf58ad04",
         "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404",
         "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
         "&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
         "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"},
        {"a path-style PUT of one content type, which is signed",
         settings("http://127.0.0.1:9000", "vorlane-takes", "eu-west-1", true),
         {.method = "PUT", .key = "takes/p1/t1.opus", .content_type = "audio/ogg", .query = {}, .now_s = may_24_2013,
          .expires_in_s = 3600},
         "PUT\n/vorlane-takes/takes/p1/t1.opus\n"
         "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request"
         "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=content-type%3Bhost\n"
         "content-type:audio/ogg\nhost:127.0.0.1:9000\n\ncontent-type;host\nUNSIGNED-PAYLOAD",
         "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/eu-west-1/s3/aws4_request\n"
         "f4a5814aafad3c695466c8abdaab5d32230d287231fc02513073d0831ed5e608",
         "79f558dd488dbe2c936eea992b4c8c0cccb81642e6923c1ad98646e64fa9e274",
         "http://127.0.0.1:9000/vorlane-takes/takes/p1/t1.opus?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
         "&X-Amz-Expires=3600&X-Amz-SignedHeaders=content-type%3Bhost"
         "&X-Amz-Signature=79f558dd488dbe2c936eea992b4c8c0cccb81642e6923c1ad98646e64fa9e274"},
        {"a virtual-hosted PUT of a key needing percent-encoding",
         settings("https://s3.eu-west-1.amazonaws.com", "vorlane", "eu-west-1", false),
         {.method = "PUT", .key = "photos/Ada Lovelace/caf\xc3\xa9+1=2&x.png", .content_type = {}, .query = {},
          .now_s = may_24_2013, .expires_in_s = 600},
         "PUT\n/photos/Ada%20Lovelace/caf%C3%A9%2B1%3D2%26x.png\n"
         "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request"
         "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=600&X-Amz-SignedHeaders=host\n"
         "host:vorlane.s3.eu-west-1.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD",
         "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/eu-west-1/s3/aws4_request\n"
         "056ffd44970ec6dea27c7acf7475315a556c08182c897418afd1cdec612f323d",
         "1ea041913996e403ab236ac9b48a4f9d589204886d36e978841aadd9ce32fc2f",
         "https://vorlane.s3.eu-west-1.amazonaws.com/photos/Ada%20Lovelace/caf%C3%A9%2B1%3D2%26x.png"
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
         "&X-Amz-Expires=600&X-Amz-SignedHeaders=host"
         "&X-Amz-Signature=1ea041913996e403ab236ac9b48a4f9d589204886d36e978841aadd9ce32fc2f"},
        {"a path-style listing of the bucket, its parameters sorted among the signing ones",
         settings("http://127.0.0.1:9000", "vorlane-takes", "eu-west-1", true),
         {.method = "GET", .key = {}, .content_type = {}, .query = {{"prefix", "takes/p1/"}, {"list-type", "2"}},
          .now_s = may_24_2013, .expires_in_s = 300},
         "GET\n/vorlane-takes/\n"
         "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request"
         "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=300&X-Amz-SignedHeaders=host&list-type=2&prefix=takes%2Fp1%2F\n"
         "host:127.0.0.1:9000\n\nhost\nUNSIGNED-PAYLOAD",
         "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/eu-west-1/s3/aws4_request\n"
         "6f2b2ec65aceec002255b3e578c1bdc58aabce70e0f6e9bc4ee70a3fef163c30",
         "56205fd5af89a9654ae51f2fd01ba52e7018289a28f43385e8bf57bb63a9b27d",
         "http://127.0.0.1:9000/vorlane-takes/?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
         "&X-Amz-Expires=300&X-Amz-SignedHeaders=host&list-type=2&prefix=takes%2Fp1%2F"
         "&X-Amz-Signature=56205fd5af89a9654ae51f2fd01ba52e7018289a28f43385e8bf57bb63a9b27d"},
    };
    for (const auto& c : cases) {
        SigV4Signer signer(c.settings);
        EXPECT_EQ(signer.canonical_request(c.request), c.canonical_request) << c.what;
        EXPECT_EQ(signer.string_to_sign(c.request), c.string_to_sign) << c.what;
        EXPECT_EQ(signer.signature(c.request), c.signature) << c.what;
        EXPECT_EQ(signer.presign(c.request), c.url) << c.what;
    }
}

// What a client sends in "Host" is what is signed: browsers and libcurl leave out the
// scheme's own port, and any other stays.
TEST(SigV4, TheSignedHostIsTheOneClientsSend) {
    struct Case {
        const char* endpoint;
        bool path_style;
        const char* host_line;
        const char* url_start;
    };
    const Case cases[] = {
        {"https://s3.example.net:443", true, "\nhost:s3.example.net\n", "https://s3.example.net/b/k?"},
        {"http://minio.local:80", false, "\nhost:b.minio.local\n", "http://b.minio.local/k?"},
        {"http://minio.local:9000", true, "\nhost:minio.local:9000\n", "http://minio.local:9000/b/k?"},
        {"https://minio.local:9000", false, "\nhost:b.minio.local:9000\n", "https://b.minio.local:9000/k?"},
        {"https://s3.example.net/store", true, "\nhost:s3.example.net\n", "https://s3.example.net/store/b/k?"},
    };
    for (const auto& c : cases) {
        SigV4Signer signer(settings(c.endpoint, "b", "us-east-1", c.path_style));
        PresignRequest request{.method = "GET", .key = "k", .content_type = {}, .query = {}, .now_s = may_24_2013,
                               .expires_in_s = 60};
        EXPECT_NE(signer.canonical_request(request).find(c.host_line), std::string::npos) << c.endpoint;
        EXPECT_TRUE(signer.presign(request).starts_with(c.url_start)) << c.endpoint << ": " << signer.presign(request);
    }
}

TEST(SigV4, LifeIsKeptWithinWhatS3Allows) {
    struct Case {
        int64_t asked;
        const char* signed_life;
    };
    const Case cases[] = {{-30, "X-Amz-Expires=1&"}, {0, "X-Amz-Expires=1&"}, {900, "X-Amz-Expires=900&"},
                          {604800, "X-Amz-Expires=604800&"}, {604801, "X-Amz-Expires=604800&"},
                          {30 * 86400, "X-Amz-Expires=604800&"}};
    SigV4Signer signer(settings("http://127.0.0.1:9000", "b", "us-east-1", true));
    for (const auto& c : cases) {
        PresignRequest request{.method = "GET", .key = "k", .content_type = {}, .query = {}, .now_s = may_24_2013,
                               .expires_in_s = c.asked};
        EXPECT_NE(signer.presign(request).find(c.signed_life), std::string::npos) << c.asked;
    }
}

TEST(SigV4, UriEncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        const char* text;
        bool keep_slash;
        const char* encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", false, "AZaz09-._~"},
        {"takes/p/t.flac", true, "takes/p/t.flac"},
        {"takes/p/t.flac", false, "takes%2Fp%2Ft.flac"},
        {"a b+c=d&e", true, "a%20b%2Bc%3Dd%26e"},
        {"*!'()%?#:;,@$", true, "%2A%21%27%28%29%25%3F%23%3A%3B%2C%40%24"},
        {"\xc3\xa9\x7f", true, "%C3%A9%7F"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(uri_encode(c.text, c.keep_slash), c.encoded) << c.text;
}

}  // namespace
}  // namespace vorlane::server

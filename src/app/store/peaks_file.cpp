/*
 * Keeps a take's three peak arrays (peaks, left, right) in one binary file named after a hash of
 * its bytes. encode lays out a 16-byte header, which is the four magic bytes then the three counts
 * as 32-bit integers, followed by the floats of each array in that same order. name_for hashes
 * that encoding into 16 lowercase hex digits plus ".peaks". Writing skips a name that already
 * exists, since equal names mean equal content, and reading hashes the bytes again, so any change
 * to the file no longer matches its name.
 */
#include "app/store/peaks_file.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "app/store/file_io.hpp"

namespace vorlane {
namespace {

// Counts, floats and hashed words are all copied in native byte order; this check pins that order
// to little-endian, so files and names come out the same on every build.
static_assert(std::endian::native == std::endian::little, "peaks files are written little-endian");

constexpr char kMagic[4] = {'V', 'P', 'K', '1'};
constexpr std::string_view kExtension = ".peaks";
constexpr size_t kHeaderBytes = 16;  // magic, then the three counts as 32-bit integers

// 64-bit words mixed by multiplication: fast enough to hash every take's peaks at each save.
// Not a defence against anyone: it names files and catches damage.
uint64_t content_hash(std::string_view bytes) {
    // The length is mixed into the seed, so inputs that differ only by trailing zero bytes, which
    // pad the last word alike, still hash differently.
    uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
    auto mix = [&](uint64_t word) {
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    };
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        mix(word);
    }
    // The last 0 to 7 bytes are zero-padded into one more word, which is mixed even when empty; 20
    // bytes give two full words and a 4-byte tail.
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    mix(tail);
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ull;
}

std::string encode(const LocalTake& take) {
    std::string bytes(kMagic, sizeof kMagic);
    for (const auto* peaks : {&take.peaks, &take.peaks_l, &take.peaks_r}) {
        auto count = static_cast<uint32_t>(peaks->size());
        bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
    }
    for (const auto* peaks : {&take.peaks, &take.peaks_l, &take.peaks_r}) {
        bytes.append(reinterpret_cast<const char*>(peaks->data()), peaks->size() * sizeof(float));
    }
    return bytes;
}

std::string name_for(std::string_view bytes) { return fmt::format("{:016x}{}", content_hash(bytes), kExtension); }

}  // namespace

std::string peaks_file_name(const LocalTake& take) { return name_for(encode(take)); }

bool is_peaks_file_name(std::string_view name) {
    // Exactly 22 characters, using only the lowercase digits that "{:016x}" prints, so an
    // uppercase variant is refused.
    if (name.size() != 16 + kExtension.size() || !name.ends_with(kExtension)) return false;
    for (char c : name.substr(0, 16)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::expected<void, std::error_code> write_peaks_file(const std::filesystem::path& dir, const std::string& name,
                                                      const LocalTake& take) {
    auto path = dir / name;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    // Another writer's file of the same name holds the same content, so either rename may win.
    return replace_file_synced(path, encode(take));
}

std::expected<void, std::string> read_peaks_file(const std::filesystem::path& dir, const std::string& name,
                                                 LocalTake& take) {
    auto bytes = read_file(dir / name);
    if (!bytes) return std::unexpected(bytes.error().message());
    if (name_for(*bytes) != name || bytes->size() < kHeaderBytes || std::memcmp(bytes->data(), kMagic, 4) != 0) {
        return std::unexpected(std::string("damaged"));
    }
    uint32_t counts[3];
    std::memcpy(counts, bytes->data() + 4, sizeof counts);
    // Summed in 64 bits so that three counts near 2^32 cannot wrap before the exact-size check; 2
    // peaks and one per channel must make 16 + 4 × 4 = 32 bytes.
    uint64_t floats = uint64_t{counts[0]} + counts[1] + counts[2];
    if (bytes->size() != kHeaderBytes + floats * sizeof(float)) return std::unexpected(std::string("damaged"));
    const char* data = bytes->data() + kHeaderBytes;
    // Reached only after every check has passed, so a damaged file leaves the take's arrays as
    // they were.
    for (auto [peaks, count] : {std::pair{&take.peaks, counts[0]}, {&take.peaks_l, counts[1]}, {&take.peaks_r, counts[2]}}) {
        peaks->resize(count);
        std::memcpy(peaks->data(), data, count * sizeof(float));
        data += count * sizeof(float);
    }
    return {};
}

}  // namespace vorlane

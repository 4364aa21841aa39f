// Packets of one logical Ogg stream, over libogg: a writer into a pending file and a reader
// from a file.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pending_file.hpp"

namespace vorlane {

class OggPacketWriter {
public:
    OggPacketWriter(PendingFile& file, int serial);

    enum class PageEnd { WhenFull, AfterPacket };
    // Adds one packet; the first one written begins the stream. Pages go to the file as they
    // fill, or at once with PageEnd::AfterPacket and with the end-of-stream packet. The error
    // is the system's text.
    std::expected<void, std::string> write(std::span<const uint8_t> packet, int64_t granule_position,
                                           bool end_of_stream, PageEnd page_end = PageEnd::WhenFull);

private:
    struct Clear {
        void operator()(ogg_stream_state* stream) const;
    };
    std::expected<void, std::string> write_page(const ogg_page& page);

    PendingFile& file_;
    std::unique_ptr<ogg_stream_state, Clear> stream_;
    int64_t packet_number_ = 0;
};

struct OggPacket {
    std::span<const uint8_t> bytes;
    // The granule position of the page the packet ends, when it is the last packet to end
    // there; otherwise -1.
    int64_t granule_position;
};

class OggPacketReader {
public:
    // The error is the system's text.
    static std::expected<OggPacketReader, std::string> open(const std::filesystem::path& path);

    // The next packet of the file's first logical stream, in file order; nothing at the end of
    // the file. Pages of other streams are skipped; end-of-stream flags are not looked at. The
    // packet's bytes stay valid until the next call.
    std::expected<std::optional<OggPacket>, std::string> next();

private:
    struct Clear {
        void operator()(std::FILE* file) const;
        void operator()(ogg_sync_state* sync) const;
        void operator()(ogg_stream_state* stream) const;
    };
    explicit OggPacketReader(std::FILE* file);
    // Feeds the next page of the stream to the packet assembler; false at the end of the file.
    std::expected<bool, std::string> next_page();

    std::unique_ptr<std::FILE, Clear> file_;
    std::unique_ptr<ogg_sync_state, Clear> sync_;
    std::unique_ptr<ogg_stream_state, Clear> stream_;  // set up by the first page
};

}  // namespace vorlane

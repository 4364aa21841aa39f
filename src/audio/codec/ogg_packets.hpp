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

// Reads the packets of an Ogg Opus file, link by link when streams were chained one after
// another into one file.
class OggPacketReader {
public:
    // Refuses anything but a regular file. The error is the system's text.
    static std::expected<OggPacketReader, std::string> open(const std::filesystem::path& path);

    // The next packet of the current link's logical stream, in file order; nothing at the
    // file's end or where the next link begins: a stream that begins after the link's
    // end-of-stream page, or the link's own stream beginning again. Pages of other streams
    // multiplexed into the link are skipped, and pages of its stream after its end-of-stream
    // page are still read. The packet's bytes stay valid until the next call.
    std::expected<std::optional<OggPacket>, std::string> next();

    // Once `next` has found the end of a link: moves on to the next link, true when there is one.
    std::expected<bool, std::string> next_link();

private:
    struct Clear {
        void operator()(std::FILE* file) const;
        void operator()(ogg_sync_state* sync) const;
        void operator()(ogg_stream_state* stream) const;
    };
    explicit OggPacketReader(std::FILE* file);
    // Feeds the next page of the link's stream to the packet assembler; false at the end of the
    // link.
    std::expected<bool, std::string> next_page();

    std::unique_ptr<std::FILE, Clear> file_;
    std::unique_ptr<ogg_sync_state, Clear> sync_;
    std::unique_ptr<ogg_stream_state, Clear> stream_;  // set up by the first page
    bool link_ended_ = false;                          // the link's end-of-stream page has been read
    // The page that begins the next link, kept from the sync buffer until `next_link`.
    std::vector<uint8_t> next_link_page_;
    size_t next_link_header_bytes_ = 0;
};

}  // namespace vorlane

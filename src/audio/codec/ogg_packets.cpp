/*
 * Moves Opus packets between files and libogg's paging. The writer hands each packet to an
 * ogg_stream_state and appends every page that libogg releases to a PendingFile. The reader pulls
 * 64 KiB chunks of the file into an ogg_sync_state, cuts them into pages, and feeds the current
 * link's pages to an ogg_stream_state that reassembles packets. That stream state is created from
 * the first page found, and next_link later re-keys it to the page that begins the next link; the
 * page is held as a copy between the two calls. Each libogg state is owned through a unique_ptr
 * whose deleter clears it before deleting it.
 */
#include "audio/codec/ogg_packets.hpp"

#include <cerrno>
#include <cstdio>

#include "base/os_error.hpp"
#include "base/regular_file.hpp"

namespace vorlane {
namespace {

// The amount asked of each read; a page that spans reads is simply completed by the following
// ones.
constexpr long kReadBytes = 64 * 1024;

}  // namespace

// ogg_stream_clear frees only libogg's internal buffers, while the struct itself came from new, so
// both steps are needed.
void OggPacketWriter::Clear::operator()(ogg_stream_state* stream) const {
    ogg_stream_clear(stream);
    delete stream;
}

OggPacketWriter::OggPacketWriter(PendingFile& file, int serial) : file_(file), stream_(new ogg_stream_state) {
    ogg_stream_init(stream_.get(), serial);
}

std::expected<void, std::string> OggPacketWriter::write(std::span<const uint8_t> packet, int64_t granule_position,
                                                        bool end_of_stream, PageEnd page_end) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packet.data());  // libogg copies it and never writes
    op.bytes = static_cast<long>(packet.size());
    // Only the first packet of this writer is marked as the beginning of the stream, and packet
    // numbers count up from 0.
    op.b_o_s = packet_number_ == 0;
    op.e_o_s = end_of_stream;
    op.granulepos = granule_position;
    op.packetno = packet_number_++;
    if (ogg_stream_packetin(stream_.get(), &op) != 0) return std::unexpected(std::string("Ogg stream error"));
    // ogg_stream_pageout releases only pages libogg considers full, while ogg_stream_flush forces
    // out whatever is buffered, so the end-of-stream packet and AfterPacket packets close their
    // page at once; the loop writes every page released.
    const bool flush = end_of_stream || page_end == PageEnd::AfterPacket;
    ogg_page page;
    while ((flush ? ogg_stream_flush(stream_.get(), &page) : ogg_stream_pageout(stream_.get(), &page)) != 0) {
        if (auto written = write_page(page); !written) return written;
    }
    return {};
}

std::expected<void, std::string> OggPacketWriter::write_page(const ogg_page& page) {
    // The header goes out before the body, and a failed header write skips the body.
    if (auto header = file_.write_all({page.header, static_cast<size_t>(page.header_len)}); !header) return header;
    return file_.write_all({page.body, static_cast<size_t>(page.body_len)});
}

void OggPacketReader::Clear::operator()(std::FILE* file) const { std::fclose(file); }

void OggPacketReader::Clear::operator()(ogg_sync_state* sync) const {
    ogg_sync_clear(sync);
    delete sync;
}

void OggPacketReader::Clear::operator()(ogg_stream_state* stream) const {
    ogg_stream_clear(stream);
    delete stream;
}

std::expected<OggPacketReader, std::string> OggPacketReader::open(const std::filesystem::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    // Only after fdopen succeeds is the descriptor released from fd; from then on fclose in Clear
    // closes it.
    std::FILE* file = ::fdopen(fd->get(), "rb");
    if (!file) return std::unexpected(os_error_text(errno));
    fd->release();
    return OggPacketReader(file);
}

OggPacketReader::OggPacketReader(std::FILE* file) : file_(file), sync_(new ogg_sync_state) {
    ogg_sync_init(sync_.get());
}

std::expected<std::optional<OggPacket>, std::string> OggPacketReader::next() {
    for (;;) {
        if (stream_) {
            ogg_packet packet;
            // A positive result is a whole packet, 0 means another page is needed, and a negative
            // result means a gap in the page sequence.
            const int result = ogg_stream_packetout(stream_.get(), &packet);
            if (result > 0) {
                return OggPacket{{packet.packet, static_cast<size_t>(packet.bytes)}, packet.granulepos};
            }
            if (result < 0) return std::unexpected(std::string("missing data: a page of the stream was lost"));
        }
        auto page = next_page();
        if (!page) return std::unexpected(page.error());
        // A false from next_page covers both the end of the file and a held next-link page, so
        // either gives nothing here.
        if (!*page) return std::nullopt;
    }
}

std::expected<bool, std::string> OggPacketReader::next_page() {
    // While a next-link page is held, the link stays ended until next_link takes that page.
    if (!next_link_page_.empty()) return false;
    for (;;) {
        ogg_page page;
        const int found = ogg_sync_pageout(sync_.get(), &page);
        // A negative pageout result means libogg skipped bytes to find sync, which is treated as
        // corruption rather than being skipped over.
        if (found < 0) return std::unexpected(std::string("corrupt page: bad capture pattern or checksum"));
        if (found > 0) {
            const int serial = ogg_page_serialno(&page);
            // The first page found fixes the link's serial, whether or not it is a
            // beginning-of-stream page.
            if (!stream_) {
                stream_.reset(new ogg_stream_state);
                ogg_stream_init(stream_.get(), serial);
            } else if (ogg_page_bos(&page) && (link_ended_ || serial == stream_->serialno)) {
                // A stream that begins after this one has ended, or that begins this one again,
                // is the next link of a chained file.
                next_link_page_.assign(page.header, page.header + page.header_len);
                // The page points into the sync buffer, which later reads reuse, so its header and
                // body are copied into one vector, with the header length kept to split them
                // again.
                next_link_page_.insert(next_link_page_.end(), page.body, page.body + page.body_len);
                next_link_header_bytes_ = static_cast<size_t>(page.header_len);
                return false;
            }
            if (serial != stream_->serialno) continue;
            if (ogg_stream_pagein(stream_.get(), &page) != 0) {
                return std::unexpected(std::string("unsupported page version"));
            }
            // Sticky: once an end-of-stream page is seen, any later beginning-of-stream page
            // starts a new link.
            link_ended_ = link_ended_ || ogg_page_eos(&page);
            return true;
        }
        // Asks libogg for room for kReadBytes more bytes; fread then fills it, and ogg_sync_wrote
        // records how much arrived.
        char* buffer = ogg_sync_buffer(sync_.get(), kReadBytes);
        if (!buffer) return std::unexpected(std::string("out of memory"));
        const size_t bytes = std::fread(buffer, 1, kReadBytes, file_.get());
        if (std::ferror(file_.get())) return std::unexpected(os_error_text(errno));
        if (bytes == 0) {
            // Bytes left over at the end are the start of a page that was cut off.
            if (sync_->fill > sync_->returned) return std::unexpected(std::string("file ends inside a page"));
            // A clean end of file ends the link as well, and next_link then finds no held page.
            return false;
        }
        ogg_sync_wrote(sync_.get(), static_cast<long>(bytes));
    }
}

std::expected<bool, std::string> OggPacketReader::next_link() {
    if (next_link_page_.empty()) return false;
    // Rebuilds an ogg_page view over the held copy. stream_ exists here, because a page is only
    // held once a stream was set up.
    ogg_page page{next_link_page_.data(), static_cast<long>(next_link_header_bytes_),
                  next_link_page_.data() + next_link_header_bytes_,
                  static_cast<long>(next_link_page_.size() - next_link_header_bytes_)};
    ogg_stream_reset_serialno(stream_.get(), ogg_page_serialno(&page));
    const bool taken = ogg_stream_pagein(stream_.get(), &page) == 0;  // libogg copies the page
    // The held page is dropped whether or not libogg took it.
    next_link_page_.clear();
    link_ended_ = false;
    if (!taken) return std::unexpected(std::string("unsupported page version"));
    return true;
}

}  // namespace vorlane

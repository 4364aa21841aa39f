#include "audio/codec/ogg_packets.hpp"

#include <cerrno>

#include "base/os_error.hpp"

namespace vorlane {
namespace {

constexpr long kReadBytes = 64 * 1024;

}  // namespace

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
    op.b_o_s = packet_number_ == 0;
    op.e_o_s = end_of_stream;
    op.granulepos = granule_position;
    op.packetno = packet_number_++;
    if (ogg_stream_packetin(stream_.get(), &op) != 0) return std::unexpected(std::string("Ogg stream error"));
    const bool flush = end_of_stream || page_end == PageEnd::AfterPacket;
    ogg_page page;
    while ((flush ? ogg_stream_flush(stream_.get(), &page) : ogg_stream_pageout(stream_.get(), &page)) != 0) {
        if (auto written = write_page(page); !written) return written;
    }
    return {};
}

std::expected<void, std::string> OggPacketWriter::write_page(const ogg_page& page) {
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
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return std::unexpected(os_error_text(errno));
    return OggPacketReader(file);
}

OggPacketReader::OggPacketReader(std::FILE* file) : file_(file), sync_(new ogg_sync_state) {
    ogg_sync_init(sync_.get());
}

std::expected<std::optional<OggPacket>, std::string> OggPacketReader::next() {
    for (;;) {
        if (stream_) {
            ogg_packet packet;
            const int result = ogg_stream_packetout(stream_.get(), &packet);
            if (result > 0) {
                return OggPacket{{packet.packet, static_cast<size_t>(packet.bytes)}, packet.granulepos};
            }
            if (result < 0) return std::unexpected(std::string("missing data: a page of the stream was lost"));
        }
        auto page = next_page();
        if (!page) return std::unexpected(page.error());
        if (!*page) return std::nullopt;
    }
}

std::expected<bool, std::string> OggPacketReader::next_page() {
    for (;;) {
        ogg_page page;
        const int found = ogg_sync_pageout(sync_.get(), &page);
        if (found < 0) return std::unexpected(std::string("corrupt page: bad capture pattern or checksum"));
        if (found > 0) {
            if (!stream_) {
                stream_.reset(new ogg_stream_state);
                ogg_stream_init(stream_.get(), ogg_page_serialno(&page));
            }
            if (ogg_page_serialno(&page) != stream_->serialno) continue;
            if (ogg_stream_pagein(stream_.get(), &page) != 0) {
                return std::unexpected(std::string("unsupported page version"));
            }
            return true;
        }
        char* buffer = ogg_sync_buffer(sync_.get(), kReadBytes);
        if (!buffer) return std::unexpected(std::string("out of memory"));
        const size_t bytes = std::fread(buffer, 1, kReadBytes, file_.get());
        if (std::ferror(file_.get())) return std::unexpected(os_error_text(errno));
        if (bytes == 0) {
            // Bytes left over at the end are the start of a page that was cut off.
            if (sync_->fill > sync_->returned) return std::unexpected(std::string("file ends inside a page"));
            return false;
        }
        ogg_sync_wrote(sync_.get(), static_cast<long>(bytes));
    }
}

}  // namespace vorlane

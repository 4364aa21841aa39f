// Ogg streams taken apart and put together with libogg, to check what the codecs write and
// to craft damaged files for them.
#pragma once

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace vorlane::test {

struct OggPacket {
    std::vector<uint8_t> bytes;
    int64_t granule_position;  // of the page the packet ends on, when it is the page's last; else -1
    bool begins_stream;
    bool ends_stream;
    int page;  // index of the page the packet ends on
    long serial;
};

// Every packet of every stream in the file, in file order.
inline std::vector<OggPacket> read_ogg_packets(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    std::vector<OggPacket> packets;
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    for (int index = 0; ogg_sync_pageout(&sync, &page) == 1; ++index) {
        if (!started || ogg_page_serialno(&page) != stream.serialno) {
            if (started) ogg_stream_clear(&stream);
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            packets.push_back({{packet.packet, packet.packet + packet.bytes},
                               packet.granulepos,
                               packet.b_o_s != 0,
                               packet.e_o_s != 0,
                               index,
                               stream.serialno});
        }
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

struct CraftedPacket {
    std::vector<uint8_t> bytes;
    int64_t granule_position = 0;
    bool ends_stream = false;
    int serial = 1;
};

// Writes each packet on a page of its own.
inline void write_ogg(const std::filesystem::path& path, const std::vector<CraftedPacket>& packets) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::pair<int, ogg_stream_state>> streams;
    for (size_t i = 0; i < packets.size(); ++i) {
        const CraftedPacket& p = packets[i];
        auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == p.serial; });
        const bool first = found == streams.end();
        if (first) {
            streams.emplace_back(p.serial, ogg_stream_state{});
            ogg_stream_init(&streams.back().second, p.serial);
            found = streams.end() - 1;
        }
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(p.bytes.data());
        op.bytes = static_cast<long>(p.bytes.size());
        op.b_o_s = first;
        op.e_o_s = p.ends_stream;
        op.granulepos = p.granule_position;
        op.packetno = static_cast<int64_t>(i);
        ogg_stream_packetin(&found->second, &op);
        ogg_page page;
        while (ogg_stream_flush(&found->second, &page) != 0) {
            out.write(reinterpret_cast<const char*>(page.header), page.header_len);
            out.write(reinterpret_cast<const char*>(page.body), page.body_len);
        }
    }
    for (auto& s : streams) ogg_stream_clear(&s.second);
}

}  // namespace vorlane::test

#include "core/media/container_heads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qb::media {

namespace {
namespace heads {

// The bytes of a file or of memory: up to `count` at an offset, fewer at
// the end (or on a read error).
struct Source {
    std::uint64_t size = 0;
    std::function<std::string(std::uint64_t, std::size_t)> at;
};

Source memory_source(std::string_view bytes) {
    return {.size = bytes.size(), .at = [bytes](std::uint64_t offset, std::size_t count) {
                if (offset >= bytes.size()) return std::string();
                return std::string(bytes.substr(static_cast<std::size_t>(offset), count));
            }};
}

// Runs `read` over the file at `path`, opened for reading.
template <class Read>
auto with_file(const std::filesystem::path& path, Read&& read) -> decltype(read(std::declval<Source&>())) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("it can't be opened"));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("it can't be read"));
    }
    Source source{
        .size = static_cast<std::uint64_t>(info.st_size), .at = [fd](std::uint64_t offset, std::size_t count) {
            std::string bytes(count, '\0');
            std::size_t got = 0;
            while (got < count) {
                const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
            return bytes;
        }};
    auto result = read(source);
    ::close(fd);
    return result;
}

std::uint32_t little_endian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// ---- AVI ----

// A header list larger than this is taken for a damaged one.
constexpr std::uint32_t largest_header_list = 4 * 1024 * 1024;
// Past this many chunks in the RIFF the walk gives up.
constexpr std::size_t most_chunks = 100'000;

// The chunks that fill `data` end to end (each padded to an even size):
// their four-character codes and contents; none when one runs past its end.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> riff_chunks(std::string_view data) {
    std::vector<std::pair<std::string_view, std::string_view>> chunks;
    while (data.size() >= 8) {
        const std::uint32_t size = little_endian32(data.substr(4, 4));
        if (size > data.size() - 8) return std::nullopt;
        chunks.emplace_back(data.substr(0, 4), data.substr(8, size));
        const std::size_t whole = 8 + static_cast<std::size_t>(size) + (size & 1);
        data.remove_prefix(std::min(whole, data.size()));
    }
    return chunks;
}

// What the header list `hdrl` (its list type left out) says; none when a
// chunk runs past its end.
std::optional<AviHeads> header_list(std::string_view hdrl) {
    const auto chunks = riff_chunks(hdrl);
    if (!chunks) return std::nullopt;
    AviHeads heads;
    for (const auto& [code, data] : *chunks) {
        if (code != "LIST" || data.size() < 4 || data.substr(0, 4) != "strl") continue;
        ++heads.streams;
        const auto inside = riff_chunks(data.substr(4));
        if (!inside) return std::nullopt;
        for (const auto& [inner, header] : *inside) {
            // The stream header: its type, then (at 20, 24 and 32) the
            // time scale, rate and length in those units.
            if (inner != "strh" || header.size() < 36 || header.substr(0, 4) != "vids") continue;
            const std::uint64_t scale = little_endian32(header.substr(20, 4));
            const std::uint64_t rate = little_endian32(header.substr(24, 4));
            const std::uint64_t length = little_endian32(header.substr(32, 4));
            if (scale == 0 || rate == 0) continue;
            const auto ms = static_cast<std::int64_t>(static_cast<double>(length) * static_cast<double>(scale) *
                                                      1000.0 / static_cast<double>(rate));
            heads.duration_ms = std::max(heads.duration_ms.value_or(0), ms);
        }
    }
    return heads;
}

std::expected<AviHeads, std::string> avi_heads(Source& source) {
    const std::string riff = source.at(0, 12);
    if (riff.size() < 12 || riff.substr(0, 4) != "RIFF" || riff.substr(8, 4) != "AVI ") {
        return std::unexpected(std::string("it is not an AVI file"));
    }
    const std::uint64_t end = 8 + static_cast<std::uint64_t>(little_endian32(std::string_view(riff).substr(4, 4)));
    if (end > source.size) return std::unexpected(std::string("it is cut short inside its RIFF chunk"));
    std::optional<AviHeads> heads;
    bool data = false;
    std::size_t chunks = 0;
    for (std::uint64_t at = 12; at + 8 <= end;) {
        if (++chunks > most_chunks) return std::unexpected(std::string("it holds too many chunks"));
        const std::string head = source.at(at, 12);
        if (head.size() < 8) return std::unexpected(std::string("it is cut short"));
        const std::uint32_t size = little_endian32(std::string_view(head).substr(4, 4));
        if (size > end - at - 8) return std::unexpected(std::string("a chunk runs past its end"));
        if (head.substr(0, 4) == "LIST" && head.size() == 12 && size >= 4) {
            const std::string_view type = std::string_view(head).substr(8, 4);
            if (type == "movi") data = true;
            if (type == "hdrl" && !heads) {
                if (size > largest_header_list) return std::unexpected(std::string("its header list is damaged"));
                const std::string hdrl = source.at(at + 12, size - 4);
                if (hdrl.size() != size - 4) return std::unexpected(std::string("it is cut short"));
                heads = header_list(hdrl);
                if (!heads) return std::unexpected(std::string("its header list is damaged"));
            }
        }
        at += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    if (!heads) return std::unexpected(std::string("it holds no header list"));
    if (!data) return std::unexpected(std::string("it holds no data"));
    return *heads;
}

// ---- Transport streams ----

constexpr std::size_t ts_packet = 188;
// The programme tables are looked for this far into the file.
constexpr std::size_t ts_table_reach = 4 * 1024 * 1024;

struct Packet {
    std::uint16_t pid = 0;
    bool unit_start = false;
    std::string_view payload{};
};

// The packet's PID and payload; none when it is out of step.
std::optional<Packet> packet_at(std::string_view bytes) {
    if (bytes.size() < ts_packet || static_cast<unsigned char>(bytes[0]) != 0x47) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    Packet packet{.pid = static_cast<std::uint16_t>(((byte(1) & 0x1F) << 8) | byte(2)),
                  .unit_start = (byte(1) & 0x40) != 0};
    const unsigned control = (byte(3) >> 4) & 0x3;
    std::size_t start = 4;
    if (control == 2 || control == 3) start += 1 + byte(4);
    if (control == 0 || control == 2 || start >= ts_packet) return packet;
    packet.payload = bytes.substr(start, ts_packet - start);
    return packet;
}

// The section that starts in a unit-start payload (after its pointer field),
// cut to its length; none when it does not fit in the packet.
std::optional<std::string_view> section_in(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    const std::size_t pointer = static_cast<unsigned char>(payload[0]);
    if (1 + pointer + 3 > payload.size()) return std::nullopt;
    std::string_view section = payload.substr(1 + pointer);
    const std::size_t length =
        ((static_cast<unsigned char>(section[1]) & 0x0F) << 8) | static_cast<unsigned char>(section[2]);
    if (3 + length > section.size() || length < 9) return std::nullopt;
    // The CRC at its end is left out.
    return section.substr(0, 3 + length - 4);
}

std::expected<std::size_t, std::string> transport_stream_streams(Source& source) {
    // 188-byte packets, or 192-byte ones whose first four bytes are a time
    // code.
    const std::string head = source.at(0, 4 + ts_packet);
    std::size_t stride = ts_packet;
    std::size_t lead = 0;
    if (head.size() >= 5 && static_cast<unsigned char>(head[0]) != 0x47 &&
        static_cast<unsigned char>(head[4]) == 0x47) {
        stride = 192;
        lead = 4;
    }
    if (source.size < stride) return std::unexpected(std::string("it is not a transport stream"));
    if (source.size % stride != 0) return std::unexpected(std::string("it is cut short inside a packet"));
    const std::string last = source.at(source.size - stride + lead, ts_packet);
    if (!packet_at(last)) return std::unexpected(std::string("its last packet is out of step"));

    const std::string bytes =
        source.at(0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size, ts_table_reach)));
    std::optional<std::uint16_t> pmt_pid;
    for (std::size_t at = 0; at + stride <= bytes.size(); at += stride) {
        const auto packet = packet_at(std::string_view(bytes).substr(at + lead, ts_packet));
        if (!packet) return std::unexpected(std::string("a packet is out of step"));
        if (!packet->unit_start) continue;
        const auto section = section_in(packet->payload);
        if (!section) continue;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*section)[i]); };
        if (!pmt_pid && packet->pid == 0 && byte(0) == 0x00) {
            // Programme association: number (2 bytes) and PID of each
            // programme after the 8-byte header; number 0 is the network's.
            for (std::size_t i = 8; i + 4 <= section->size(); i += 4) {
                if (((byte(i) << 8) | byte(i + 1)) == 0) continue;
                pmt_pid = static_cast<std::uint16_t>(((byte(i + 2) & 0x1F) << 8) | byte(i + 3));
                break;
            }
        } else if (pmt_pid && packet->pid == *pmt_pid && byte(0) == 0x02) {
            // Programme map: the programme's descriptors, then one entry
            // per stream (type, PID, its own descriptors).
            if (section->size() < 12) return std::unexpected(std::string("its programme table is damaged"));
            std::size_t i = 12 + (((byte(10) & 0x0F) << 8) | byte(11));
            std::size_t streams = 0;
            while (i + 5 <= section->size()) {
                ++streams;
                i += 5 + (((byte(i + 3) & 0x0F) << 8) | byte(i + 4));
            }
            if (i != section->size()) return std::unexpected(std::string("its programme table is damaged"));
            return streams;
        }
    }
    return std::unexpected(std::string("it holds no programme table"));
}

}  // namespace heads
}  // namespace

std::expected<AviHeads, std::string> read_avi_heads(const std::filesystem::path& path) {
    return heads::with_file(path, [](heads::Source& source) { return heads::avi_heads(source); });
}

std::expected<AviHeads, std::string> read_avi_heads_of(std::string_view bytes) {
    auto source = heads::memory_source(bytes);
    return heads::avi_heads(source);
}

std::expected<std::size_t, std::string> read_transport_stream_streams(const std::filesystem::path& path) {
    return heads::with_file(path, [](heads::Source& source) { return heads::transport_stream_streams(source); });
}

std::expected<std::size_t, std::string> read_transport_stream_streams_of(std::string_view bytes) {
    auto source = heads::memory_source(bytes);
    return heads::transport_stream_streams(source);
}

}  // namespace qb::media

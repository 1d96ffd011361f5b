#pragma once
// The streams an AVI file or an MPEG transport stream says it holds, read
// from its own headers (the AVI header list, the programme tables) without a
// tool, with the checks that the file is what it says: every chunk or packet
// in its place and none running past the file's end. Reads are bounded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::media {

struct AviHeads {
    // The stream header lists ("strl") of the header list.
    std::size_t streams = 0;
    // The longest video stream's length (its frames by its frame time), in
    // milliseconds rounded down; none without a video stream that says.
    std::optional<std::int64_t> duration_ms{};

    bool operator==(const AviHeads&) const = default;
};

// What the AVI file's header list says; fails with a short reason when the
// file is no AVI file, its RIFF chunks run past its end or it holds no
// header list or no data list ("movi").
std::expected<AviHeads, std::string> read_avi_heads(const std::filesystem::path& path);
std::expected<AviHeads, std::string> read_avi_heads_of(std::string_view bytes);

// The number of elementary streams of the first programme of the transport
// stream (188-byte packets, or 192-byte ones with a time code in front):
// fails with a short reason when a packet is out of step or cut short, or
// the programme tables are not in its first megabytes.
std::expected<std::size_t, std::string> read_transport_stream_streams(const std::filesystem::path& path);
std::expected<std::size_t, std::string> read_transport_stream_streams_of(std::string_view bytes);

}  // namespace qb::media

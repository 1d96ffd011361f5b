#include "core/subtitles/pgs_file.h"

#include "core/support/file_bytes.h"
#include "core/support/untrusted_input.h"

namespace qb::subtitles {

std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_pictures(std::span<const std::uint8_t> bytes) {
    return support::guard_untrusted_input(
        "PGS reader", [&] { return pgs_timed_pictures(decode_pgs_display_sets(split_pgs_segments(bytes))); });
}

std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_file(const std::filesystem::path& path) {
    const auto bytes = support::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return read_pgs_pictures(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace qb::subtitles

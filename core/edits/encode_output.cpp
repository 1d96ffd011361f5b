/*
 * Plans where an encode is written and carries its bytes there so that a name only appears for a
 * finished file. The planned path is computed first, then a target is opened in that folder, the
 * ffmpeg passes are redirected to it, and publishing gives the result its name. The target holds
 * either a descriptor of an unnamed file or a reserved temporary path, and most methods branch on
 * which one is set. A target destroyed before publishing drops what was written.
 */
#include "core/edits/encode_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/edits/file_edits.h"
#include "core/edits/reserved_outputs.h"
#include "core/edits/safe_move.h"
#include "core/media/rename_view.h"
#include "core/platform/os_error.h"
#include "core/support/file_io.h"

namespace qb::edits {

namespace fs = std::filesystem;

fs::path encode_output_path(const std::string& source, const media::RenameProposal& proposal,
                            const std::string& destination_folder, const std::string& container, bool into_library) {
    const fs::path source_path(source);
    const fs::path folder = destination_folder.empty() ? source_path.parent_path() : fs::path(destination_folder);
    const std::string name = proposal.apply_rename && !media::is_stemless_name(proposal.new_filename)
                                 ? proposal.new_filename
                                 : file_name_text(source_path);
    const auto [stem, extension] = split_extension(name);
    (void)extension;
    const std::string extension_of_container = "." + container;
    fs::path planned = folder / fitted_name(stem, "", extension_of_container);
    // Compared before numbering: the source exists, so numbering alone would turn film.mkv into
    // "film (2).mkv" instead of "film - edited.mkv".
    if (comparable_path(planned) == comparable_path(source_path)) {
        planned = folder / fitted_name(stem, " - edited", extension_of_container);
    }
    return unique_output_path(planned, into_library ? DuplicateNameStyle::Dashed : DuplicateNameStyle::Parenthesised);
}

std::string muxer_for_container(const std::string& container) {
    if (container == "mkv") return "matroska";
    if (container == "mp4") return "mp4";
    if (container == "webm") return "webm";
    if (container == "mov") return "mov";
    // Other containers pass through unchanged, so their name must already be one ffmpeg accepts
    // after -f.
    return container;
}

std::expected<EncodeTarget, std::string> EncodeTarget::open(const fs::path& planned) {
    EncodeTarget target;
    const fs::path folder = planned.has_parent_path() ? planned.parent_path() : fs::path(".");
    // Private until published, when it gets the source's permissions.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        target.m_fd = fd;
        return target;
    }
    // No unnamed files here (some network and FUSE file systems): a
    // temporary name beside the planned one is reserved instead, so nothing
    // of anyone else is hit, and the planned name is only ever given to a
    // whole file.
    const auto [stem, extension] = split_extension(planned.filename().native());
    auto reserved = reserve_temporary_output(folder, stem, extension, 0600);
    if (!reserved) return std::unexpected(reserved.error());
    target.m_reserved = std::move(*reserved);
    return target;
}

// The moved-from target is left without a file and marked published, so its destructor neither
// closes the descriptor nor deletes the reserved name now owned here.
EncodeTarget::EncodeTarget(EncodeTarget&& other) noexcept
    : m_fd(other.m_fd), m_reserved(std::move(other.m_reserved)), m_published(other.m_published) {
    other.m_fd = -1;
    other.m_reserved.reset();
    other.m_published = true;
}

EncodeTarget::~EncodeTarget() {
    if (!m_published) discard();
    if (m_fd >= 0) ::close(m_fd);
}

// The path holds the descriptor's number, so ffmpeg must inherit it under that same number. Empty
// after a discard.
std::string EncodeTarget::ffmpeg_output() const {
    if (m_fd >= 0) return "/dev/fd/" + std::to_string(m_fd);
    return m_reserved ? m_reserved->path.string() : std::string{};
}

// The descriptor is opened close-on-exec, so the launcher has to pass it on explicitly; a reserved
// file is opened by its path and needs none.
std::vector<int> EncodeTarget::inherited_fds() const {
    if (m_fd >= 0) return {m_fd};
    return {};
}

std::vector<std::vector<std::string>> EncodeTarget::retarget(std::vector<std::vector<std::string>> passes,
                                                             const std::string& planned,
                                                             const std::string& container) const {
    if (m_fd < 0 && !m_reserved) return passes;
    for (auto& pass : passes) {
        // Only a pass whose last argument is exactly the planned text is redirected; a pass that
        // writes elsewhere stays as it is.
        if (pass.empty() || pass.back() != planned) continue;
        pass.back() = ffmpeg_output();
        // Neither output need end in the container's extension, so the muxer is named just before
        // it: "/v/film.mkv" becomes "-f matroska /dev/fd/7".
        pass.insert(pass.end() - 1, {"-f", muxer_for_container(container)});
    }
    return passes;
}

// On failure the target stays unpublished, so its destructor still removes the reserved file or
// closes the unnamed one.
std::expected<fs::path, std::string> EncodeTarget::publish(const fs::path& planned, DuplicateNameStyle style,
                                                           const fs::path& source) {
    if (m_reserved) {
        if (auto finished = finish_output(*m_reserved, source); !finished) return std::unexpected(finished.error());
        fs::path name = planned;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            auto moved = move_without_replacing(m_reserved->path, name);
            if (moved) {
                m_published = true;
                m_reserved.reset();
                return name;
            }
            // The move was taken back, so the file is under its temporary name again and goes with
            // this target.
            if (moved.error().unconfirmed && !moved.error().left_at_target) {
                return std::unexpected(moved.error().text +
                                       ", so the encoded file was not kept; the original is as it was.");
            }
            if (!moved.error().target_taken) return std::unexpected(moved.error().text);
            if (style == DuplicateNameStyle::None) return std::unexpected(target_taken_text(name.string()));
            // Numbered from the planned name each time, so suffixes don't pile up when several
            // names are taken in turn.
            name = unique_output_path(planned, style);
        }
        return std::unexpected(target_taken_text(name.string()));
    }
    if (m_fd < 0) return std::unexpected(std::string("nothing was written"));
    // Attributes and flush come before the link, so the file has its final permissions and its
    // data on disk by the time its name shows.
    if (auto kept = keep_source_attributes(m_fd, source); !kept) return std::unexpected(kept.error());
    if (::fsync(m_fd) != 0) return std::unexpected(platform::last_os_error_text());
    // Linking through /proc with AT_SYMLINK_FOLLOW names an open unnamed file without the
    // privilege that linking a bare descriptor requires.
    const std::string unnamed = "/proc/self/fd/" + std::to_string(m_fd);
    fs::path name = planned;
    // A name taken meanwhile is passed over: linkat never replaces a file.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (auto flushed = support::flush_folder_of(name); !flushed) {
                // Not called written: the name goes again, and so does the
                // file once its descriptor is closed.
                ::unlink(name.c_str());
                return std::unexpected(support::unconfirmed_text(name, flushed.error()) +
                                       ", so the encoded file was not kept; the original is as it was.");
            }
            m_published = true;
            return name;
        }
        if (errno != EEXIST) return std::unexpected(platform::last_os_error_text());
        if (style == DuplicateNameStyle::None) return std::unexpected(target_taken_text(name.string()));
        name = unique_output_path(planned, style);
    }
    return std::unexpected(target_taken_text(name.string()));
}

// Clears each handle it releases, so the destructor can follow an explicit call without closing a
// descriptor twice.
void EncodeTarget::discard() {
    if (m_reserved) {
        remove_reserved_output(m_reserved->path);
        m_reserved.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace qb::edits

#pragma once
// The single entry to probing: which prober reads a file, and the probe.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/media/media_model.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::media {

enum class Prober { Mkvmerge, Ffprobe, None };

inline constexpr const char* no_prober_error = "No prober available: install MKVToolNix (preferred) or ffmpeg.";

// True when the extension of the path's last component (the text after its
// last dot, unless that dot starts the name), in lower case, is mkv, mka or
// webm.
bool is_matroska_path(const std::filesystem::path& path);

// mkvmerge needs all of MKVToolNix (mkvmerge, mkvextract, mkvpropedit);
// ffprobe needs ffmpeg beside it. A file that is not Matroska goes to ffprobe
// when it can: later ffmpeg commands name its tracks by ffprobe's stream
// indices ("-map 0:N"), which mkvmerge's track ids do not match outside
// Matroska (mkvmerge numbers an MP4's tracks its own way and leaves out
// streams it can't read, such as mov_text subtitles).
Prober choose_prober(const tools::ToolPaths& tools, const std::string& path);

// Probes a media file with the process's tool table. Changes nothing on disk
// and keeps no state. Errors: no_prober_error, or the chosen tool's error
// (it can't start, it fails, it prints no JSON).
std::expected<ProbedFile, std::string> probe_media_file(const std::string& path);

// The same with a given tool table.
// With a cancel check, the tools stop once it answers true.
std::expected<ProbedFile, std::string> probe_media_file(const std::string& path, const tools::ToolPaths& tools,
                                                        const support::Cancel& cancel = {});

}  // namespace qb::media

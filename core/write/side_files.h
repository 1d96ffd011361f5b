#pragma once
// The subtitle side files a write of a scanned file takes along, as the page
// lists them among the file's tracks: what Apply copies or moves beside the
// written video without writing it in.

#include <vector>

#include <nlohmann/json.hpp>

#include "core/edits/subtitle_sidecars.h"
#include "core/session/session_file.h"

namespace qb::write {

// Of the side files found beside the file, those its write carries: a file
// attached to it and written in (or edited into a copy that is) stays.
std::vector<edits::SubtitleSideFile> carried_side_files(const session::SessionFile& file,
                                                        std::vector<edits::SubtitleSideFile> found);

// The side files as the page lists them, in the given order.
nlohmann::json side_files_view(const std::vector<edits::SubtitleSideFile>& side_files);

}  // namespace qb::write

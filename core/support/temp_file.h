#pragma once
// Private temporary files. Every temporary file the application makes
// (extracted subtitle tracks, converted SRT text, sample encodes) is
// reserved here, so that no other user of a shared temporary folder can
// guess, pre-create or read it.

#include <filesystem>
#include <string_view>

namespace qb::support {

// Reserves a new, empty file named "quillbarrow_" + six random letters or
// digits + `suffix` in the temporary folder ($TMPDIR, else /tmp), created
// exclusively with mode 0600, and returns its full path. Never fails: when no
// such file can be made, a WARN line is logged and the file is created, again
// exclusively, under a predictable name inside the private folder
// (mode 0700) of the application's data folder instead. The caller owns the
// file and deletes it when done.
std::filesystem::path secure_temp_path(std::string_view suffix);

// The temporary folder secure_temp_path uses: $TMPDIR when set and not
// empty, else /tmp.
std::filesystem::path temp_folder();

}  // namespace qb::support

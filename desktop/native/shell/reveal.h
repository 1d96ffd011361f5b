#pragma once
// Shows a file in the desktop's file manager: the FileManager1 ShowItems
// call on the session bus selects it in its folder; without such a service
// the folder is opened with the desktop's default handler.

#include <expected>
#include <string>

namespace qb::shell {

// How the path was shown.
enum class RevealedBy { FileManager, FolderOpened };

std::expected<RevealedBy, std::string> reveal_in_file_manager(const std::string& path);

}  // namespace qb::shell

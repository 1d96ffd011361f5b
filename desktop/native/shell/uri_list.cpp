/*
 * Walks the text line by line and keeps the decoded path of each line that is a file URI on this
 * machine; a line that fails to decode is dropped without ending the walk.
 */
#include "desktop/native/shell/uri_list.h"

#include <glib.h>

namespace qb::shell {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // At the last line end can be text.size(), so start passes it and the loop ends.
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Only plain local file URIs: no host other than localhost.
        GError* error = nullptr;
        gchar* hostname = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &hostname, &error);
        bool local = path != nullptr && (hostname == nullptr || std::string_view(hostname) == "localhost");
        if (local) paths.emplace_back(path);
        g_free(path);
        g_free(hostname);
        if (error != nullptr) g_error_free(error);
    }
    return paths;
}

}  // namespace qb::shell

/*
 * Diverts a notification or finish action to a file as a JSON line, its result telling the caller
 * to skip the real one.
 */
#include "desktop/native/finish/finish_test_log.h"

#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "core/support/file_io.h"

namespace qb::finish {

bool test_finish_hook(const nlohmann::json& record) {
    const char* path = std::getenv("QUILLBARROW_TEST_FINISH_LOG");
    if (path == nullptr) return false;
    // Invalid UTF-8, possible in file names, is replaced; dump() would throw on it by default.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    static std::mutex appending;
    std::lock_guard guard(appending);
    support::UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return true;
    (void)support::write_all(fd.get(), line);
    return true;
}

}  // namespace qb::finish

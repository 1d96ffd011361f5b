/*
 * Puts a new program image in place of the executable on disk and starts it. The image's header is
 * checked before anything is written, and the restarter is called only once the file read back
 * equals the image; each failure comes back as a text.
 */
#include "desktop/native/update/executable_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/support/file_io.h"

namespace qb::update {
namespace {

// An ELF executable for x86-64.
bool is_executable_for_this_machine(std::string_view bytes) {
    // The size test comes first so that bytes 4, 18 and 19 exist. Byte 4 is 2 for a 64-bit file,
    // and bytes 18 and 19 hold the machine number, low byte first. The literal is split because E
    // is a hex digit and would be read as part of the \x7f escape.
    return bytes.size() > 20 &&
           bytes.substr(0, 4) ==
               "\x7f"
               "ELF" &&
           bytes[4] == 2 && static_cast<unsigned char>(bytes[18]) == 0x3e && bytes[19] == 0;
}

}  // namespace

std::expected<void, std::string> exec_restart(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers borrow from `arguments`, which must stay unchanged until execv has run.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    return std::unexpected("QuillBarrow could not start again: " + std::string(std::strerror(errno)));
}

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code error;
    // Linux appends " (deleted)" to this link once the file has been replaced, so the path must be
    // read before an install.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("The running program's file could not be found: " + error.message());
    return path;
}

ExecutableInstaller::ExecutableInstaller(std::filesystem::path executable, std::vector<std::string> arguments,
                                         Restarter restart)
    : m_executable(std::move(executable)), m_arguments(std::move(arguments)), m_restart(std::move(restart)) {}

std::expected<void, std::string> ExecutableInstaller::install(std::string_view artefact) {
    if (!is_executable_for_this_machine(artefact)) {
        return std::unexpected(std::string("The downloaded update is not a program for this computer"));
    }
    struct stat info {};
    mode_t mode = 0755;
    // Carries over the old file's permission bits; 0755 serves when stat fails.
    if (::stat(m_executable.c_str(), &info) == 0) mode = info.st_mode & 07777;
    if (auto written = support::replace_file_atomically(m_executable, artefact, mode); !written) {
        return std::unexpected("The update could not be installed: " + written.error());
    }
    // Read the installed file back before starting it.
    std::ifstream in(m_executable, std::ios::binary);
    std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (installed != artefact) {
        return std::unexpected(std::string("The update could not be installed: the written program differs"));
    }
    // exec_restart comes back only on failure, while another restarter may return success and
    // start the program later.
    return m_restart(m_executable, m_arguments);
}

}  // namespace qb::update

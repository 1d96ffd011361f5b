#pragma once
// The installer of this build: the checked release is the application's new
// executable. It is written beside the running one, read back and compared,
// renamed over it, and the application starts again from it with the same
// arguments.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native/update/updater.h"

namespace qb::update {

// Starts `executable` again with `arguments` (the first is the program
// name), at once or once this run has ended cleanly; a failure's text.
using Restarter = std::function<std::expected<void, std::string>(const std::filesystem::path& executable,
                                                                 const std::vector<std::string>& arguments)>;

// Replaces this process by exec; returns only on failure.
std::expected<void, std::string> exec_restart(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments);

// The running executable (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

class ExecutableInstaller : public Installer {
public:
    ExecutableInstaller(std::filesystem::path executable, std::vector<std::string> arguments,
                        Restarter restart = exec_restart);

    std::expected<void, std::string> install(std::string_view artefact) override;

private:
    std::filesystem::path m_executable;
    std::vector<std::string> m_arguments;
    Restarter m_restart;
};

}  // namespace qb::update

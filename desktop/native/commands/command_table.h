#pragma once
// Every command the page can call: its name, where it runs, its parameters in
// reading order, and its handler. A command whose area is not built yet has
// the handler `not_available`; an area that lands replaces it here with its
// own handler from this folder.

#include <vector>

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

std::vector<dispatch::CommandEntry> command_table();

}  // namespace qb::commands

#pragma once
// Every command the page can call: its name, where it runs, its parameters in
// reading order, its handler, and the page's type of its answer. The page's
// list of commands (desktop/web/src/bridge/nativeCommands.ts) is written
// from this table, and a test fails when the two differ.

#include <vector>

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

std::vector<dispatch::CommandEntry> command_table();

// The records the page reads in events that no answer carries: a track's
// placeholder while a scan reads it, a file whose probe failed, one file's
// result of an Apply.
std::vector<support::JsonShape> event_records();

}  // namespace qb::commands

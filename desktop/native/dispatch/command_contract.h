#pragma once
// The page's side of the command table: every command with its keys, their
// types, and the type of its answer, with the records the answers are made
// of (from their bindings, core/support/json_binding.h), written as the
// TypeScript the page compiles against (desktop/web/src/bridge/
// nativeCommands.ts). The command contract test compares that file with this
// text, so the two can't drift apart unseen.

#include <span>
#include <string>

#include "desktop/native/dispatch/command.h"

namespace qb::dispatch {

// The page's type of one parameter's value: "string", "number",
// "\"batch\" | \"file\"", or the parameter's own page type.
std::string page_type_of(const Param& param);

// The page's type of a value of this form: "string | null", "TrackView[]".
std::string page_type_of(const support::JsonShape& shape);

// The whole file: the commands in name order, then the records and named
// forms of their answers, and the records `events` name (those the events
// carry that no answer does), in name order.
std::string command_contract_typescript(std::span<const CommandEntry> table,
                                        std::span<const support::JsonShape> events = {});

}  // namespace qb::dispatch

/*
 * Turns a caught failure into two texts sharing one message: an error line in the log, which names
 * the label, and the returned user sentence, which doesn't.
 */
#include "core/support/untrusted_input.h"

#include "core/log/diagnostics_log.h"

namespace qb::support {

std::string untrusted_input_failure(std::string_view label, std::string_view message) {
    const std::string text = message.empty() ? std::string("unknown error") : std::string(message);
    log::log_line(log::Level::Error, std::string(label) + ": panicked while processing untrusted input: " + text);
    return "QuillBarrow couldn't read this file — it may be malformed or corrupt. (" + text + ")";
}

}  // namespace qb::support

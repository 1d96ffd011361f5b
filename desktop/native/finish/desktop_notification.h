#pragma once
// Desktop notifications of the queue (its end, a failed file, a finish
// action that failed): a title and a body given to the freedesktop
// notification server on the session bus, or to the test log when that is
// configured.

#include <string>

namespace qb::finish {

// The name the notification server shows as the sender.
inline constexpr const char* notification_app_name = "QuillBarrow";

// Never fails its caller: a notification that can't be shown costs one WARN
// line "queue notification not shown: {}", and only the first in a run. The body is escaped as markup
// when the server announces "body-markup". Elsewhere (the summary, and the
// body for a server without it) "&", "<" and ">" are sent as their
// full-width look-alikes: a server that parses markup regardless draws
// them, and one that doesn't shows no escapes.
void notify_desktop(const std::string& title, const std::string& body);

}  // namespace qb::finish

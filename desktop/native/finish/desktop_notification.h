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
// only when the server announces "body-markup" (it would otherwise read
// "<" and "&" in a file name as markup, or show the escapes literally).
void notify_desktop(const std::string& title, const std::string& body);

}  // namespace qb::finish

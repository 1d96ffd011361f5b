/*
 * Gives a role's text from the EnumNames table, whose rows follow the enum's order.
 */
#include "core/media/disc_rip_info.h"

namespace qb::media {

std::string_view disc_role_text(DiscRole role) { return support::enum_name(role); }

}  // namespace qb::media

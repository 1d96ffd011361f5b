#pragma once
// The build settings of the title lookup service, as given (possibly empty).

#include <string_view>

namespace qb::metadata {

std::string_view lookup_service_build_url();
std::string_view lookup_service_build_pass();

}  // namespace qb::metadata

// The title lookup service's address and access pass are build settings
// (QB_LOOKUP_SERVICE_URL, QB_LOOKUP_SERVICE_PASS), empty unless the build
// names them: only this file is compiled with them.

#include "core/metadata/lookup_service_build.h"

#ifndef QB_LOOKUP_SERVICE_URL
#define QB_LOOKUP_SERVICE_URL ""
#endif
#ifndef QB_LOOKUP_SERVICE_PASS
#define QB_LOOKUP_SERVICE_PASS ""
#endif

namespace qb::metadata {

std::string_view lookup_service_build_url() { return QB_LOOKUP_SERVICE_URL; }
std::string_view lookup_service_build_pass() { return QB_LOOKUP_SERVICE_PASS; }

}  // namespace qb::metadata

#pragma once
// Checks a release artefact against its minisign signature: Ed25519 over the
// BLAKE2b-512 hash of the bytes, and the global signature over the signature
// and its trusted comment. The key and the signature come as the Base64 of
// their files' whole text, as they are kept in the build settings and in the
// release manifest.

#include <expected>
#include <string>
#include <string_view>

namespace qb::update {

std::expected<void, std::string> check_minisign(std::string_view bytes, std::string_view signature_base64,
                                                std::string_view public_key_base64);

}  // namespace qb::update

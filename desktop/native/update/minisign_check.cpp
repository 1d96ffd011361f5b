/*
 * Verifies a minisign signature over a block of bytes with libsodium. Key and signature arrive as
 * Base64 of whole text files, so each is decoded once to text, split into lines, and its record
 * lines are decoded again. Format, algorithm and key id are compared before any cryptography; then
 * one signature is verified over the hash of the bytes and a second over the first signature plus
 * the trusted comment. Success needs both.
 */
#include "desktop/native/update/minisign_check.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace qb::update {
namespace {

constexpr std::string_view invalid_encoding_text = "Invalid encoding in minisign data";

// The key's and the signature's algorithm ids, their key id and payload.
constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
// 2 + 8 + 32 = 42 bytes for a key; the signature record below is 2 + 8 + 64 = 74.
constexpr std::size_t public_key_record_size = algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_record_size = algorithm_size + key_id_size + crypto_sign_BYTES;

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Four characters give at most three bytes, and the extra 3 cover an incomplete last group: 10
    // characters get room for 2 * 3 + 3 = 9 bytes and hold at most 7.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_base642bin reports success even when it stops early at a
    // foreign character, so `end` must also be compared with the end of the text. Spaces, tabs and
    // line breaks are skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines are views into `text`, whose buffer must outlive them. A final line break adds no
// empty line, but a blank line between others counts: "a\n\nb" gives three lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view as_text(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The key record from the key file's text, or from its bare key line.
std::optional<std::vector<unsigned char>> public_key_record(std::string_view text) {
    // Two or more lines need the comment line first, and a single line is taken as the key itself.
    // Any other shape leaves the key line empty, which the size check below refuses.
    auto lines = split_lines(text);
    std::string_view key_line = lines.size() >= 2 && lines[0].starts_with("untrusted comment:") ? lines[1]
                                : lines.size() == 1                                             ? lines[0]
                                                                                                : std::string_view{};
    auto record = decode_base64(key_line);
    if (!record || record->size() != public_key_record_size) return std::nullopt;
    return record;
}

}  // namespace

std::expected<void, std::string> check_minisign(std::string_view bytes, std::string_view signature_base64,
                                                std::string_view public_key_base64) {
    // Calling this each time is fine: sodium_init returns 1 when the library is already set up,
    // and only a negative result is a failure.
    if (sodium_init() < 0) return std::unexpected(std::string("The signature could not be checked"));
    auto key_file = decode_base64(public_key_base64);
    if (!key_file) return std::unexpected(std::string(invalid_encoding_text));
    auto key = public_key_record(as_text(*key_file));
    if (!key) return std::unexpected(std::string(invalid_encoding_text));
    // The key's id is "Ed" even for signatures of the hashed form, whose own id is "ED"; the case
    // of the second letter matters.
    if (std::memcmp(key->data(), "Ed", algorithm_size) != 0) {
        return std::unexpected(std::string("Unexpected signature algorithm"));
    }

    auto signature_file = decode_base64(signature_base64);
    if (!signature_file) {
        return std::unexpected(
            std::string("The release signature is not valid Base64; it must be the Base64 form of the contents of the "
                        "signature file made when the release was built"));
    }
    // These views point into `signature_file`, which therefore has to live to the end of the
    // function.
    const auto lines = split_lines(as_text(*signature_file));
    // The four lines are a comment, the signature record, the trusted comment and the global
    // signature; further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
        return std::unexpected(std::string(invalid_encoding_text));
    }
    auto signature = decode_base64(lines[1]);
    auto global_signature = decode_base64(lines[3]);
    if (!signature || signature->size() != signature_record_size || !global_signature ||
        global_signature->size() != crypto_sign_BYTES) {
        return std::unexpected(std::string(invalid_encoding_text));
    }
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), algorithm_size);
    if (algorithm == "Ed") {
        // The older form signs the bytes themselves; only the hashed form is
        // accepted here.
        return std::unexpected(std::string("This signature algorithm is not supported by this implementation"));
    }
    if (algorithm != "ED") return std::unexpected(std::string("Unexpected signature algorithm"));
    // Bytes 2 to 9 of both records are the key id. Comparing them first lets a wrong key be
    // reported as such, not as a failed verification.
    if (std::memcmp(signature->data() + algorithm_size, key->data() + algorithm_size, key_id_size) != 0) {
        return std::unexpected(std::string("The signature was created with a different key than the one provided"));
    }

    // The payload starts at byte 10 in both records; the exact size checks above guarantee the 32
    // key bytes and 64 signature bytes read from there.
    const unsigned char* public_key = key->data() + algorithm_size + key_id_size;
    const unsigned char* signature_bytes = signature->data() + algorithm_size + key_id_size;
    // The hashed form signs the 64-byte unkeyed BLAKE2b digest, so both the digest length and the
    // missing key are part of the format.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), nullptr, 0) != 0 ||
        crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), public_key) != 0) {
        return std::unexpected(std::string("The signature verification failed"));
    }

    // The trusted comment is signed together with the signature.
    const std::string_view trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());
    // The second message is the 64 raw signature bytes followed by the comment without its prefix
    // or line ending: a 20-byte comment makes 84 bytes. The untrusted comment on the first line is
    // covered by neither signature.
    std::vector<unsigned char> global_message(signature_bytes, signature_bytes + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    if (crypto_sign_verify_detached(global_signature->data(), global_message.data(), global_message.size(),
                                    public_key) != 0) {
        return std::unexpected(std::string("The signature verification failed"));
    }
    return {};
}

}  // namespace qb::update

// Build step: compresses the built page's files with brotli into a C++
// source that defines qb::config::embedded_page_assets(), together with the
// policy hash sources: the SHA-256 of every script file (the bundle) and of
// each HTML page's inline scripts.
//
//   qb_embed_page_assets PAGE_DIR OUTPUT.cpp

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, which the hashes depend on. An empty file sets
// the fail state on `out` alone, so it gives an empty string; a file that can't be opened fails on
// `in` and throws.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
    return out.str();
}

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    // Goes in as the room in the buffer and comes back as the compressed length, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli could not compress the page");
    }
    out.resize(size);
    return out;
}

// "'sha256-<standard base64 with padding>'"
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length macro counts the closing zero byte: 32 digest bytes make 44 characters, so the
    // array has 45.
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Changes bytes one for one, so offsets found in the result fit the original text; inline_scripts
// relies on that. The unsigned char parameter keeps bytes above 127 from reaching std::tolower as
// negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    // Tags are searched in the lowered copy but contents cut from the original, since a hash
    // depends on letter case. For "<SCRIPT>A()</SCRIPT>" tag_end is 7 and close is 11, so 3
    // characters from 8 on are taken: "A()".
    std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = folded.find('>', at);
        // A tag or element that never closes ends the search; scripts found before it are kept.
        if (tag_end == std::string::npos) break;
        std::string tag = folded.substr(at, tag_end - at);
        std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        // Asks for white space before src, so that an attribute such as data-src= doesn't count.
        bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // The closing tag has a slash after "<", so the next search doesn't match it again.
        at = close;
    }
    return scripts;
}

// Escapes quotes and backslashes only; the text must hold no line break, which would end the
// literal early.
std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qb_embed_page_assets PAGE_DIR OUTPUT.cpp\n";
        return 2;
    }
    // sodium_init returns 1 when the library is already started, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        std::cerr << "qb_embed_page_assets: libsodium did not start\n";
        return 1;
    }
    try {
        fs::path root = argv[1];
        // Sorted by key, so the numbering of the arrays doesn't depend on the order in which the
        // directory is listed. Keys are paths below the root with forward slashes, such as
        // "/index.html".
        std::map<std::string, fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            files["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
        }
        if (!files.contains("/index.html"))
            throw std::runtime_error(root.string() + " has no index.html: the page was not built");

        std::ostringstream data;
        std::ostringstream entries;
        std::vector<std::string> script_hashes;
        std::map<std::string, std::vector<std::string>> inline_hashes;
        std::size_t index = 0;
        for (const auto& [key, path] : files) {
            std::string bytes = read_bytes(path);
            // Hashed before compression, because a browser checks a policy hash against the
            // decoded script.
            if (key.ends_with(".js")) script_hashes.push_back(sha256_source(bytes));
            if (key.ends_with(".html")) {
                // Makes the page's entry even when it has no inline script, so the page still
                // appears in the output with an empty list.
                auto& hashes = inline_hashes[key];
                for (const std::string& script : inline_scripts(bytes)) hashes.push_back(sha256_source(script));
            }
            std::string packed = brotli(bytes);
            data << "const unsigned char file_" << index << "[] = {";
            for (std::size_t i = 0; i < packed.size(); ++i) {
                if (i % 24 == 0) data << "\n   ";
                // Without the step through unsigned char, a byte of 255 could print as a huge
                // number from a negative char.
                data << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
            }
            data << "\n};\n";
            // The length is given by sizeof, since compressed data may contain zero bytes that
            // would end a plain C string.
            entries << "    files.emplace(" << cpp_string(key) << ", std::string(reinterpret_cast<const char*>(file_"
                    << index << "), sizeof file_" << index << "));\n";
            ++index;
        }

        std::ostringstream out;
        out << "// Made by qb_embed_page_assets from the page's build; not to be edited.\n"
            << "#include \"desktop/native/config/embedded_assets.h\"\n\n"
            << "namespace qb::config {\n\nnamespace {\n\n"
            << data.str() << "\n}  // namespace\n\n"
            << "EmbeddedAssetSet embedded_page_assets() {\n"
            << "    EmbeddedAssetSet::Files files;\n"
            << entries.str() << "    std::vector<HashSource> every_page;\n";
        for (const std::string& hash : script_hashes) {
            out << "    every_page.push_back({HashSource::Kind::Script, " << cpp_string(hash) << "});\n";
        }
        out << "    std::map<std::string, std::vector<HashSource>, std::less<>> inline_by_page;\n";
        for (const auto& [page, hashes] : inline_hashes) {
            out << "    inline_by_page[" << cpp_string(page) << "];\n";
            for (const std::string& hash : hashes) {
                out << "    inline_by_page[" << cpp_string(page) << "].push_back({HashSource::Kind::Script, "
                    << cpp_string(hash) << "});\n";
            }
        }
        out << "    return EmbeddedAssetSet(std::move(files), std::move(every_page), std::move(inline_by_page));\n"
            << "}\n\n}  // namespace qb::config\n";

        fs::path output = argv[2];
        fs::create_directories(output.parent_path());
        // Written beside the target and renamed at the end, so a failed write leaves an earlier
        // output untouched.
        fs::path temporary = output;
        temporary += ".tmp";
        {
            // The inner block closes the stream before the rename.
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << out.str();
            if (!file.flush()) throw std::runtime_error("cannot write " + temporary.string());
        }
        fs::rename(temporary, output);
    } catch (const std::exception& e) {
        std::cerr << "qb_embed_page_assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

/*
 * Reads, checks and writes settings.json around one table of fields. parse_settings finds the row
 * for each value and assign puts it into the matching Settings member; settings_json_text walks
 * the same table to write them out. read_settings_file falls back to the defaults when the file
 * can't be read or parsed, while settings_file_problem gives the reason, which save_settings uses
 * to set such a file aside before replacing it. The process-wide offline flag and the choice of
 * the TMDB key in effect are here as well.
 */
#include "core/settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"
#include "core/support/file_io.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/utf8/utf8.h"

namespace qb::settings {

namespace {

using nlohmann::json;
using support::JsonTextReader;

// The kind picks both the JSON type that is accepted and the accessor that is used. A row must
// have a case in the accessor of its kind, because the null an accessor gives for other rows is
// dereferenced unchecked.
enum class Kind { Version, Secret, Text, Flag };

struct Field {
    const char* name;
    Kind kind;
};

// Declaration order: the positional form and the writer follow it.
constexpr Field fields[] = {
    {"settings_format_version", Kind::Version},
    {"tmdb_api_key", Kind::Secret},
    {"metadata_provider", Kind::Text},
    {"opensubtitles_api_key", Kind::Secret},
    {"preferred_language", Kind::Text},
    {"theme", Kind::Text},
    {"output_folder", Kind::Text},
    {"organise_into_library", Kind::Flag},
    {"movies_library_folder", Kind::Text},
    {"tv_library_folder", Kind::Text},
    {"keep_original", Kind::Flag},
    {"inspect_subtitles_on_scan", Kind::Flag},
    {"show_poster_artwork", Kind::Flag},
    {"offline_mode", Kind::Flag},
    {"notify_queue", Kind::Flag},
    {"queue_finish_action", Kind::Text},
};
constexpr std::size_t field_count = std::size(fields);

// Member access by field number, in the table's order.
std::string* text_field(Settings& s, std::size_t i) {
    // The case numbers are positions in `fields` ("theme" is row 5, for example), so adding or
    // moving a row means renumbering here, in flag_field and in secret_field.
    switch (i) {
    case 2: return &s.metadata_provider;
    case 4: return &s.preferred_language;
    case 5: return &s.theme;
    case 6: return &s.output_folder;
    case 8: return &s.movies_library_folder;
    case 9: return &s.tv_library_folder;
    case 15: return &s.queue_finish_action;
    default: return nullptr;
    }
}

bool* flag_field(Settings& s, std::size_t i) {
    switch (i) {
    case 7: return &s.organise_into_library;
    case 10: return &s.keep_original;
    case 11: return &s.inspect_subtitles_on_scan;
    case 12: return &s.show_poster_artwork;
    case 13: return &s.offline_mode;
    case 14: return &s.notify_queue;
    default: return nullptr;
    }
}

std::optional<std::string>* secret_field(Settings& s, std::size_t i) {
    return i == 1 ? &s.tmdb_api_key : i == 3 ? &s.opensubtitles_api_key : nullptr;
}

// Takes one value for field i; false when its JSON type is not accepted.
bool assign(Settings& s, std::size_t i, const json& value) {
    switch (fields[i].kind) {
    case Kind::Version:
        // Our reader keeps integers apart from 1.0; negative ones are signed.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) return false;
        // The range check above makes this cast exact: 4294967295 still fits, and 4294967296 has
        // been refused.
        s.settings_format_version = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return true;
    case Kind::Secret:
        // Null is accepted for secrets alone, matching what settings_json_text writes for an
        // absent key. A null for "theme" makes the whole parse fail.
        if (value.is_null()) {
            *secret_field(s, i) = std::nullopt;
            return true;
        }
        if (!value.is_string()) return false;
        *secret_field(s, i) = value.get<std::string>();
        return true;
    case Kind::Text:
        if (!value.is_string()) return false;
        *text_field(s, i) = value.get<std::string>();
        return true;
    case Kind::Flag:
        if (!value.is_boolean()) return false;
        *flag_field(s, i) = value.get<bool>();
        return true;
    }
    return false;
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
    if (!utf8::is_valid_utf8(text)) return std::unexpected("not UTF-8");
    // Starting from the defaults gives a value to each key the file leaves out, and to the fields
    // after the end of a short array.
    Settings settings = default_settings();
    JsonTextReader reader(text);
    auto first = reader.peek();
    if (first == '{') {
        if (auto begun = reader.begin_object("struct Settings"); !begun) return std::unexpected(begun.error().text());
        bool seen[field_count] = {};
        while (true) {
            auto key = reader.next_key();
            if (!key) return std::unexpected(key.error().text());
            if (!*key) break;
            // field_count is one past the last row and stands for "no such field".
            std::size_t index = field_count;
            for (std::size_t i = 0; i < field_count; ++i) {
                if (**key == fields[i].name) index = i;
            }
            if (index == field_count) {
                // The value of an unknown key is passed over, so a file with additional keys still
                // loads; those keys are gone after the next save.
                if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error().text());
                continue;
            }
            // Only known keys are tracked, so an unknown one may repeat. As with each error here,
            // the values already taken are thrown away and none of the file is used.
            if (seen[index]) return std::unexpected("duplicate field `" + **key + "`");
            seen[index] = true;
            auto value = reader.read_value();
            if (!value) return std::unexpected(value.error().text());
            if (!assign(settings, index, *value)) return std::unexpected("invalid type for `" + **key + "`");
        }
    } else if (first == '[') {
        if (auto begun = reader.begin_array("struct Settings"); !begun) return std::unexpected(begun.error().text());
        // In the array form the position alone names the field: [1, null] fills the version and
        // the first secret and leaves the other fourteen fields at their defaults.
        std::size_t index = 0;
        while (true) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error().text());
            if (!*more) break;
            // Tested before the value is read, since assign would index past the table: 0 to 15
            // are valid, and a seventeenth element fails.
            if (index == field_count) return std::unexpected("more than sixteen elements");
            auto value = reader.read_value();
            if (!value) return std::unexpected(value.error().text());
            if (!assign(settings, index, *value)) return std::unexpected("invalid type for element");
            ++index;
        }
    } else {
        return std::unexpected("neither an object nor an array");
    }
    if (auto done = reader.finish(); !done) return std::unexpected(done.error().text());
    // The version in the file is only checked for its type and range. Whatever it was, the
    // settings carry 1 from here on, and so does the next save.
    settings.settings_format_version = 1;
    return settings;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Nothing is returned only for a file that can't be opened or read. An empty file gives an
    // empty string and is left to the parser to judge.
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(buffer).str();
}

}  // namespace

Settings default_settings() { return Settings{}; }

std::optional<MetadataSource> chosen_source(const Settings& settings) {
    // Loading accepts any string as the provider and it becomes an enum value only here, so a name
    // the enum doesn't know survives a load and a save.
    return support::enum_from_name<MetadataSource>(settings.metadata_provider);
}

std::optional<std::filesystem::path> settings_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Settings read_settings_file(const std::filesystem::path& path) {
    auto text = read_text(path);
    // A missing file and a broken one look the same to the caller; settings_file_problem is what
    // tells them apart.
    if (!text) return default_settings();
    auto parsed = parse_settings(*text);
    return parsed ? *parsed : default_settings();
}

std::optional<std::string> settings_file_problem(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file is no problem to report, as save_settings simply creates it.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto text = read_text(path);
    if (!text) return "could not be read";
    auto parsed = parse_settings(*text);
    if (!parsed) return parsed.error();
    return std::nullopt;
}

std::string settings_json_text(const Settings& settings) {
    // The field accessors return pointers to non-const members, so they need a Settings object
    // that can be changed.
    Settings copy = settings;
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    for (std::size_t i = 0; i < field_count; ++i) {
        writer.key(fields[i].name);
        switch (fields[i].kind) {
        case Kind::Version: writer.unsigned_integer(copy.settings_format_version); break;
        case Kind::Secret: {
            const auto& secret = *secret_field(copy, i);
            if (secret) {
                writer.string(*secret);
            } else {
                writer.null();
            }
            break;
        }
        case Kind::Text: writer.string(*text_field(copy, i)); break;
        case Kind::Flag: writer.boolean(*flag_field(copy, i)); break;
        }
    }
    writer.end_object();
    return out;
}

std::expected<void, std::string> save_settings(const std::filesystem::path& path, const Settings& settings) {
    std::error_code ec;
    // A bare file name has no directory part, so there is nothing to create. Directories that
    // already exist are no error.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    }
    // A file we could not read would be lost by the rename below: keep it
    // beside the new one for the user to look at.
    if (auto problem = settings_file_problem(path)) {
        auto aside = path;
        // Appending to the full path keeps the old file in the same directory, and the time in
        // seconds tells files set aside on different occasions apart.
        aside += ".unreadable-" + std::to_string(::time(nullptr));
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            log::log_line(log::Level::Warn, "settings.json could not be read (" + *problem + ") \xE2\x80\x94 kept as " +
                                                aside.filename().string() + " and replaced by the current settings");
        }
    }

    // The file may hold an API key in plain text when no credential store is
    // usable, so it stays private to the user (0600).
    return support::replace_file_atomically(path, settings_json_text(settings), 0600);
}

std::atomic<bool>& offline_flag() {
    // Created on first use, which the language makes safe across threads. It reads false until
    // load_settings stores the saved choice.
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<std::string> effective_tmdb_api_key(const Settings& settings) {
    if (const char* env = std::getenv("QUILLBARROW_TMDB_API_KEY")) {
        std::string_view value{env};
        // The environment goes before the settings, but an empty or malformed value there is
        // passed over and doesn't switch off a key from the settings.
        if (!value.empty() && utf8::is_valid_utf8(value)) return std::string{value};
    }
    // An empty key counts as none, so callers get either usable text or nothing.
    if (settings.tmdb_api_key && !settings.tmdb_api_key->empty()) return settings.tmdb_api_key;
    return std::nullopt;
}

}  // namespace qb::settings

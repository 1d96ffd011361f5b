#include "core/edits/header_changes.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "core/media/track_flags.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace {

constexpr std::uint32_t ebml_header_id = 0x1A45DFA3;
constexpr std::uint32_t doc_type_version_id = 0x4287;
constexpr std::uint32_t doc_type_read_version_id = 0x4285;
constexpr std::uint32_t segment_id = 0x18538067;
constexpr std::uint32_t seek_head_id = 0x114D9B74;
constexpr std::uint32_t info_id = 0x1549A966;
constexpr std::uint32_t tracks_id = 0x1654AE6B;
constexpr std::uint32_t cues_id = 0x1C53BB6B;
constexpr std::uint32_t chapters_id = 0x1043A770;
constexpr std::uint32_t tags_id = 0x1254C367;
constexpr std::uint32_t attachments_id = 0x1941A469;
constexpr std::uint32_t cluster_id = 0x1F43B675;
constexpr std::uint32_t void_id = 0xEC;
constexpr std::uint32_t crc32_id = 0xBF;
constexpr std::uint32_t track_entry_id = 0xAE;
constexpr std::uint32_t track_type_id = 0x83;
constexpr std::uint32_t title_id = 0x7BA9;
constexpr std::uint32_t name_id = 0x536E;
constexpr std::uint32_t language_id = 0x22B59C;
constexpr std::uint32_t language_ietf_id = 0x22B59D;
constexpr std::uint32_t flag_default_id = 0x88;

// The elements of Info and Tracks are read whole; larger ones are no
// film's, and are judged as half written.
constexpr std::size_t largest_read_element = 16 * 1024 * 1024;
constexpr std::size_t compare_block = 1024 * 1024;
// Room for a new SeekHead, the Voids and the rounding of sizes.
constexpr std::uint64_t growth_slack = 64 * 1024;

// The element IDs of mkvpropedit's track properties, and their default
// values where the element is absent.
struct TrackProperty {
    std::string_view name;
    std::uint32_t id;
    std::uint64_t absent_value;
};

constexpr std::uint32_t flag_element_id(bool media::TrackFlags::*member) {
    if (member == &media::TrackFlags::is_default) return flag_default_id;
    if (member == &media::TrackFlags::forced) return 0x55AA;
    if (member == &media::TrackFlags::hearing_impaired) return 0x55AB;
    if (member == &media::TrackFlags::visual_impaired) return 0x55AC;
    if (member == &media::TrackFlags::commentary) return 0x55AF;
    return 0x55AE;
}

// The flag properties mkvpropedit sets, from the one table of spellings;
// FlagEnabled besides.
std::optional<TrackProperty> flag_property(std::string_view name) {
    for (const auto& spelling : media::track_flag_spellings) {
        if (spelling.mkvpropedit_property == name) {
            const std::uint32_t id = flag_element_id(spelling.member);
            return TrackProperty{name, id, id == flag_default_id ? 1u : 0u};
        }
    }
    if (name == "flag-enabled") return TrackProperty{name, 0xB9, 1};
    return std::nullopt;
}

bool known_track_property(std::string_view name) {
    return name == "name" || name == "language" || flag_property(name).has_value();
}

// "track:a1" and its kind: 'a', 's', 'v' (by type) and the number.
struct TrackSelector {
    std::uint64_t type = 0;
    std::uint64_t number = 0;
};

std::optional<TrackSelector> track_selector(std::string_view selector) {
    if (!selector.starts_with("track:") || selector.size() < 8) return std::nullopt;
    const char kind = selector[6];
    std::uint64_t type = 0;
    if (kind == 'a') type = 2;
    if (kind == 's') type = 0x11;
    if (kind == 'v') type = 1;
    if (type == 0) return std::nullopt;
    std::uint64_t number = 0;
    const std::string_view digits = selector.substr(7);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc{} || end != digits.data() + digits.size() || number == 0) return std::nullopt;
    return TrackSelector{type, number};
}

// ---- Element headers ----

struct Element {
    std::uint32_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t data = 0;
    std::optional<std::uint64_t> size{};

    std::uint64_t end() const { return data + size.value_or(0); }
};

std::size_t vint_length(unsigned char first, std::size_t longest) {
    if (first == 0) return 0;
    const auto length = static_cast<std::size_t>(std::countl_zero(first)) + 1;
    return length <= longest ? length : 0;
}

// The element header at the start of `bytes`: its id, its header length and
// its size (none when unknown); none when it is damaged or cut short.
struct Header {
    std::uint32_t id = 0;
    std::size_t length = 0;
    std::optional<std::uint64_t> size{};
};

std::optional<Header> header_of(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::size_t id_length = vint_length(static_cast<unsigned char>(bytes[0]), 4);
    if (id_length == 0 || bytes.size() <= id_length) return std::nullopt;
    const std::size_t size_length = vint_length(static_cast<unsigned char>(bytes[id_length]), 8);
    if (size_length == 0 || bytes.size() < id_length + size_length) return std::nullopt;
    Header header{.length = id_length + size_length};
    for (std::size_t i = 0; i < id_length; ++i) header.id = (header.id << 8) | static_cast<unsigned char>(bytes[i]);
    std::uint64_t size = static_cast<unsigned char>(bytes[id_length]) & (0xFFu >> size_length);
    bool all_ones = size == (0xFFu >> size_length);
    for (std::size_t i = 1; i < size_length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[id_length + i]);
        size = (size << 8) | byte;
        all_ones = all_ones && byte == 0xFF;
    }
    if (!all_ones) header.size = size;
    return header;
}

// The element whose header starts at `at` of a file `size` long.
std::optional<Element> element_at(const ByteReader& bytes, std::uint64_t at, std::uint64_t size) {
    if (at >= size) return std::nullopt;
    const auto head = bytes(at, static_cast<std::size_t>(std::min<std::uint64_t>(12, size - at)));
    if (!head) return std::nullopt;
    const auto header = header_of(*head);
    if (!header) return std::nullopt;
    return Element{.id = header->id, .start = at, .data = at + header->length, .size = header->size};
}

// The children of a master element's data: ids and data, in order; none
// when they don't tile it exactly.
struct Child {
    std::uint32_t id = 0;
    std::string_view data{};
};

std::optional<std::vector<Child>> children_of(std::string_view data) {
    std::vector<Child> children;
    while (!data.empty()) {
        const auto header = header_of(data.substr(0, 12));
        if (!header || !header->size || *header->size > data.size() - header->length) return std::nullopt;
        children.push_back({header->id, data.substr(header->length, static_cast<std::size_t>(*header->size))});
        data.remove_prefix(header->length + static_cast<std::size_t>(*header->size));
    }
    return children;
}

// ---- Comparing values as mkvpropedit writes them again ----

std::string_view without_trailing_nuls(std::string_view text) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> unsigned_of(std::string_view data) {
    if (data.size() > 8) return std::nullopt;
    std::uint64_t value = 0;
    for (const char byte : data) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

bool same_children(const std::vector<Child>& a, const std::vector<Child>& b);

// Whether two element values are the same once written again: the same
// bytes, the same text less its padding, the same number in fewer bytes, or
// the same children.
bool same_value(std::string_view a, std::string_view b) {
    if (a == b || without_trailing_nuls(a) == without_trailing_nuls(b)) return true;
    if (a.size() <= 8 && b.size() <= 8) return unsigned_of(a) == unsigned_of(b);
    const auto ca = children_of(a);
    const auto cb = children_of(b);
    return ca && cb && same_children(*ca, *cb);
}

bool ignored_child(std::uint32_t id) { return id == crc32_id || id == void_id; }

std::vector<Child> kept_children(const std::vector<Child>& children) {
    std::vector<Child> kept;
    for (const auto& child : children) {
        if (!ignored_child(child.id)) kept.push_back(child);
    }
    return kept;
}

bool same_children(const std::vector<Child>& a, const std::vector<Child>& b) {
    const auto ka = kept_children(a);
    const auto kb = kept_children(b);
    return std::ranges::equal(
        ka, kb, [](const Child& x, const Child& y) { return x.id == y.id && same_value(x.data, y.data); });
}

// A value the edit may have left in one element of an entry: the old one,
// or the planned one.
struct Allowed {
    std::uint32_t id = 0;
    // The value where the element is absent (a flag's default); none for
    // texts, which may then be absent only where they were or are deleted.
    std::optional<std::uint64_t> absent_value{};
    std::optional<std::string> planned{};
    bool deleted = false;
    // Any value will do (a language: mkvpropedit writes its own spelling of
    // the planned one, in both elements).
    bool any = false;
};

std::optional<std::string_view> value_in(const std::vector<Child>& children, std::uint32_t id) {
    for (const auto& child : children) {
        if (child.id == id) return child.data;
    }
    return std::nullopt;
}

// Whether one element's value now is the old one or the planned one.
bool allowed_value(const Allowed& allowed, const std::vector<Child>& then, const std::vector<Child>& now) {
    if (allowed.any) return true;
    const auto old = value_in(then, allowed.id);
    const auto current = value_in(now, allowed.id);
    if (allowed.absent_value) {
        const auto number = [&](const std::optional<std::string_view>& value) -> std::optional<std::uint64_t> {
            return value ? unsigned_of(*value) : allowed.absent_value;
        };
        const auto now_number = number(current);
        if (now_number == number(old)) return true;
        return allowed.planned && now_number && std::to_string(*now_number) == *allowed.planned;
    }
    if (!current) return !old || allowed.deleted || (allowed.planned && allowed.planned->empty());
    if (old && same_value(*old, *current)) return true;
    return allowed.planned && without_trailing_nuls(*current) == *allowed.planned;
}

// Whether an entry (Info, a TrackEntry) now is the old one with nothing but
// the allowed elements changed.
bool entry_allowed(const std::vector<Child>& then, const std::vector<Child>& now, const std::vector<Allowed>& allowed) {
    const auto is_allowed = [&](std::uint32_t id) {
        return std::ranges::any_of(allowed, [id](const Allowed& a) { return a.id == id; });
    };
    for (const auto& a : allowed) {
        if (!allowed_value(a, then, now)) return false;
    }
    std::vector<Child> rest_then;
    std::vector<Child> rest_now;
    for (const auto& child : then) {
        if (!is_allowed(child.id)) rest_then.push_back(child);
    }
    for (const auto& child : now) {
        if (!is_allowed(child.id)) rest_now.push_back(child);
    }
    return same_children(rest_then, rest_now);
}

// The elements an edit of `target` may change, with their planned values;
// any name, flag, language and title where nothing was planned (`lenient`).
std::vector<Allowed> allowed_in_track(const PlannedHeaderEdit::Target* target, bool lenient) {
    std::vector<Allowed> allowed;
    if (lenient) {
        allowed.push_back({.id = name_id, .any = true});
        allowed.push_back({.id = language_id, .any = true});
        allowed.push_back({.id = language_ietf_id, .any = true});
        for (const auto& spelling : media::track_flag_spellings) {
            allowed.push_back({.id = flag_element_id(spelling.member), .any = true});
        }
        allowed.push_back({.id = 0xB9, .any = true});
        return allowed;
    }
    if (target == nullptr) return allowed;
    for (const auto& [property, value] : target->set) {
        if (property == "name") {
            allowed.push_back({.id = name_id, .planned = value});
        } else if (property == "language") {
            allowed.push_back({.id = language_id, .any = true});
            allowed.push_back({.id = language_ietf_id, .any = true});
        } else if (const auto flag = flag_property(property)) {
            allowed.push_back({.id = flag->id, .absent_value = flag->absent_value, .planned = value});
        }
    }
    for (const auto& property : target->deleted) {
        if (property == "name") allowed.push_back({.id = name_id, .deleted = true});
    }
    return allowed;
}

const PlannedHeaderEdit::Target* target_named(const std::optional<PlannedHeaderEdit>& planned,
                                              std::string_view selector) {
    if (!planned) return nullptr;
    const PlannedHeaderEdit::Target* found = nullptr;
    for (const auto& target : planned->targets) {
        if (target.selector == selector) found = &target;
    }
    return found;
}

std::string track_selector_text(std::uint64_t type, std::uint64_t number) {
    const char kind = type == 2 ? 'a' : type == 0x11 ? 's' : type == 1 ? 'v' : '?';
    return std::string("track:") + kind + std::to_string(number);
}

// Why Info now is not the old one with the planned title; none when it is.
std::optional<std::string> info_change(std::string_view then, std::string_view now,
                                       const std::optional<PlannedHeaderEdit>& planned) {
    const auto old_children = children_of(then);
    const auto new_children = children_of(now);
    if (!old_children || !new_children) return std::nullopt;
    std::vector<Allowed> allowed;
    if (!planned) {
        allowed.push_back({.id = title_id, .any = true});
    } else if (const auto* info = target_named(planned, "info")) {
        for (const auto& [property, value] : info->set) {
            if (property == "title") allowed.push_back({.id = title_id, .planned = value});
        }
        for (const auto& property : info->deleted) {
            if (property == "title") allowed.push_back({.id = title_id, .deleted = true});
        }
    }
    if (entry_allowed(*old_children, *new_children, allowed)) return std::nullopt;
    const bool title_only = entry_allowed(*old_children, *new_children, {{.id = title_id, .any = true}});
    if (title_only) return std::string("its title is not one the edit was to write");
    return std::string("its segment information changed in a way the edit does not write");
}

// Why Tracks now is not the old one with the planned names, flags and
// languages; none when it is.
std::optional<std::string> tracks_change(std::string_view then, std::string_view now,
                                         const std::optional<PlannedHeaderEdit>& planned) {
    const auto old_children = children_of(then);
    const auto new_children = children_of(now);
    if (!old_children || !new_children) return std::nullopt;
    const auto entries = [](const std::vector<Child>& children) {
        std::vector<Child> found;
        for (const auto& child : children) {
            if (child.id == track_entry_id) found.push_back(child);
        }
        return found;
    };
    const auto old_entries = entries(*old_children);
    const auto new_entries = entries(*new_children);
    if (old_entries.size() != new_entries.size()) return std::string("it holds other tracks than before the edit");
    std::vector<std::uint64_t> seen_of_type(0x100, 0);
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
        const auto old_entry = children_of(old_entries[i].data);
        const auto new_entry = children_of(new_entries[i].data);
        if (!old_entry || !new_entry) return std::string("its track headers are damaged");
        const auto type_value = value_in(*old_entry, track_type_id);
        const std::uint64_t type = type_value ? unsigned_of(*type_value).value_or(0) : 0;
        const std::uint64_t number = type < seen_of_type.size() ? ++seen_of_type[type] : 0;
        const auto* target = target_named(planned, track_selector_text(type, number));
        if (!entry_allowed(*old_entry, *new_entry, allowed_in_track(target, !planned))) {
            return "the headers of track " + std::to_string(i + 1) + " are not what the edit was to write";
        }
    }
    return std::nullopt;
}

std::string element_name(std::uint32_t id) {
    switch (id) {
    case cues_id: return "its cues";
    case chapters_id: return "its chapters";
    case tags_id: return "its tags";
    case attachments_id: return "its attachments";
    case cluster_id: return "a cluster";
    case ebml_header_id: return "its EBML header";
    default: return "a part of its headers";
    }
}

std::string added_name(std::uint32_t id) {
    switch (id) {
    case cues_id: return "cues";
    case chapters_id: return "chapters";
    case tags_id: return "tags";
    case attachments_id: return "attachments";
    case cluster_id: return "a cluster";
    default: return "an element";
    }
}

// The top-level elements of a Segment, the ones an edit writes and the
// ones it never does: what another program would have added.
bool is_top_level(std::uint32_t id) {
    switch (id) {
    case seek_head_id:
    case info_id:
    case tracks_id:
    case cues_id:
    case chapters_id:
    case tags_id:
    case attachments_id:
    case cluster_id: return true;
    default: return false;
    }
}

// Where the next top-level element's id stands in `now` from `from` to
// `to`: past half-written bytes, the walk picks up there. None when no id
// stands there.
std::optional<std::uint64_t> next_top_level(const ByteReader& now, std::uint64_t from, std::uint64_t to) {
    if (from >= to || to - from > largest_read_element) return std::nullopt;
    const auto bytes = now(from, static_cast<std::size_t>(to - from));
    if (!bytes) return std::nullopt;
    // The id a SeekHead's SeekID holds (its header 53 AB 84 before it) is
    // not an element.
    constexpr std::string_view seek_id_header = "\x53\xAB\x84";
    for (std::size_t i = 0; i + 4 <= bytes->size(); ++i) {
        std::uint32_t id = 0;
        for (std::size_t k = 0; k < 4; ++k) id = (id << 8) | static_cast<unsigned char>((*bytes)[i + k]);
        const bool sought = i >= 3 ? std::string_view(*bytes).substr(i - 3, 3) == seek_id_header
                                   : std::string_view(*bytes).substr(0, i) == seek_id_header.substr(3 - i);
        if (is_top_level(id) && !sought) return from + i;
    }
    return std::nullopt;
}

// Whether `element` of `now` is whole: its data holds children that fill it
// exactly (the first of them, for one too large to read).
bool holds_whole_children(const ByteReader& now, const Element& element) {
    if (!element.size) return false;
    if (*element.size > largest_read_element) {
        const auto first = element_at(now, element.data, element.end());
        return first && first->size && first->end() <= element.end();
    }
    const auto data = now(element.data, static_cast<std::size_t>(*element.size));
    return data && children_of(*data).has_value();
}

// Kinds of top-level element an edit of headers writes.
bool written_by_edit(std::uint32_t id) {
    return id == seek_head_id || id == info_id || id == tracks_id || id == void_id || id == crc32_id;
}

// A top-level element of the file before the edit.
struct Placed {
    std::uint32_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The top-level elements of the file before the edit between `from` and
// `to` (the head's part of the Segment, or another saved part); the walk
// stops where it can't go on, leaving the rest as one unknown piece (id 0).
void walk_before(const FileBefore& before, std::uint64_t from, std::uint64_t to, std::vector<Placed>& into) {
    for (std::uint64_t at = from; at < to;) {
        const auto element = element_at(before.bytes, at, to);
        if (!element || !element->size || element->end() > to) {
            into.push_back({0, at, to});
            return;
        }
        into.push_back({element->id, at, element->end()});
        at = element->end();
    }
}

// The end of the first saved part: the file's head, or as much of it as
// was saved.
std::uint64_t head_end_of(const FileBefore& before) { return before.saved.empty() ? 0 : before.saved.front().end(); }

// The top-level elements of the saved parts after the first, in order.
void walk_other_saved_parts(const FileBefore& before, std::vector<Placed>& into) {
    for (std::size_t i = 1; i < before.saved.size(); ++i) {
        walk_before(before, before.saved[i].offset, before.saved[i].end(), into);
    }
}

// Whether `length` bytes at `offset` read the same in both files.
bool same_bytes(const ByteReader& a, const ByteReader& b, std::uint64_t offset, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(compare_block, length - done));
        const auto x = a(offset + done, count);
        const auto y = b(offset + done, count);
        if (!x || !y || *x != *y) return false;
        done += count;
    }
    return true;
}

std::optional<std::string> whole_element(const ByteReader& bytes, const Element& element) {
    if (!element.size || *element.size > largest_read_element) return std::nullopt;
    return bytes(element.data, static_cast<std::size_t>(*element.size));
}

// The planned values' bytes, and a little for each element they go in.
std::uint64_t planned_bytes(const std::optional<PlannedHeaderEdit>& planned) {
    if (!planned) return growth_slack;
    std::uint64_t bytes = 0;
    for (const auto& target : planned->targets) {
        for (const auto& [property, value] : target.set) bytes += 2 * (value.size() + 16);
    }
    return bytes;
}

}  // namespace

std::optional<PlannedHeaderEdit> planned_header_edit(const std::vector<std::string>& args) {
    PlannedHeaderEdit planned;
    // The tool, then the file.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& value = args[++i];
        if (!utf8::is_valid_utf8(value)) return std::nullopt;
        if (option == "--edit") {
            if (value != "info" && !track_selector(value)) return std::nullopt;
            planned.targets.push_back({.selector = value});
            continue;
        }
        if (planned.targets.empty()) return std::nullopt;
        auto& target = planned.targets.back();
        const bool info = target.selector == "info";
        if (option == "--set") {
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos) return std::nullopt;
            std::string property = value.substr(0, equals);
            if (info ? property != "title" : !known_track_property(property)) return std::nullopt;
            target.set.emplace_back(std::move(property), value.substr(equals + 1));
        } else if (option == "--delete") {
            if (info ? value != "title" : !known_track_property(value)) return std::nullopt;
            target.deleted.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    return planned;
}

nlohmann::json planned_header_edit_json(const PlannedHeaderEdit& planned) {
    nlohmann::json targets = nlohmann::json::array();
    for (const auto& target : planned.targets) {
        nlohmann::json set = nlohmann::json::array();
        for (const auto& [property, value] : target.set) set.push_back({property, value});
        targets.push_back({{"edit", target.selector}, {"set", std::move(set)}, {"delete", target.deleted}});
    }
    return targets;
}

std::optional<PlannedHeaderEdit> planned_header_edit_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    PlannedHeaderEdit planned;
    for (const auto& item : value) {
        if (!item.is_object()) return std::nullopt;
        const auto edit = item.find("edit");
        const auto set = item.find("set");
        const auto deleted = item.find("delete");
        if (edit == item.end() || !edit->is_string() || set == item.end() || !set->is_array() ||
            deleted == item.end() || !deleted->is_array()) {
            return std::nullopt;
        }
        PlannedHeaderEdit::Target target{.selector = edit->get<std::string>()};
        for (const auto& pair : *set) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                return std::nullopt;
            }
            target.set.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        for (const auto& property : *deleted) {
            if (!property.is_string()) return std::nullopt;
            target.deleted.push_back(property.get<std::string>());
        }
        planned.targets.push_back(std::move(target));
    }
    return planned;
}

std::uint64_t most_growth_of_edit(const FileBefore& before, const std::optional<PlannedHeaderEdit>& planned) {
    std::vector<Placed> elements;
    const std::uint64_t head_end = head_end_of(before);
    const auto header = element_at(before.bytes, 0, head_end);
    if (header && header->size) walk_before(before, header->end(), head_end, elements);
    walk_other_saved_parts(before, elements);
    std::uint64_t rewritten = 0;
    for (const auto& element : elements) {
        if (element.id == seek_head_id || element.id == info_id || element.id == tracks_id) {
            rewritten += element.end - element.start;
        }
    }
    return 2 * rewritten + planned_bytes(planned) + growth_slack;
}

std::optional<std::string> change_no_edit_made(const FileBefore& before, const ByteReader& now, std::uint64_t now_size,
                                               const std::optional<PlannedHeaderEdit>& planned) {
    if (now_size > before.size + most_growth_of_edit(before, planned)) {
        return std::string("it is longer than the edit could have made it");
    }
    // The EBML header: the same, but for the versions mkvpropedit raises.
    const std::uint64_t head_end = head_end_of(before);
    const auto header = element_at(before.bytes, 0, head_end);
    if (!header || header->id != ebml_header_id || !header->size) return std::nullopt;
    {
        const auto then_header = whole_element(before.bytes, *header);
        const auto now_element = element_at(now, 0, now_size);
        const auto now_header = now_element && now_element->id == ebml_header_id && now_element->data == header->data &&
                                        now_element->size == header->size
                                    ? whole_element(now, *now_element)
                                    : std::nullopt;
        const auto then_children = then_header ? children_of(*then_header) : std::nullopt;
        const auto now_children = now_header ? children_of(*now_header) : std::nullopt;
        if (!then_children) return std::nullopt;
        const std::vector<Allowed> versions = {{.id = doc_type_version_id, .any = true},
                                               {.id = doc_type_read_version_id, .any = true}};
        if (!now_children || !entry_allowed(*then_children, *now_children, versions)) {
            return std::string("its EBML header changed, which the edit does not write");
        }
    }

    // The Segment, after any Voids: its id stays, its size may change.
    std::vector<Placed> elements;
    std::uint64_t at = header->end();
    std::optional<Element> segment;
    while (at < head_end) {
        segment = element_at(before.bytes, at, head_end);
        if (!segment || segment->id == segment_id || segment->id != void_id || !segment->size) break;
        elements.push_back({void_id, at, segment->end()});
        at = segment->end();
    }
    if (!segment || segment->id != segment_id) return std::nullopt;
    {
        const auto now_segment = element_at(now, segment->start, now_size);
        if (!now_segment || now_segment->id != segment_id || now_segment->data != segment->data) {
            return std::string("its Segment changed, which the edit does not write");
        }
    }
    walk_before(before, segment->data, head_end, elements);
    walk_other_saved_parts(before, elements);

    // What the edit never writes stays where it was, byte for byte.
    for (const auto& element : elements) {
        if (written_by_edit(element.id)) continue;
        if (element.end > now_size) return std::string("it is shorter than the edit could have left it");
        if (!same_bytes(before.bytes, now, element.start, element.end - element.start)) {
            return element_name(element.id) + " changed, which the edit does not write";
        }
    }

    // Where it writes: runs of the elements it writes, the last one with the
    // bytes it appended; each is read as the elements it holds now.
    struct Run {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    std::vector<Run> runs;
    for (const auto& element : elements) {
        if (!written_by_edit(element.id)) continue;
        if (!runs.empty() && runs.back().end == element.start) {
            runs.back().end = element.end;
        } else {
            runs.push_back({element.start, element.end});
        }
    }
    if (now_size > before.size) {
        if (!runs.empty() && runs.back().end == before.size) {
            runs.back().end = now_size;
        } else {
            runs.push_back({before.size, now_size});
        }
    }
    std::optional<std::string> old_info;
    std::optional<std::string> old_tracks;
    for (const auto& element : elements) {
        const auto placed = element_at(before.bytes, element.start, element.end);
        if (!placed) continue;
        if (element.id == info_id && !old_info) old_info = whole_element(before.bytes, *placed);
        if (element.id == tracks_id && !old_tracks) old_tracks = whole_element(before.bytes, *placed);
    }
    for (auto run : runs) {
        run.end = std::min(run.end, now_size);
        for (std::uint64_t position = run.start; position < run.end;) {
            const auto element = element_at(now, position, now_size);
            const bool whole = element && element->size && element->end() <= run.end;
            // Cut short by the end of the file: being written when the edit
            // was cut short, if it is one the edit writes.
            const bool at_the_end = element && run.end == now_size && (!element->size || element->end() > run.end);
            // Another program's element stands whole where the edit writes.
            if (whole && is_top_level(element->id) && !written_by_edit(element->id) &&
                holds_whole_children(now, *element)) {
                return "it holds " + added_name(element->id) + " the edit did not write";
            }
            if (at_the_end && written_by_edit(element->id)) break;
            if (!whole || !(written_by_edit(element->id))) {
                // Half-written bytes of the edit's own: read on from the next
                // element that stands whole among them.
                const auto next = next_top_level(now, position + 1, run.end);
                if (!next) break;
                position = *next;
                continue;
            }
            if (element->id == info_id && old_info) {
                if (const auto current = whole_element(now, *element)) {
                    if (auto changed = info_change(*old_info, *current, planned)) return changed;
                }
            } else if (element->id == tracks_id && old_tracks) {
                if (const auto current = whole_element(now, *element)) {
                    if (auto changed = tracks_change(*old_tracks, *current, planned)) return changed;
                }
            }
            position = element->end();
        }
    }
    return std::nullopt;
}

}  // namespace qb::edits

// A record's keys bound once: the JSON value and the described form come
// from the same binding, member by member, so a key can't be one thing in
// the value and another in the page's type.

#include "core/support/json_binding.h"

#include <limits>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

using nlohmann::json;

// The names given further down carry no enumerator, only a position, so Short must stay 0 and
// Feature 1 for the texts to match.
enum class Reel { Short, Feature };

}  // namespace
}  // namespace qb::support

// An explicit specialization can't be declared inside the unnamed namespace, so that is closed
// first and opened again afterwards. Reel can still be named from out here, but only within this
// source file.
template <>
struct qb::support::EnumNames<qb::support::Reel> {
    // One text per enumerator, in the order of the enum: index 0 is Reel::Short and index 1 is
    // Reel::Feature. A new enumerator needs its text at the same index.
    static constexpr std::array<std::string_view, 2> names{"short", "feature"};
};

namespace qb::support {
namespace {

// A plain record with one member of each simple kind: text, integer, float, enum and optional.
struct Spool {
    std::string title;
    std::int64_t frames = 0;
    double speed = 0.0;
    Reel reel = Reel::Short;
    std::optional<std::string> note;
};

// The tag parameter carries just the type, so the binding can be had without a Spool value, and
// argument-dependent lookup can find this overload through the tag's template argument.
constexpr auto json_keys(std::type_identity<Spool>) {
    return json_record<Spool>("Spool", key("title", &Spool::title), key("frames", &Spool::frames),
                              key("speed", &Spool::speed), key("reel", &Spool::reel), key("note", &Spool::note));
}

// Holds a Spool as a member, not as a C++ base class; it becomes the base record in JSON through
// the binding below.
struct Can {
    Spool spool;
    std::vector<std::string> labels;
    bool sealed = false;
    std::optional<std::int64_t> shelf;
    std::map<std::string, bool> checks;
    std::pair<std::string, std::int64_t> slot;
};

std::string upper_title(const Can& can) {
    std::string text = can.spool.title;
    // The cast to unsigned char comes first because std::toupper is undefined for a negative char
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Spool's keys are placed beside Can's own instead of under a "spool" key. The three key_if_set
// members disappear when empty, false or without value, while checks and slot are written
// regardless. The shouted key has no member behind it: its value comes from calling upper_title on
// the whole record.
constexpr auto json_keys(std::type_identity<Can>) {
    return json_record<Can>("Can", keys_of(&Can::spool), key_if_set("labels", &Can::labels),
                            key_if_set("sealed", &Can::sealed), key_if_set("shelf", &Can::shelf),
                            key("checks", &Can::checks), key("slot", &Can::slot), derived("shouted", &upper_title));
}

// Gives the keys in the order they were bound, without those of any base.
std::vector<std::string> keys_of_shape(const JsonShape& shape) {
    std::vector<std::string> keys;
    for (const auto& member : shape.members()) keys.emplace_back(member.key);
    return keys;
}

TEST(JsonBinding, a_record_is_written_by_its_bound_keys_with_each_member_in_its_own_form) {
    const Spool spool{.title = "Heat", .frames = 24, .speed = 1.5, .reel = Reel::Feature, .note = std::nullopt};
    // The note has no value but is bound with key, so it appears as null instead of being left
    // out.
    EXPECT_EQ(json_value(spool),
              (json{{"title", "Heat"}, {"frames", 24}, {"speed", 1.5}, {"reel", "feature"}, {"note", nullptr}}));
    // A record converts wherever a JSON value is made from it, in the same form.
    const json converted = spool;
    EXPECT_EQ(converted, json_value(spool));
    // The elements of a vector go through the same conversion, so the list holds one object in the
    // record's own form.
    EXPECT_EQ((json{{"spools", std::vector<Spool>{spool}}}), (json{{"spools", {json_value(spool)}}}));
}

TEST(JsonBinding, a_float_that_is_not_finite_is_null_and_an_optional_without_value_too) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // JSON has no text for NaN or infinity, so the key stays and its value becomes null.
        EXPECT_TRUE(json_value(Spool{.speed = bad})["speed"].is_null()) << bad;
    }
    EXPECT_EQ(json_value(Spool{.note = "scratched"})["note"], "scratched");
    // An empty optional record is null itself, not an object full of nulls.
    EXPECT_EQ(json_value(std::optional<Spool>{}), json(nullptr));
}

TEST(JsonBinding, keys_present_only_when_set_are_left_out_otherwise_and_a_base_record_s_keys_are_merged_in) {
    // Labels, sealed and shelf keep their unset defaults here, so the expected object has no such
    // keys. The pair comes out as the two-element array ["A", 3], and the map as an object.
    Can can{.spool = {.title = "Ran", .frames = 5}, .checks = {{"dust", true}}, .slot = {"A", 3}};
    const json bare = json_value(can);
    EXPECT_EQ(bare, (json{{"title", "Ran"},
                          {"frames", 5},
                          {"speed", 0.0},
                          {"reel", "short"},
                          {"note", nullptr},
                          {"checks", {{"dust", true}}},
                          {"slot", {"A", 3}},
                          {"shouted", "RAN"}}));
    can.labels = {"nitrate"};
    can.sealed = true;
    // Zero is chosen because a test for truth would drop it, while a test for having a value keeps
    // it.
    can.shelf = 0;
    const json full = json_value(can);
    EXPECT_EQ(full.at("labels"), json{"nitrate"});
    EXPECT_EQ(full.at("sealed"), true);
    // Set is having a value: a shelf of 0 is written.
    EXPECT_EQ(full.at("shelf"), 0);
}

TEST(JsonBinding, the_form_names_each_bound_key_with_its_kind_and_the_base_it_extends) {
    const JsonShape spool = json_shape<Spool>();
    ASSERT_EQ(spool.kind, JsonShape::Kind::Record);
    EXPECT_EQ(spool.name, "Spool");
    EXPECT_EQ(keys_of_shape(spool), (std::vector<std::string>{"title", "frames", "speed", "reel", "note"}));
    // The indexes below follow the binding order: 0 is title, 1 frames, 3 reel and 4 note.
    const auto members = spool.members();
    EXPECT_EQ(members[0].shape.kind, JsonShape::Kind::Text);
    EXPECT_EQ(members[1].shape.kind, JsonShape::Kind::Number);
    EXPECT_EQ(members[3].shape.kind, JsonShape::Kind::Literals);
    EXPECT_EQ(members[3].shape.literals, (std::vector<std::string_view>{"short", "feature"}));
    EXPECT_EQ(members[4].shape.kind, JsonShape::Kind::Nullable);
    // Nullable and optional are different things: the note's key is there each time and may hold
    // null, so the member is not optional.
    EXPECT_FALSE(members[4].optional);

    const JsonShape can = json_shape<Can>();
    ASSERT_EQ(can.bases().size(), 1u);
    EXPECT_EQ(can.bases()[0].name, "Spool");
    // The base's keys are the base's: the record lists only its own.
    EXPECT_EQ(keys_of_shape(can), (std::vector<std::string>{"labels", "sealed", "shelf", "checks", "slot", "shouted"}));
    const auto own = can.members();
    EXPECT_TRUE(own[0].optional);
    EXPECT_EQ(own[0].shape.kind, JsonShape::Kind::List);
    EXPECT_TRUE(own[1].optional);
    // False is never written for sealed, so its form is the literal true and not a boolean.
    EXPECT_EQ(own[1].shape.kind, JsonShape::Kind::True);
    // Present only when set: its form when present, no null.
    EXPECT_EQ(own[2].shape.kind, JsonShape::Kind::Number);
    EXPECT_EQ(own[3].shape.kind, JsonShape::Kind::Map);
    EXPECT_EQ(own[4].shape.kind, JsonShape::Kind::Tuple);
    EXPECT_EQ(own[5].shape.kind, JsonShape::Kind::Text);
    EXPECT_FALSE(own[5].optional);
}

TEST(JsonBinding, an_enum_reads_back_from_its_exact_texts_only) {
    EXPECT_EQ(enum_name(Reel::Feature), "feature");
    EXPECT_EQ(enum_from_name<Reel>("short"), Reel::Short);
    // Wrong case, a trailing space, an empty text and one letter too many each give no value:
    // nothing is trimmed, folded or matched by prefix.
    for (std::string_view other : {"Short", "short ", "", "features"}) {
        EXPECT_EQ(enum_from_name<Reel>(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace qb::support

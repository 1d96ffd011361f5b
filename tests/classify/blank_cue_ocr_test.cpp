// The comparison's OCR of picture cues that the timing sample matches but
// whose text was never read, on PGS and VobSub files made here with the PGS
// writer, ffmpeg and mkvextract, read by the real Tesseract.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/cross_comparison.h"
#include "core/classify/cue_words.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::classify {
namespace {

namespace fs = std::filesystem;
using media::SubtitleKind;
using media::SubtitleTrack;
using test::FixtureCue;

constexpr const char* dialogue_lines[] = {
    "Bring the lantern inside",   "Nobody crossed the river tonight",
    "Open the window slowly",     "Fetch more water tomorrow",
    "Keep the horses quiet",      "Somebody stole my green jacket",
    "Wait beside the old bridge", "Count every coin twice",
};
// A different script over the same moments: no word in common with the dialogue.
constexpr const char* commentary_lines[] = {
    "We filmed this in winter", "Our budget ran out here",     "This actor improvised everything",
    "Lighting took four hours", "I rewrote this scene",        "Producers hated that shot",
    "Rain machines broke down", "Editing saved this sequence",
};
constexpr std::size_t line_count = std::size(dialogue_lines);
constexpr std::int64_t short_line_ms = 40'000;
constexpr std::int64_t lone_cue_ms = 50'000;

// Eight lines, one every 3 s from 1 s, then a one-word line at 40 s, then
// (when given) a cue at 50 s that nothing else shows.
std::vector<FixtureCue> timed(const char* const (&lines)[line_count], std::string_view short_line,
                              std::string_view lone_cue = {}) {
    std::vector<FixtureCue> cues;
    for (std::size_t i = 0; i < line_count; ++i) {
        const auto start = 1000 + static_cast<std::int64_t>(i) * 3000;
        cues.push_back({start, start + 2000, lines[i]});
    }
    cues.push_back({short_line_ms, short_line_ms + 1000, std::string(short_line)});
    if (!lone_cue.empty()) cues.push_back({lone_cue_ms, lone_cue_ms + 1000, std::string(lone_cue)});
    return cues;
}

std::vector<FixtureCue> dialogue() { return timed(dialogue_lines, "Yes."); }
// The SDH version: the same lines and a sound cue of its own.
std::vector<FixtureCue> sdh_dialogue() { return timed(dialogue_lines, "Yes.", "[DOOR SLAMS]"); }
std::vector<FixtureCue> commentary() { return timed(commentary_lines, "Right.", "[LAUGHTER]"); }

SubtitleTrack english_track(std::int64_t index, const std::vector<FixtureCue>& cues) {
    SubtitleTrack track;
    track.track_index = index;
    track.language = "eng";
    track.kind = SubtitleKind::Full;
    track.confidence = 0.5;
    for (const auto& cue : cues)
        track.cues.push_back({.start_ms = cue.start_ms, .end_ms = cue.end_ms, .text = cue.text});
    return track;
}

// A picture track whose whole text was read.
SubtitleTrack read_picture_track(std::int64_t index, const std::vector<FixtureCue>& cues) {
    SubtitleTrack track = english_track(index, cues);
    track.codec = "S_HDMV/PGS";
    track.is_image_based = true;
    track.has_ocr_text = true;
    return track;
}

// A picture track whose sampled OCR read only its first picture: every other
// cue has the picture's times but no text.
SubtitleTrack sampled_picture_track(std::int64_t index, const std::vector<FixtureCue>& cues) {
    SubtitleTrack track = read_picture_track(index, cues);
    for (std::size_t i = 1; i < track.cues.size(); ++i) track.cues[i].text.clear();
    return track;
}

ExtractedTrackFile single(const fs::path& path) { return {.path = path, .form = ExtractedTrackFile::Form::Single}; }
ExtractedTrackFile vobsub(const fs::path& idx) { return {.path = idx, .form = ExtractedTrackFile::Form::VobSubPair}; }

// Every word of the line, as the comparison counts words, is in the text.
bool reads_as(const std::string& text, std::string_view line) {
    const auto words = cue_word_set(text);
    for (const auto& word : cue_word_set(line)) {
        if (!words.contains(word)) return false;
    }
    return true;
}

std::string describe(const ExtraCueTexts& texts) {
    std::string out;
    for (const auto& [key, text] : texts) {
        out += "\n  (" + std::to_string(key.first) + ", " + std::to_string(key.second) + ") " + text;
    }
    return out;
}

// How the second picture track (track 6, a copy of track 5) is kept, and
// when the comparison is cancelled.
enum class SecondFile { SamePgs, VobSub, VobSubWithoutSub, PgsTooShort, None };
enum class Cancel { Never, AfterFirstTrack, FromTheStart };

TEST(BlankCueOcr, only_blank_cues_matched_by_a_sample_are_read_track_by_track) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.tesseract && tools.mkvextract, "needs Tesseract and MKVToolNix");
    const fs::path read_sup = test::pgs_sup("blank-ocr-dialogue.sup", dialogue());
    const fs::path sdh_sup = test::pgs_sup("blank-ocr-sdh.sup", sdh_dialogue());
    const auto sdh_vobsub = test::vobsub_pair("blank-ocr-sdh-vobsub.sup", sdh_dialogue());
    auto first_half = sdh_dialogue();
    first_half.resize(4);
    const fs::path short_sup = test::pgs_sup("blank-ocr-sdh-first-half.sup", first_half);
    test::TempDir temp;
    fs::copy_file(sdh_vobsub.idx, temp / "lonely.idx");

    // Track 2 is text, 4 a fully read picture track, 5 and 6 SDH picture
    // tracks with only their first cue read. The text track is always the
    // one searched against a picture track's sample, so only track 4's
    // sample (its eight dialogue lines; the one-word line at 40 s is too
    // short to be sampled) asks for pictures of 5 and 6: cues 1 to 7. Cue 0
    // already has text, cue 8 (40 s) lies only under cues that are not
    // sampled, and cue 9 (50 s) under nothing.
    const std::vector<SubtitleTrack> tracks{english_track(2, dialogue()), read_picture_track(4, dialogue()),
                                            sampled_picture_track(5, sdh_dialogue()),
                                            sampled_picture_track(6, sdh_dialogue())};

    struct Case {
        const char* what;
        SecondFile second;
        Cancel cancel;
        std::set<std::int64_t> read;
    };
    const Case cases[] = {
        {"both kept as PGS", SecondFile::SamePgs, Cancel::Never, {5, 6}},
        {"second kept as a VobSub pair", SecondFile::VobSub, Cancel::Never, {5, 6}},
        {"second's .sub is missing", SecondFile::VobSubWithoutSub, Cancel::Never, {5}},
        {"second's PGS lacks a needed picture", SecondFile::PgsTooShort, Cancel::Never, {5}},
        {"second has no kept file", SecondFile::None, Cancel::Never, {5}},
        {"cancelled after the first track", SecondFile::SamePgs, Cancel::AfterFirstTrack, {5}},
        {"cancelled from the start", SecondFile::SamePgs, Cancel::FromTheStart, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptTrackFiles kept{{4, single(read_sup)}, {5, single(sdh_sup)}};
        switch (c.second) {
        case SecondFile::SamePgs: kept[6] = single(sdh_sup); break;
        case SecondFile::VobSub: kept[6] = vobsub(sdh_vobsub.idx); break;
        case SecondFile::VobSubWithoutSub: kept[6] = vobsub(temp / "lonely.idx"); break;
        case SecondFile::PgsTooShort: kept[6] = single(short_sup); break;
        case SecondFile::None: break;
        }
        // The comparison asks before each track on the caller's thread; the
        // OCR threads ask too and are let through, so a cancel lands exactly
        // between two tracks.
        const auto caller = std::this_thread::get_id();
        int asks = 0;
        const support::Cancel cancel = support::Cancel::when([&] {
            if (std::this_thread::get_id() != caller) return false;
            ++asks;
            return c.cancel == Cancel::FromTheStart || (c.cancel == Cancel::AfterFirstTrack && asks > 1);
        });

        const auto texts = read_blank_matched_cues(tracks, kept, *tools.tesseract, cancel);

        std::set<std::pair<std::int64_t, std::uint64_t>> expected;
        for (const auto index : c.read) {
            for (std::uint64_t cue = 1; cue < line_count; ++cue) expected.insert({index, cue});
        }
        std::set<std::pair<std::int64_t, std::uint64_t>> keys;
        for (const auto& [key, text] : texts) {
            keys.insert(key);
            if (key.second < line_count) {
                EXPECT_TRUE(reads_as(text, dialogue_lines[key.second])) << describe(texts);
            }
        }
        EXPECT_EQ(keys, expected) << describe(texts);
        // Asked once per track that has cues to read, whatever it answers.
        EXPECT_EQ(asks, 2);
    }
}

TEST(BlankCueOcr, the_read_texts_decide_how_a_picture_track_relates_to_its_neighbour) {
    const auto found = tools::tool_paths();
    QB_REQUIRE(found.tesseract, "needs Tesseract");
    tools::ToolPaths without_tesseract = found;
    without_tesseract.tesseract.reset();
    const fs::path read_sup = test::pgs_sup("blank-ocr-dialogue.sup", dialogue());
    const fs::path sdh_sup = test::pgs_sup("blank-ocr-sdh.sup", sdh_dialogue());
    const fs::path commentary_sup = test::pgs_sup("blank-ocr-commentary.sup", commentary());

    struct Case {
        const char* what;
        bool commentary;
        const tools::ToolPaths* tools;
        bool cancelled;
        SubtitleKind kind;
        const char* line;  // the start of the line the verdict adds, if any
    };
    const Case cases[] = {
        {"SDH pictures read", false, &found, false, SubtitleKind::Sdh,
         "matches track 4's dialogue line for line, with 10 cues to its 9 (11% more)"},
        {"SDH pictures, no Tesseract", false, &without_tesseract, false, SubtitleKind::Full, nullptr},
        {"SDH pictures, cancelled", false, &found, true, SubtitleKind::Full, nullptr},
        {"commentary pictures read", true, &found, false, SubtitleKind::Commentary,
         "compared with track 4: only 0 of 8 lines match what that track shows at the same moment"},
        {"commentary, no Tesseract", true, &without_tesseract, false, SubtitleKind::Full, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Track 5's content pass was fairly sure it is full subtitles; only
        // what its unread pictures say can change that.
        std::vector<SubtitleTrack> tracks{read_picture_track(4, dialogue()),
                                          sampled_picture_track(5, c.commentary ? commentary() : sdh_dialogue())};
        tracks[1].confidence = 0.75;
        const KeptTrackFiles kept{{4, single(read_sup)}, {5, single(c.commentary ? commentary_sup : sdh_sup)}};
        media::CreditsSource no_credits;

        cross_compare_subtitles(tracks, kept, *c.tools, support::Cancel::when([&] { return c.cancelled; }), no_credits);

        const auto& picture = tracks[1];
        std::string evidence;
        for (const auto& line : picture.evidence) evidence += "\n  " + line;
        EXPECT_EQ(picture.kind, c.kind) << evidence;
        const bool has_comparison_line = std::ranges::any_of(picture.evidence, [](const std::string& line) {
            return line.starts_with("matches track ") || line.starts_with("compared with track ");
        });
        if (c.line) {
            EXPECT_TRUE(std::ranges::any_of(picture.evidence, [&](const std::string& line) {
                return line.starts_with(c.line);
            })) << evidence;
        } else {
            EXPECT_FALSE(has_comparison_line) << evidence;
            EXPECT_DOUBLE_EQ(picture.confidence, 0.75);
        }
        // The fully read track is left as it was.
        EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
        EXPECT_DOUBLE_EQ(tracks[0].confidence, 0.5);
    }
}

}  // namespace
}  // namespace qb::classify

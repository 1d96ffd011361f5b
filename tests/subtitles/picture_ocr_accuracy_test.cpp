// How well picture subtitles read: coloured, outlined, smoothed text as
// discs draw it, at 1080p, upright and italic, accented and thin letters,
// read by the real Tesseract through our pages, held against bare Tesseract
// reading the same pictures drawn plainly (dark text on white, their own
// size). Ours may be at most half a point worse in character error rate,
// and no picture with words may come out empty.

#include <array>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_text_cleanup.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/support/file_bytes.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/ocr_accuracy.h"

namespace qb::subtitles {
namespace {

using test::RgbColour;
using test::SubtitleLook;

constexpr RgbColour black{0, 0, 0};
constexpr RgbColour white{255, 255, 255};
constexpr RgbColour yellow{255, 255, 0};
constexpr RgbColour grey{110, 110, 110};          // luminance 110: dim
constexpr RgbColour dark_magenta{135, 20, 135};   // luminance 61
constexpr RgbColour magenta{150, 30, 150};        // luminance 71
constexpr RgbColour light_magenta{165, 35, 165};  // luminance 78

SubtitleLook look(RgbColour fill, bool italic = false) {
    return SubtitleLook{.fill = fill, .outline = black, .italic = italic};
}

// A sound description in its own colour above a line of dialogue, drawn as
// one picture.
SubtitleLook described(RgbColour description, RgbColour dialogue) {
    return SubtitleLook{.fill = dialogue, .first_line_fill = description, .outline = black};
}

struct DrawnCue {
    std::string text;
    SubtitleLook look;
};

struct TrackCase {
    std::string name;
    std::string language;
    EnglishText english;
    std::vector<DrawnCue> cues;
};

const std::vector<TrackCase>& tracks() {
    static const std::vector<TrackCase> cases = {
        {"French",
         "fra",
         EnglishText::No,
         {
             {"Tiens, il est déjà là.", look(white)},
             {"Ils étaient à côté\nde la fenêtre.", look(yellow)},
             {"Musique douce", look(dark_magenta)},
             {"On frappe.", look(light_magenta)},
             {"Il a bien reçu ta lettre.", look(grey, true)},
             {"C'est un garçon naïf, il y croit.", look(white, true)},
             {"Tiens, voilà ton père.", look(yellow, true)},
             {"Rires étouffés", look(magenta, true)},
             {"Ils sont déjà partis très tôt.", look(grey)},
             {"Ça ne fait rien, j'irai seul.", look(magenta)},
             {"Musique douce\nElle était là hier soir.", described(magenta, white)},
         }},
        {"English",
         "eng",
         EnglishText::Yes,
         {
             {"I told him it was illegal.", look(white)},
             {"Jill will fill the little lift.", look(yellow)},
             {"It's all I ever wanted.", look(grey, true)},
             {"Soft music playing", look(magenta)},
             {"Tiens is not a word\nI know, little one.", look(white, true)},
             {"Soft music\nI think it is Jill.", described(light_magenta, yellow)},
         }},
    };
    return cases;
}

std::filesystem::path tesseract_program() {
    const auto tools = tools::tool_paths();
    if (!tools.tesseract) throw std::runtime_error("tesseract is not installed");
    return *tools.tesseract;
}

// A track's pictures drawn both ways, and its .sup.
struct DrawnTrack {
    std::vector<test::DrawnSubtitle> pictures;
    std::filesystem::path sup;
};

DrawnTrack draw_track(const TrackCase& track) {
    DrawnTrack drawn;
    test::PgsWriter writer;  // 1920 × 1080, each picture placed low
    for (std::size_t i = 0; i < track.cues.size(); ++i) {
        drawn.pictures.push_back(test::draw_subtitle(track.cues[i].text, track.cues[i].look));
        const auto start = static_cast<std::int64_t>(i) * 3000;
        writer.add_picture(start, start + 2000, drawn.pictures.back().disc);
    }
    drawn.sup = test::text_fixture("accuracy-" + track.name + ".sup", writer.bytes());
    return drawn;
}

// Our reading against the plain one, picture by picture and in all.
void expect_as_good_as_plain(const TrackCase& track, const OcrTexts& ours, const OcrTexts& plain) {
    ASSERT_EQ(ours.size(), track.cues.size());
    ASSERT_EQ(plain.size(), track.cues.size());
    test::CharacterErrors our_errors;
    test::CharacterErrors plain_errors;
    std::string readings;
    for (std::size_t i = 0; i < track.cues.size(); ++i) {
        std::string text;
        if (ours[i]) {
            for (const std::string& line : clean_ocr_text(*ours[i], track.english))
                text += (text.empty() ? "" : "\n") + line;
        }
        EXPECT_FALSE(text.empty()) << track.name << ": nothing read from \"" << track.cues[i].text << "\"";
        our_errors.add(text, track.cues[i].text);
        plain_errors.add(plain[i].value_or(""), track.cues[i].text);
        readings += "  drawn \"" + track.cues[i].text + "\"\n  ours  \"" + text + "\"\n  plain \"" +
                    plain[i].value_or("") + "\"\n";
    }
    std::cout << track.name << ": character error rate " << our_errors.percent() << "% against "
              << plain_errors.percent() << "% read plainly\n";
    EXPECT_LE(our_errors.percent(), plain_errors.percent() + 0.5) << track.name << "\n" << readings;
}

TEST(PictureOcrAccuracy, coloured_pgs_pictures_read_as_well_as_the_same_pictures_drawn_plainly) {
    const auto tesseract = tesseract_program();
    for (const TrackCase& track : tracks()) {
        SCOPED_TRACE(track.name);
        const DrawnTrack drawn = draw_track(track);
        const auto pictures = read_pgs_file(drawn.sup);
        ASSERT_TRUE(pictures) << pictures.error();
        ASSERT_EQ(pictures->size(), track.cues.size());

        PgsConversion conversion;
        conversion.tesseract = tesseract;
        conversion.language = track.language;
        for (const auto& picture : *pictures) conversion.pictures.push_back(&picture.display_set);
        const OcrTexts ours = run_pgs_conversion(conversion);

        std::vector<test::GrayImage> plain;
        for (const auto& picture : drawn.pictures) plain.push_back(picture.plain);
        expect_as_good_as_plain(track, ours, test::read_plainly(plain, tesseract, track.language));
    }
}

TEST(PictureOcrAccuracy, coloured_vobsub_pictures_read_as_well_as_the_same_pictures_drawn_plainly) {
    const auto tesseract = tesseract_program();
    for (const TrackCase& track : tracks()) {
        SCOPED_TRACE(track.name);
        const DrawnTrack drawn = draw_track(track);
        // The .idx palette holds every fill, the outline and the blends
        // between them; the encoder picks four colours for each picture.
        std::vector<RgbColour> palette = {black, white, yellow, grey, dark_magenta, magenta, light_magenta};
        for (RgbColour fill : {white, yellow, grey, magenta}) {
            palette.push_back({static_cast<std::uint8_t>(fill.red / 2), static_cast<std::uint8_t>(fill.green / 2),
                               static_cast<std::uint8_t>(fill.blue / 2)});
        }
        const test::VobSubPair pair = test::vobsub_pair_from_sup("accuracy-" + track.name + ".idx", drawn.sup, palette);
        const auto idx = support::read_file_bytes(pair.idx);
        const auto sub = support::read_file_bytes(pair.sub);
        ASSERT_TRUE(idx && sub);
        const VobSubIndex index = parse_vobsub_idx(*idx);
        ASSERT_EQ(index.entries.size(), track.cues.size());

        // As a DVD draws it: each picture shows its fill, its outline and a
        // smoothing colour (or a second fill), all three visible, over a
        // clear background.
        const auto sub_bytes = std::span(reinterpret_cast<const std::uint8_t*>(sub->data()), sub->size());
        for (const VobSubIndexEntry& entry : index.entries) {
            const auto unit = decode_vobsub_packet(sub_bytes, entry.filepos);
            ASSERT_TRUE(unit);
            const auto picture = decode_vobsub_rle(*unit, index.palette);
            ASSERT_TRUE(picture);
            std::array<bool, 4> shown{};
            for (std::uint8_t pixel : picture->pixels) shown[pixel] = true;
            int visible = 0;
            for (std::size_t c = 0; c < 4; ++c) visible += shown[c] && picture->alpha[c] >= 128 ? 1 : 0;
            EXPECT_EQ(visible, 3) << "picture at " << entry.timestamp_ms << " ms";
        }

        VobSubConversion conversion;
        conversion.tesseract = tesseract;
        conversion.language = track.language;
        conversion.entries = index.entries;
        conversion.sub_data = std::span(reinterpret_cast<const std::uint8_t*>(sub->data()), sub->size());
        conversion.palette = index.palette;
        const OcrTexts ours = run_vobsub_conversion(conversion);

        std::vector<test::GrayImage> plain;
        for (const auto& picture : drawn.pictures) plain.push_back(picture.plain);
        expect_as_good_as_plain(track, ours, test::read_plainly(plain, tesseract, track.language));
    }
}

}  // namespace
}  // namespace qb::subtitles

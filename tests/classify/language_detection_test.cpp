/*
 * Follows subtitle text from cues to a suggested language: sampling, stripping of annotations,
 * counting letters, the gate for OCR text, the identifier and the evidence sentence. The first
 * half uses `FakeIdentifier`, which returns a fixed answer and records its input, so thresholds
 * and wording can be tested exactly. The `Cld2Identifier` tests run the real library and therefore
 * check codes and ranges, not exact confidences. `detect_subtitle_language` changes the track it
 * is given, so each case builds its own.
 */
#include "core/classify/language_detection.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/ocr_sampling.h"

namespace qb::classify {
namespace {

using media::SubtitleCue;

// Answers what it is told and remembers what it was asked.
class FakeIdentifier final : public LanguageIdentifier {
public:
    // Returned as it stands, without a check against `allowed`. That lets a test hand back a
    // language outside the list and see the caller refuse it.
    std::optional<media::SuggestedLanguage> answer;
    // The recorded values are mutable because `identify` is const. The text is copied, as the view
    // passed in may not outlive the call.
    mutable std::string last_text;
    // Holds views, not copies, so the strings behind the allow list must still be alive when a
    // test looks at them.
    mutable std::vector<std::string_view> last_allowed;
    mutable int calls = 0;

    std::optional<media::SuggestedLanguage> identify(std::string_view text,
                                                     std::span<const std::string_view> allowed) const override {
        ++calls;
        last_text = text;
        last_allowed.assign(allowed.begin(), allowed.end());
        return answer;
    }
};

// Each cue lasts one second and is followed by a one-second gap: the starts are 0, 2000, 4000 and
// so on.
std::vector<SubtitleCue> cues_two_seconds_apart(const std::vector<std::string>& texts) {
    std::vector<SubtitleCue> cues;
    std::int64_t t = 0;
    for (const auto& text : texts) {
        cues.push_back({.start_ms = t, .end_ms = t + 1000, .text = text});
        t += 2000;
    }
    return cues;
}

media::SubtitleTrack track_with(std::vector<std::string> texts, std::string language = "eng") {
    media::SubtitleTrack track;
    track.language = std::move(language);
    track.cues = cues_two_seconds_apart(texts);
    return track;
}

// A sentence of exactly `letters` ASCII letters in words of five.
std::string letters_text(std::size_t letters) {
    // Spaces are added on top of the letters, so the count stays exact: 12 gives "abcde fghij kl".
    // The words are plain lower case, which also lets the text through the OCR gate.
    std::string text;
    for (std::size_t i = 0; i < letters; ++i) {
        if (i > 0 && i % 5 == 0) text.push_back(' ');
        text.push_back('a' + static_cast<char>(i % 26));
    }
    return text;
}

// "und", " UND " and an empty label all count as no label. Other labels are compared as written,
// so "deu" against ger and "ENG" against eng are reported as differing, and such labels appear
// unchanged in the sentence. The confidence is printed with two decimals, so 0.5 becomes 0.50.
TEST(DetectSubtitleLanguage, the_evidence_sentence_compares_the_text_with_the_label) {
    struct Case {
        const char* label;
        const char* code;
        double confidence;
        const char* sentence;
    } cases[] = {
        {"eng", "eng", 0.97, "language: the text reads as English (confidence 0.97), matching the track's label"},
        {"und", "fre", 0.81, "language: the track has no language label; its text reads as French (confidence 0.81)"},
        {" UND ", "fre", 0.81, "language: the track has no language label; its text reads as French (confidence 0.81)"},
        {"", "fre", 0.5, "language: the track has no language label; its text reads as French (confidence 0.50)"},
        {"ger", "dut", 0.66, "language: the track is labelled German, but its text reads as Dutch (confidence 0.66)"},
        {"deu", "ger", 0.9, "language: the track is labelled deu, but its text reads as German (confidence 0.90)"},
        {"ENG", "eng", 0.9, "language: the track is labelled ENG, but its text reads as English (confidence 0.90)"},
    };
    for (const auto& c : cases) {
        FakeIdentifier fake;
        fake.answer = media::SuggestedLanguage{c.code, c.confidence};
        // 130 letters clear the minimum of 120, so the answer of the fake decides the result.
        auto track = track_with({letters_text(130)}, c.label);
        track.evidence = {"earlier sentence"};
        detect_subtitle_language(track, fake);
        ASSERT_TRUE(track.suggested_language) << c.label;
        EXPECT_EQ(track.suggested_language->code, c.code);
        EXPECT_DOUBLE_EQ(track.suggested_language->confidence, c.confidence);
        EXPECT_EQ(track.evidence, (std::vector<std::string>{"earlier sentence", c.sentence}));
    }
}

// Both limits are inclusive: 120 letters and a confidence of 0.5 are enough, 119 and 0.49 are not.
// A sure answer is still refused when its language is not on the allow list.
TEST(DetectSubtitleLanguage, below_the_thresholds_there_is_no_suggestion_and_no_old_sentence) {
    struct Case {
        const char* what;
        std::size_t letters;
        std::optional<media::SuggestedLanguage> answer;
        bool suggested;
    } cases[] = {
        {"119 letters", 119, media::SuggestedLanguage{"eng", 0.99}, false},
        {"120 letters", 120, media::SuggestedLanguage{"eng", 0.99}, true},
        {"confidence 0.49", 200, media::SuggestedLanguage{"eng", 0.49}, false},
        {"confidence 0.5", 200, media::SuggestedLanguage{"eng", 0.5}, true},
        {"no answer", 200, std::nullopt, false},
        {"a language outside the list", 200, media::SuggestedLanguage{"ice", 0.99}, false},
    };
    for (const auto& c : cases) {
        FakeIdentifier fake;
        fake.answer = c.answer;
        auto track = track_with({letters_text(c.letters)});
        // Leftovers of an earlier run. The old sentence, known by its "language: " start, and the
        // old suggestion must go even when nothing new is found, while unrelated evidence stays.
        // That leaves one entry without a suggestion and two with one.
        track.evidence = {"language: an old run", "kept"};
        track.suggested_language = media::SuggestedLanguage{"fre", 0.9};
        detect_subtitle_language(track, fake);
        EXPECT_EQ(track.suggested_language.has_value(), c.suggested) << c.what;
        EXPECT_EQ(track.evidence.size(), c.suggested ? 2u : 1u) << c.what;
        EXPECT_EQ(track.evidence.front(), "kept") << c.what;
    }
}

// The sentence is replaced, not added again, so running detection twice is harmless to the
// evidence.
TEST(DetectSubtitleLanguage, a_second_run_gives_the_same_evidence) {
    FakeIdentifier fake;
    fake.answer = media::SuggestedLanguage{"eng", 0.97};
    auto track = track_with({letters_text(200)});
    detect_subtitle_language(track, fake);
    const auto first = track.evidence;
    detect_subtitle_language(track, fake);
    EXPECT_EQ(track.evidence, first);
    EXPECT_EQ(first.size(), 1u);
}

// The cues keep 60, 60 and 2 letters once the annotations are gone, 122 in all, just enough for
// the identifier to be asked.
TEST(DetectSubtitleLanguage, the_sample_strips_annotations_and_skips_blank_cues) {
    FakeIdentifier fake;
    fake.answer = media::SuggestedLanguage{"eng", 0.9};
    auto track =
        track_with({"[DOOR SLAMS] " + letters_text(60), "   ", "JOHN: " + letters_text(60), "(Laughing loudly) ok"});
    detect_subtitle_language(track, fake);
    // Each stripped annotation leaves one space, and the space that followed it remains, hence two
    // at the start of every line. The blank cue gives no line at all.
    EXPECT_EQ(fake.last_text, "  " + letters_text(60) + "\n  " + letters_text(60) + "\n  ok");
    EXPECT_EQ(fake.last_allowed.size(), 39u);
}

// With 1000 cues and room for 200, every fifth is taken: 0, 5, 10 up to 995. The 200 lines are
// joined by 199 newlines, with none at the end.
TEST(LanguageSampleText, long_tracks_give_200_cues_spread_evenly) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back("c" + std::to_string(i));
    const std::string sample = language_sample_text(cues_two_seconds_apart(texts));
    EXPECT_TRUE(sample.starts_with("c0\nc5\nc10\n"));
    EXPECT_TRUE(sample.ends_with("\nc990\nc995"));
    EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 199);

    // Below the limit all 150 cues are kept. The index helper rounds down, so 2 out of 5 gives 0
    // and 2.
    texts.resize(150);
    const std::string short_sample = language_sample_text(cues_two_seconds_apart(texts));
    EXPECT_EQ(std::count(short_sample.begin(), short_sample.end(), '\n'), 149);
    EXPECT_EQ(media::ocr_sample_indices(3, 200), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(media::ocr_sample_indices(5, 2), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(media::ocr_sample_indices(0, 200).empty());
}

// Counts characters, not bytes: "éß中ª" is nine bytes long but four letters.
TEST(CountLetters, ascii_letters_and_alphabetic_characters_from_feminine_ordinal_up) {
    EXPECT_EQ(count_letters("ab1 c!"), 3u);
    EXPECT_EQ(count_letters("éß中ª"), 4u);
    EXPECT_EQ(count_letters("\u00AA\u00A9\u0661"), 1u);  // ª counts; © and an Arabic-Indic digit don't
}

// A word with a digit or a capital inside it is not clean, which also hits real names such as
// "McDonald" and "O'Brien". More than half must be clean: 3 of 5 pass, while 2 of 4 and 1 of 2
// fail. Text without any words is not readable.
TEST(OcrTextIsReadable, most_words_must_be_clean) {
    struct Case {
        const char* text;
        bool readable;
    } cases[] = {
        {"the quick brown fox", true},
        {"\"Hello,\" she said — don't go, well-known", true},
        {"o'clock l’homme", true},
        {"O'Brien l’homme", false},
        {"Tl1e wHat is Tl1e wHat", false},
        {"the wHat Tl1e", false},
        {"one two three four Tl1e wHat", true},
        {"one two three Tl1e wHat", true},
        {"one two Tl1e wHat", false},
        {"123 456 !!", false},
        {"", false},
        {"McDonald", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ocr_text_is_readable(c.text), c.readable) << "«" << c.text << "»";
}

TEST(DetectSubtitleLanguage, ocr_text_is_gated_and_read_only_as_a_latin_language) {
    FakeIdentifier fake;
    fake.answer = media::SuggestedLanguage{"eng", 0.99};
    std::vector<std::string> gibberish;
    // All five words are garbled, and 40 such lines hold 720 letters. The refusal therefore comes
    // from the gate, not from the minimum length.
    for (int i = 0; i < 40; ++i) gibberish.push_back("Tl1e wHat l1as bEen rn0re");
    auto garbled = track_with(gibberish);
    garbled.has_ocr_text = true;
    detect_subtitle_language(garbled, fake);
    EXPECT_FALSE(garbled.suggested_language);
    // The gate works before the identifier, which is not asked at all.
    EXPECT_EQ(fake.calls, 0);

    auto readable = track_with({letters_text(200)});
    readable.has_ocr_text = true;
    detect_subtitle_language(readable, fake);
    EXPECT_TRUE(readable.suggested_language);
    // OCR text gets the shorter Latin list of 25 languages instead of the full 39. The ASSERT also
    // guards the call to `front` below.
    ASSERT_EQ(fake.last_allowed.size(), 25u);
    EXPECT_EQ(fake.last_allowed.front(), "eng");
    EXPECT_EQ(std::count(fake.last_allowed.begin(), fake.last_allowed.end(), "rus"), 0);
}

// Real CLD2 on a few paragraphs.
struct RealCase {
    // `label` is what the track claims and `code` is what the text should read as; they differ in
    // the Russian case, where the track is unlabelled.
    const char* label;
    const char* code;
    std::vector<std::string> lines;
};

TEST(Cld2Identifier, reads_common_languages_from_subtitle_lines) {
    const RealCase cases[] = {
        {"eng",
         "eng",
         {"I told you we should have left the city before the storm came.",
          "Nobody listens to me, and now look where we are.", "The roads are closed and the bridge is under water.",
          "We can wait here until morning, there is food in the kitchen.",
          "Your father would have known exactly what to do."}},
        {"fre",
         "fre",
         {"Je t'avais dit qu'il fallait quitter la ville avant la tempête.",
          "Personne ne m'écoute, et maintenant regarde où nous en sommes.",
          "Les routes sont fermées et le pont est sous l'eau.",
          "Nous pouvons attendre ici jusqu'au matin, il y a à manger dans la cuisine.",
          "Ton père aurait su exactement quoi faire."}},
        {"ger",
         "ger",
         {"Ich habe dir gesagt, dass wir die Stadt vor dem Sturm verlassen sollten.",
          "Niemand hört auf mich, und jetzt sieh dir an, wo wir sind.",
          "Die Straßen sind gesperrt und die Brücke steht unter Wasser.",
          "Wir können hier bis morgen früh warten, in der Küche gibt es Essen.",
          "Dein Vater hätte genau gewusst, was zu tun ist."}},
        {"spa",
         "spa",
         {"Te dije que teníamos que salir de la ciudad antes de la tormenta.",
          "Nadie me escucha, y ahora mira dónde estamos.",
          "Las carreteras están cerradas y el puente está bajo el agua.",
          "Podemos esperar aquí hasta la mañana, hay comida en la cocina.",
          "Tu padre habría sabido exactamente qué hacer."}},
        {"und",
         "rus",
         {"Я же говорил, что нам нужно было уехать из города до бури.",
          "Никто меня не слушает, и посмотри, где мы теперь.", "Дороги закрыты, а мост под водой.",
          "Мы можем подождать здесь до утра, на кухне есть еда.", "Твой отец точно знал бы, что делать."}},
    };
    for (const auto& c : cases) {
        auto track = track_with(c.lines, c.label);
        // Without a second argument the detection uses the real identifier.
        detect_subtitle_language(track);
        ASSERT_TRUE(track.suggested_language) << c.code;
        EXPECT_EQ(track.suggested_language->code, c.code);
        EXPECT_GE(track.suggested_language->confidence, 0.5);
        EXPECT_LE(track.suggested_language->confidence, 1.0);
        ASSERT_EQ(track.evidence.size(), 1u);
        EXPECT_TRUE(track.evidence[0].starts_with("language: ")) << track.evidence[0];
    }
}

// Ten of the eleven words in each line have a digit or an inner capital, so the gate refuses the
// text and no sentence is written.
TEST(Cld2Identifier, ocr_gibberish_is_refused_by_the_gate_though_cld2_would_call_it_english) {
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) {
        lines.push_back("Tl1e rnan wHo l1ad tl1e kEy saId l1e wouId cOme bAck");
    }
    auto track = track_with(lines, "und");
    track.has_ocr_text = true;
    detect_subtitle_language(track);
    EXPECT_FALSE(track.suggested_language);
    EXPECT_TRUE(track.evidence.empty());

    // Skips the gate and gives CLD2 the same sample. It answers eng, which shows that the refusal
    // above is not its doing.
    const auto direct =
        cld2_language_identifier().identify(language_sample_text(track.cues), latin_language_allow_list());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->code, "eng");
}

// The allow list must lead to no answer here, not to the nearest Latin language.
TEST(Cld2Identifier, cyrillic_text_is_never_read_as_a_latin_language) {
    const auto guess = cld2_language_identifier().identify(
        "Я же говорил, что нам нужно было уехать из города до бури. Никто меня не слушает, и "
        "посмотри, где мы теперь. Дороги закрыты, а мост под водой.",
        latin_language_allow_list());
    EXPECT_FALSE(guess);
}

}  // namespace
}  // namespace qb::classify

#include "core/classify/text_patterns.h"

#include <array>

// Digits: \d is Unicode-aware here, so patterns whose digits are read as
// numbers (times, years, seasons, episodes) or are part of ASCII release
// tags spell them [0-9]; only the time-jump caption, whose digits are never
// read, keeps \d.

namespace qb::classify {

// Subtitle text formats.
constinit LazyPattern BLANK_LINE_RE{R"re(\n\s*\n)re"};
constinit LazyPattern SRT_TIME_RE{R"re(([0-9]+):([0-9]{2}):([0-9]{2})[,.]([0-9]{3}))re"};
constinit LazyPattern VTT_TIME_RE{R"re((?:([0-9]+):)?([0-9]{2}):([0-9]{2})\.([0-9]{3}))re"};
constinit LazyPattern ASS_TIME_RE{R"re(([0-9]+):([0-9]{2}):([0-9]{2})\.([0-9]{2}))re"};
constinit LazyPattern ASS_OVERRIDE_RE{R"re(\{[^}]*\})re"};
constinit LazyPattern MARKUP_TAG_RE{R"re(</?[a-zA-Z][^>]*>)re"};

// Subtitle labels.
constinit LazyPattern COMMENTARY_TITLE_RE{R"re((?i)\bcommentary\b)re"};
constinit LazyPattern SIGNS_SONGS_TITLE_RE{
    R"re((?i)\bsigns\s*(?:&|and)?\s*songs\b|\bsong[s]?\s*/\s*sign|\bon.?screen\b)re"};
constinit LazyPattern SDH_TITLE_RE{R"re((?i)\b(sdh|cc|closed.caption|hearing|hoh|deaf)\b)re"};
constinit LazyPattern FORCED_TITLE_RE{R"re((?i)\b(forced|foreign|signs?\s+only)\b)re"};
constinit LazyPattern FULL_TITLE_RE{R"re((?i)\b(full|complete)\b)re"};
constinit LazyPattern BRACKETED_TEXT_RE{R"re(\([^)]*\)|\[[^\]]*\])re"};

// Subtitle contents.
constinit LazyPattern BRACKET_CUE_RE{R"re(\[[^\]\n]{2,48}\])re"};
constinit LazyPattern BRACKET_ONLY_LINE_RE{R"re(^\s*\[[^\]\n]{1,60}\]\s*$)re"};
constinit LazyPattern TIME_CAPTION_RE{
    R"re((?i)\b(\d+\s+(?:days?|years?|weeks?|hours?|months?)\s+(?:later|earlier)|meanwhile|some\s+time\s+(?:later|earlier))\b)re"};
constinit LazyPattern SPEAKING_LINE_RE{R"re((?i)^\s*\[\s*speaking\s+[a-z]+\s*\]\s*$)re"};
constinit LazyPattern SPEAKER_LABEL_RE{
    R"re(^\s*[-\x{2013}\x{2014}]?\s*[A-Z\x{C0}-\x{DE}][A-Z\x{C0}-\x{DE}0-9 .'\-]{1,24}\s*:)re"};
constinit LazyPattern CAPITAL_PAREN_RE{R"re(\([A-Z\x{C0}-\x{DE}][^)\n]{2,48}\))re"};
constinit LazyPattern LANGUAGE_NOTE_RE{
    R"re(^[(\[]\s*(?:SPEAKING|SPEAKS|SPOKEN|IN|SUBTITLED|TRANSLATED|TRANSLATION|LANGUAGE)\b)re"};
constinit LazyPattern CAPS_SOUND_CUE_RE{
    R"re([(\[][A-Z0-9][A-Z0-9 .,'\x{2019}!?&/\-]{3,46}[)\]])re"};
constinit LazyPattern MUSIC_NOTE_RE{R"re([\x{266A}\x{266B}#])re"};
constinit LazyPattern OCR_MUSIC_LINE_RE{R"re(^\s*[fJj!|/\\]\s+\S.*\S\s+[fJj!|/\\]\s*$)re"};
constinit LazyPattern GREETING_RE{
    R"re((?i)\b(hello|hi|hey)\b[^.!?\n]{0,40}\b(everyone|everybody|guys)\b)re"};

// The three free-spacing patterns keep their layout: line breaks and
// indentation are ignored, "\ " is a space.
constinit LazyPattern COMMENTARY_INTRO_RE{R"re((?xi)
        \bwelcome\ to\ (?:the|this)\b
        | \bjoined\b[^.!?\n]{0,20}\bby\b
        | \bmy\ (?:friend|co-director|co-writer|colleague)\b
        | \bon\ my\ (?:right|left)\b
        | \bjoining\ me\b
        | \bthis\ is\ (?:the\ )?commentary\b
        | \bcommentary\ track\b
        | \b(?:dvd|audio|director['\x{2019}]?s|filmmakers?['\x{2019}]?|cast|crew)\ commentary\b
        | \b(?:i['\x{2019}]?m|i\ am|my\ name\ is)\b[^.!?\n]{0,40}
          \bthe\ (?:co-)?
          (?:director|producer|writer|screenwriter|cinematographer|editor|composer|
             production\ designer|creator)\b
        )re"};

constinit LazyPattern CREW_VOCABULARY_RE{R"re((?xi)
        \b(
            director|directors|producer|producers|animator|animators|animation\ team|
            storyboards?|screenplay|screenwriter|cinematographer|visual\ effects|vfx|
            post-production|voice\ performance|vocal\ performance|the\ studio|story\ artists?|
            the\ animation|recording\ session|the\ script|the\ footage|the\ sequence|the\ shot|
            co-director|co-writer|director\ of\ photography|first\ assistant\ director|
            principal\ photography|second\ unit|production\ designer|costume\ designer|
            art\ department|green\ screen|practical\ effects|stunt\ (?:double|coordinator|team|work)|
            storyboarding|test\ screening|the\ dailies|the\ final\ cut|colou?r\ grade|
            interviewer|set\ piece
        )\b
        )re"};

constinit LazyPattern FILMMAKING_TALK_RE{R"re((?xi)
        \b(
            (?:in\ )?this\ (?:film|movie|scene|sequence)|
            the\ (?:film|movie|camera|actor|actress|cast|score|soundtrack|edit|characters?)|
            we\ (?:filmed|edited|reshot|rehearsed|built|designed)|
            we\ were\ (?:filming|shooting|editing)|
            (?:long-distance|establishing|tracking|hand-?held|wide|master|crane|
               dolly|aerial|two)\ shots?|
            close-?ups?|
            on\ (?:set|location)|
            the\ first\ time\ we|
            originally\ we|
            (?:and|ready|one)[.,!]?\ action
        )\b
        )re"};

// Audio track descriptions.
constinit LazyPattern LOSSY_SURROUND_RE{
    R"re((?i)\bdts|\be-?ac-?3\b|\bdd\+|\bddp\b|dolby\s+digital\s+plus)re"};
constinit LazyPattern LOSSLESS_AUDIO_RE{
    R"re((?i)true\s*-?hd|dts-?hd[\s.-]*(ma\b|master)|master\s+audio|\bdts[\s:-]?x\b|\bflac\b|\bl?pcm|\balac\b|\bmlp\b)re"};
constinit LazyPattern OBJECT_AUDIO_RE{R"re((?i)atmos|\bdts[\s:-]?x\b)re"};
constinit LazyPattern DESCRIPTIVE_AUDIO_RE{R"re((?i)\b(descriptive|audio\s*description)\b)re"};
constinit LazyPattern DIRECTORS_CUT_RE{R"re((?i)\bdirector'?s?\s+cut\b)re"};
constinit LazyPattern AUDIO_COMMENTARY_RE{R"re((?i)\b(commentary|director'?s?|filmmakers?)\b)re"};
constinit LazyPattern PROPER_RE{R"re((?i)\bproper\b)re"};
constinit LazyPattern ISOLATED_SCORE_RE{
    R"re((?i)\b(isolated\s+(score|music)|score\s+only|music\s+only|music\s*(and|&)\s*effects|m\s*&\s*e)\b)re"};

// Track planning.
constinit LazyPattern ATMOS_RE{R"re((?i)atmos)re"};

// Applying edits.
constinit LazyPattern FILE_NAME_PREFIX_RE{R"re(^.*?\.[A-Za-z0-9]{2,5}: )re"};

// Guessing titles from file names and disc rips.
constinit LazyPattern DISC_SEGMENT_RE{
    R"re((?i)(?:^|[\s_.\-])(?:SEG_[A-Za-z0-9]+|main[\s_.\-]?feature)(?:[\s_.\-]|$))re"};
constinit LazyPattern SITE_PREFIX_RE{
    R"re((?i)^\s*(?:www\.)?[\w-]+\.(?:com|net|org|to|is|me|cc)\s*[-_]?\s*)re"};
constinit LazyPattern BRACKETED_PART_RE{R"re(\[[^\]]*\]|\{[^}]*\}|\([^)]*\))re"};
constinit LazyPattern SEASON_EPISODE_RE{R"re((?i)\bS([0-9]{1,2})[.\s]?E([0-9]{1,3})\b)re"};
constinit LazyPattern RELEASE_TAG_RE{
    R"re((?i)\b(480p|720p|1080p|2160p|4k|uhd|bluray|blu-ray|bdrip|bd-rip|brrip|br-rip|web-?dl|webrip|web-rip|hdtv|dvdrip|dvdscr|dvd-scr|remux|hdrip|camrip|cam|telesync|ts|x264|x265|h264|h265|hevc|avc|xvid|divx|aac[0-9]?|ac3|eac3|ddp[0-9]?(?:[.\s][0-9])?|dd[0-9](?:[.\s][0-9])?|dts(?:-hd)?(?:[.\s]ma)?|truehd|atmos|flac|mp3|opus|[0-9][.\s][0-9](?:ch)?|8bit|10bit|hdr10?|sdr|repack|proper|extended|unrated|remastered|directors?\.?cut|t[0-9]{1,2}|title[0-9]{1,2}|cd[0-9]|disc?[0-9]|disk[0-9])\b)re"};
constinit LazyPattern RELEASE_GROUP_RE{R"re(-[A-Za-z0-9]+(?:\[[^\]]*\]|\([^)]*\))?$)re"};
constinit LazyPattern TRAILING_NUMBER_RE{R"re(-[0-9]{2,4}$)re"};
constinit LazyPattern YEAR_RE{R"re((19[0-9]{2}|20[0-9]{2}))re"};
constinit LazyPattern SPACED_DASH_RE{R"re(\s+-\s*|\s*-\s+)re"};
constinit LazyPattern TITLE_WHITESPACE_RE{R"re(\s+)re"};
constinit LazyPattern TITLE_NUMBER_RE{R"re((?i)(?:^|[\s_.\-])(t|title[\s_.\-]?)([0-9]{1,3})$)re"};
constinit LazyPattern SEASON_SHORT_RE{R"re((?i)\bs([0-9]{1,2})\b)re"};
constinit LazyPattern DISC_SHORT_RE{R"re((?i)\bd([0-9]{1,2})\b)re"};
constinit LazyPattern COMPLETE_SUFFIX_RE{R"re((?i)(?:\bthe\s+)?\bcomplete\s*$)re"};

// Naming templates and file names.
constinit LazyPattern TEMPLATE_FIELD_RE{R"re(\{(title|year|season|episode|se|episode_title)\})re"};
constinit LazyPattern EMPTY_PARENS_RE{R"re(\(\s*\))re"};
constinit LazyPattern EMPTY_BRACKETS_RE{R"re(\[\s*\])re"};
constinit LazyPattern DOUBLE_DASH_RE{R"re(\s*-\s*-\s*)re"};
constinit LazyPattern EDGE_DASH_RE{R"re(^\s*-\s*|\s*-\s*$)re"};
constinit LazyPattern TEMPLATE_WHITESPACE_RE{R"re(\s+)re"};
constinit LazyPattern FORBIDDEN_FILENAME_CHARS_RE{R"re([\\/:*?"<>|])re"};
constinit LazyPattern FILENAME_WHITESPACE_RE{R"re(\s+)re"};

// Title lookup.
constinit LazyPattern NON_ALNUM_RUN_RE{R"re([^a-z0-9]+)re"};

namespace {

#define QB_PATTERN(name) NamedPattern{#name, &name}

constexpr std::array kAllPatterns{
    QB_PATTERN(BLANK_LINE_RE),        QB_PATTERN(SRT_TIME_RE),
    QB_PATTERN(VTT_TIME_RE),          QB_PATTERN(ASS_TIME_RE),
    QB_PATTERN(ASS_OVERRIDE_RE),      QB_PATTERN(MARKUP_TAG_RE),
    QB_PATTERN(COMMENTARY_TITLE_RE),  QB_PATTERN(SIGNS_SONGS_TITLE_RE),
    QB_PATTERN(SDH_TITLE_RE),         QB_PATTERN(FORCED_TITLE_RE),
    QB_PATTERN(FULL_TITLE_RE),        QB_PATTERN(BRACKETED_TEXT_RE),
    QB_PATTERN(BRACKET_CUE_RE),       QB_PATTERN(BRACKET_ONLY_LINE_RE),
    QB_PATTERN(TIME_CAPTION_RE),      QB_PATTERN(SPEAKING_LINE_RE),
    QB_PATTERN(SPEAKER_LABEL_RE),     QB_PATTERN(CAPITAL_PAREN_RE),
    QB_PATTERN(LANGUAGE_NOTE_RE),     QB_PATTERN(CAPS_SOUND_CUE_RE),
    QB_PATTERN(MUSIC_NOTE_RE),        QB_PATTERN(OCR_MUSIC_LINE_RE),
    QB_PATTERN(GREETING_RE),          QB_PATTERN(COMMENTARY_INTRO_RE),
    QB_PATTERN(CREW_VOCABULARY_RE),   QB_PATTERN(FILMMAKING_TALK_RE),
    QB_PATTERN(LOSSY_SURROUND_RE),    QB_PATTERN(LOSSLESS_AUDIO_RE),
    QB_PATTERN(OBJECT_AUDIO_RE),      QB_PATTERN(DESCRIPTIVE_AUDIO_RE),
    QB_PATTERN(DIRECTORS_CUT_RE),     QB_PATTERN(AUDIO_COMMENTARY_RE),
    QB_PATTERN(PROPER_RE),            QB_PATTERN(ISOLATED_SCORE_RE),
    QB_PATTERN(ATMOS_RE),             QB_PATTERN(FILE_NAME_PREFIX_RE),
    QB_PATTERN(DISC_SEGMENT_RE),      QB_PATTERN(SITE_PREFIX_RE),
    QB_PATTERN(BRACKETED_PART_RE),    QB_PATTERN(SEASON_EPISODE_RE),
    QB_PATTERN(RELEASE_TAG_RE),       QB_PATTERN(RELEASE_GROUP_RE),
    QB_PATTERN(TRAILING_NUMBER_RE),   QB_PATTERN(YEAR_RE),
    QB_PATTERN(SPACED_DASH_RE),       QB_PATTERN(TITLE_WHITESPACE_RE),
    QB_PATTERN(TITLE_NUMBER_RE),      QB_PATTERN(SEASON_SHORT_RE),
    QB_PATTERN(DISC_SHORT_RE),        QB_PATTERN(COMPLETE_SUFFIX_RE),
    QB_PATTERN(TEMPLATE_FIELD_RE),    QB_PATTERN(EMPTY_PARENS_RE),
    QB_PATTERN(EMPTY_BRACKETS_RE),    QB_PATTERN(DOUBLE_DASH_RE),
    QB_PATTERN(EDGE_DASH_RE),         QB_PATTERN(TEMPLATE_WHITESPACE_RE),
    QB_PATTERN(FORBIDDEN_FILENAME_CHARS_RE), QB_PATTERN(FILENAME_WHITESPACE_RE),
    QB_PATTERN(NON_ALNUM_RUN_RE),
};

#undef QB_PATTERN

}  // namespace

std::span<const NamedPattern> all_text_patterns() { return kAllPatterns; }

}  // namespace qb::classify

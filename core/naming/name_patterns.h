#pragma once
// The regular expressions of title guessing, disc rips and file-name
// templates: one named, process-wide constant per pattern, compiled on first
// use and shared by all threads (see core/support/pattern.h for the dialect).

#include <span>
#include <string_view>

#include "core/support/pattern.h"

namespace qb::naming {

using support::LazyPattern;
using support::NamedPattern;

// Guessing titles from file names and disc rips.
extern LazyPattern DISC_SEGMENT_RE;
extern LazyPattern BRACKETED_PART_RE;
extern LazyPattern SEASON_EPISODE_RE;
extern LazyPattern RELEASE_TAG_RE;
extern LazyPattern RELEASE_GROUP_RE;
extern LazyPattern TRAILING_NUMBER_RE;
extern LazyPattern YEAR_RE;
extern LazyPattern SPACED_DASH_RE;
extern LazyPattern TITLE_WHITESPACE_RE;
extern LazyPattern TITLE_NUMBER_RE;
extern LazyPattern SEASON_SHORT_RE;
extern LazyPattern DISC_SHORT_RE;
extern LazyPattern COMPLETE_SUFFIX_RE;

// Naming templates and file names.
extern LazyPattern TEMPLATE_FIELD_RE;
extern LazyPattern EMPTY_PARENS_RE;
extern LazyPattern EMPTY_BRACKETS_RE;
extern LazyPattern DOUBLE_DASH_RE;
extern LazyPattern EDGE_DASH_RE;
extern LazyPattern TEMPLATE_WHITESPACE_RE;
extern LazyPattern FORBIDDEN_FILENAME_CHARS_RE;
extern LazyPattern FILENAME_WHITESPACE_RE;

// Every pattern above, in the order declared here.
std::span<const NamedPattern> all_name_patterns();

}  // namespace qb::naming

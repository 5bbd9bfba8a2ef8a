// The text forms of a search hit shared by the console tool and the window:
// the time stamp "dd.mm.yyyy hh:mm:ss", the tab-separated line and UTF-8 CSV
// rows (RFC 4180: a field with a comma, a quote, a tab or a line end is
// quoted, its quotes doubled; CR LF line ends).
#pragma once

#include <string>

#include "gateway/records/plate_search.h"

namespace kiv2zolt::records {

std::string hit_time_text(const PlateHit& hit);

// "dd.mm.yyyy hh:mm:ss<TAB>camera<TAB>plate<TAB>picture path" ("-" for no
// picture), no line end; control bytes (tab and line ends among them) and the
// backslash in the plate and the path are written as \xNN, so that every
// line is one hit and reads back byte for byte.
std::string hit_tab_line(const PlateHit& hit);

// The header row and one row per hit, each with its CR LF.
std::string csv_header();
std::string csv_row(const PlateHit& hit);

}  // namespace kiv2zolt::records

// The text forms of a search hit shared by the console tool and the window:
// the time stamp "dd.mm.yyyy hh:mm:ss", the tab-separated line and UTF-8 CSV
// rows (RFC 4180: fields quoted where needed, CR LF line ends).
#pragma once

#include <string>

#include "gateway/records/plate_search.h"

namespace kiv2zolt::records {

std::string hit_time_text(const PlateHit& hit);

// "dd.mm.yyyy hh:mm:ss<TAB>camera<TAB>plate<TAB>picture path or ->", no line end.
std::string hit_tab_line(const PlateHit& hit);

// The header row and one row per hit, each with its CR LF.
std::string csv_header();
std::string csv_row(const PlateHit& hit);

}  // namespace kiv2zolt::records

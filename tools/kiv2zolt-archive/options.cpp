/*
 * Turns the words of the command line into Options, or into an invalid_argument status whose
 * reason main prints above kUsage. parse_options first scans every word for help and version, then
 * expects the search command, reads its options from left to right into the query, and last makes
 * the checks that need the whole line. Values are converted as they are met, so the first wrong
 * word decides the message. Nothing is kept between calls.
 */
#include "tools/kiv2zolt-archive/options.h"

#include "platform/number_text.h"

using namespace kiv2zolt;

namespace kiv2zolt::archive_tool {

// The exit codes in the last line have to agree with the constants in main.cpp.
const char kUsage[] =
    "Usage: kiv2zolt-archive search --home DIR [--plate TEXT] [--from YYYY-MM-DD]\n"
    "                               [--to YYYY-MM-DD] [--camera N] [--csv]\n"
    "                               [--codepage NAME]\n"
    "       kiv2zolt-archive --help | --version\n"
    "\n"
    "Searches the gateway's plate archive DIR/plates/YYYY.MM.DD/plates.txt and\n"
    "prints one plate per line in time order:\n"
    "  dd.mm.yyyy hh:mm:ss<TAB>camera<TAB>plate<TAB>picture path\n"
    "with - for no picture; a control character or a backslash in the plate or\n"
    "the path is written as \\xNN (a tab as \\x09, a line end as \\x0A).\n"
    "\n"
    "  --plate TEXT  a part of the plate, any case; Cyrillic letters and their\n"
    "                Latin look-alikes (A/А, B/В, E/Е, K/К, M/М, H/Н, O/О, P/Р,\n"
    "                C/С, T/Т, Y/У, X/Х) are the same letter\n"
    "  --from, --to  first and last day, included\n"
    "  --camera N    only this camera\n"
    "  --csv         UTF-8 CSV with a header row instead of lines\n"
    "  --codepage NAME\n"
    "                the code page the gateway writes plates in (by default\n"
    "                KIV2ZOLT_CODEPAGE, else WINDOWS-1251)\n"
    "\n"
    "Exit status: 0 plates found, 1 none found, 2 usage error.\n";

namespace {

platform::Status error(std::string text) {
    return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(text));
}

}  // namespace

platform::StatusOr<Options> parse_options(const std::vector<std::string>& args) {
    // Help and version win wherever they stand, even in the place of a value: "search --plate
    // --help" prints the usage. If both are given, the first one counts.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Options options;
            options.action = Options::Action::help;
            return options;
        }
        if (arg == "--version") {
            Options options;
            options.action = Options::Action::version;
            return options;
        }
    }
    if (args.empty()) return error("no command given");
    if (args[0] != "search") return error("unknown command '" + args[0] + "'");

    Options options;
    options.action = Options::Action::search;
    bool have_home = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // --csv has to be handled before the value is fetched, or it would swallow the word after
        // it.
        if (word == "--csv") {
            options.csv = true;
            continue;
        }
        if (word != "--home" && word != "--plate" && word != "--from" && word != "--to" &&
            word != "--camera" && word != "--codepage") {
            return error("unknown option '" + word + "'");
        }
        if (i + 1 >= args.size()) return error(word + " needs a value");
        // The next word is the value whatever it looks like: "--plate --csv" searches for the text
        // "--csv" and leaves CSV off. Moving i keeps that word from being read again as an option.
        // A repeated option overwrites the earlier value, so "--camera 1 --camera 2" leaves 2.
        const std::string& value = args[++i];
        if (word == "--home") {
            if (value.empty()) return error("--home needs a folder");
            options.home = value;
            have_home = true;
        } else if (word == "--plate") {
            options.query.fragment = value;
        } else if (word == "--codepage") {
            // The name is resolved here so that an unknown one is a usage error. A filled
            // query.format also makes main ignore KIV2ZOLT_CODEPAGE.
            platform::StatusOr<records::JournalFormat> format =
                records::JournalFormat::for_codepage(value);
            if (!format.ok()) return error("--codepage: " + format.status().reason());
            options.query.format = std::move(*format);
        } else if (word == "--from" || word == "--to") {
            const auto date = records::parse_iso_date(value);
            if (!date) return error(word + " needs a date YYYY-MM-DD, not '" + value + "'");
            (word == "--from" ? options.query.from : options.query.to) = date;
        } else {
            // Only --camera can get here, because the list of names above lets no other word
            // through. A new option needs an entry in that list and a branch of its own before
            // this one.
            const auto camera = platform::parse_decimal<int>(value);
            if (!camera) return error("--camera needs a number, not '" + value + "'");
            options.query.camera = *camera;
        }
    }
    if (!have_home) return error("--home DIR is required");
    // Compared after the loop because the two dates may come in either order. Equal dates pass and
    // select a single day; with one date missing there is nothing to compare.
    if (options.query.from && options.query.to && *options.query.from > *options.query.to) {
        return error("--from is after --to");
    }
    return options;
}

}  // namespace kiv2zolt::archive_tool

/*
 * Holds the usage texts as string literals and looks them up by command word. main prints the
 * program's text when no command is given, to stdout if help was asked for and to stderr
 * otherwise. It also uses the lookup as its test for a known command, before any option is parsed.
 * The shared option and time paragraphs are macros joined to the literals around them. Defaults
 * and ranges are typed in by hand, so a change in the parser or in a command has to be repeated
 * here.
 */
#include "tools/kivctl/help.h"

#include <map>

namespace kivctl {
namespace {

// A macro rather than a constant, because the compiler joins only adjacent literals; a const char*
// could not be appended inside the table below. The text brings its own "options:" heading and
// ends with a newline, so it has to come last, after the lines for the command's own options.
#define KIVCTL_COMMON_OPTIONS                                                                  \
    "options:\n"                                                                               \
    "  --port N               port of servers given without :PORT (default 5001)\n"            \
    "  --timeout SECONDS      bound of the waits for the servers (default 5; exit status 3)\n" \
    "  --protocol-version V   protocol version to adopt when a server offers one (702)\n"      \
    "  --rate KB              transfer limit per server in KB per second (0 = none)\n"         \
    "  -h, --help             this help\n"                                                     \
    "  (an option's value may also follow it as --option=VALUE)\n"

// Describes the forms that ParseTime reads; used where --from and --to are explained, in the
// archive help and the program help. It stands before the common options, whose heading would
// otherwise swallow it.
#define KIVCTL_TIME_NOTE                                                           \
    "TIME: \"YYYY-MM-DD HH:MM:SS\" or \"dd.mm.yyyy hh:mm:ss\" (local time) or a\n" \
    "      date number (days since 1899-12-30)\n"

// The keys must be the words that main compares when it picks the function to run. A key added
// here alone would pass main's check for unknown commands and leave its function pointer null; a
// command added there alone would be refused as unknown.
const std::map<std::string, const char*>& Helps() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid. The values point at literals and need no freeing.
    static const std::map<std::string, const char*> helps = {
        {"state",
         "usage: kivctl state HOST[:PORT]... [OPTIONS]\n"
         "Connects to every server and prints one line per server: its slot, its state\n"
         "and, when connected, its protocol version and camera range. Every server gets\n"
         "its line, also when another one does not answer. Exit status 1 when a server\n"
         "is not connected or does not describe itself.\n"
         "  --json                 one JSON object per server and line\n" KIVCTL_COMMON_OPTIONS},
        {"live",
         "usage: kivctl live HOST[:PORT] CAMERA -o FILE [OPTIONS]\n"
         "Saves the camera's current picture (part 20 of the reply) in FILE and prints\n"
         "the size of every part the server sent (36, 40, 20, 16, 44, 64).\n"
         "  -o, --output FILE      the file to write; - for standard output (the sizes\n"
         "                         then go to standard error)\n"
         "  --json                 the sizes as one JSON object\n" KIVCTL_COMMON_OPTIONS},
        {"archive",
         "usage: kivctl archive HOST[:PORT]... --kind K --from TIME --to TIME -o DIR\n"
         "                      [--cameras LIST] [OPTIONS]\n"
         "Plays archive kind K forward, merged over the servers in time order, and saves\n"
         "every frame up to --to as DIR/frame-NNNNNN.part1 and .part2. Progress is shown\n"
         "on a terminal; Ctrl-C stops after the current frame and keeps what was saved.\n"
         "--timeout bounds connecting and the wait for each frame. A server lost on the\n"
         "way ends the run with exit status 1 and its name.\n"
         "  --kind K               archive kind 0..3\n"
         "  --from TIME, --to TIME the span to save\n"
         "  -o, --output DIR       the folder (created when missing)\n"
         "  --cameras LIST         cameras such as 1,3,5-8 (0..2047; default all)\n"
         "  --json                 one JSON object per frame and line on standard output\n"
         "                         (the summary goes to standard error)\n" KIVCTL_TIME_NOTE
             KIVCTL_COMMON_OPTIONS},
        {"journal",
         "usage: kivctl journal HOST[:PORT] [--last N] [OPTIONS]\n"
         "Prints the number of journal entries, the last N of them (default 10) with\n"
         "their times, and the text of the latest event.\n"
         "  --last N               how many entries to print\n"
         "  --json                 all of it as one JSON object\n" KIVCTL_COMMON_OPTIONS},
        {"watch",
         "usage: kivctl watch HOST[:PORT]... [--count N] [OPTIONS]\n"
         "Polls the servers every second until Ctrl-C (or N polls): traffic, changes of\n"
         "the servers' states (servers that are down are retried), each server's newest\n"
         "journal event, and every change of a camera's alarm record. Exit status 1 when\n"
         "a server never came up. A poll that takes longer than --timeout is reported\n"
         "and waited for.\n"
         "  --count N              stop after N polls\n" KIVCTL_COMMON_OPTIONS},
    };
    return helps;
}

}  // namespace

// The command list repeats in short what the table says in full, so a new command or a changed
// default, such as the 10 journal entries, belongs in both.
const char* ProgramHelp() {
    return "usage: kivctl COMMAND [ARGUMENTS] [OPTIONS]\n"
           "       kivctl --version | --help | COMMAND --help\n"
           "commands:\n"
           "  state HOST[:PORT]...             connect and show state, protocol, cameras\n"
           "  live HOST[:PORT] CAMERA -o FILE  save the camera's current picture\n"
           "  archive HOST[:PORT]... --kind K --from TIME --to TIME -o DIR [--cameras LIST]\n"
           "                                   save the merged archive frame by frame\n"
           "  journal HOST[:PORT] [--last N]   print the last N journal entries (10)\n"
           "  watch HOST[:PORT]... [--count N] poll every second until Ctrl-C\n"
           "state, live, archive and journal take --json for machine-readable output.\n"
           "exit status: 0 success, 1 the servers or the work failed, 2 wrong arguments,\n"
           "             3 --timeout ran out\n" KIVCTL_TIME_NOTE KIVCTL_COMMON_OPTIONS;
}

const char* CommandHelp(const std::string& command) {
    const auto& helps = Helps();
    const auto found = helps.find(command);
    // find, unlike operator[], adds nothing for an unknown word, and the map is const anyway; main
    // turns the nullptr into a usage error.
    return found == helps.end() ? nullptr : found->second;
}

}  // namespace kivctl

/*
 * Parses INI text into a list of lines, edits that list and writes it back through an atomic file
 * replacement. Each line keeps its raw text beside what was recognised in it, so comments and
 * unknown lines survive an edit. Lookups go through find_section(), which yields an index range
 * that the other methods scan for keys. IniFile holds just a path: a read loads the file again,
 * and a change runs through edit(), which loads, applies a callback to a copy and saves if the
 * text differs.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Strips spaces and tabs only. For "  a b " the first and last kept positions are 2 and 4, so
// three characters, "a b", remain. Blank or empty text gives an empty view.
std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Independent of the locale: bytes outside A-Z, including those of UTF-8 letters, come back
// unchanged and so must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A section header: '[' name ']' after optional blanks; text after ']' is ignored.
std::optional<std::string_view> header_name(std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    // The first ']' ends the name, which is why can_store() refuses that character in a section
    // name.
    const size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[ab] x" the bracket is at 3, so two characters from position 1 give "ab". "[]" yields
    // an empty name, which still counts as a header.
    return trim(trimmed.substr(1, close - 1));
}

// A key line: name '=' value with a non-empty name, not a comment.
std::optional<std::string_view> key_name(std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return std::nullopt;
    // The first '=' separates name and value, so "a=b=c" is key "a" with value "b=c".
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(trimmed.substr(0, equals));
    if (name.empty()) return std::nullopt;
    return name;
}

// Expects a line that key_name() accepted, so that an '=' is present.
std::string_view value_of(std::string_view line) {
    return trim(line.substr(line.find('=') + 1));
}

}  // namespace

bool IniDocument::can_store(std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::string_view s = trim(section);
    const std::string_view k = trim(key);
    if (s.empty() || k.empty()) return false;
    // The untrimmed texts are checked: a line break in any of them would split the entry into
    // several lines at the next parse.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
    // "[a]b]" would be read back as section "a", and key "a=b" with value "c" as key "a" with
    // value "b=c".
    if (s.find(']') != std::string_view::npos || k.find('=') != std::string_view::npos)
        return false;
    return k.front() != '[' && k.front() != ';' && k.front() != '#';
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    std::string current;
    size_t start = 0;
    // Each pass takes one line. "a\nb" gives "a" with the next start at 2, then "b" up to the end.
    // A final line feed adds no empty line, because the next start then equals the size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        // Accepts CR LF as well as LF; a CR elsewhere stays part of the line.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // `content` is what gets recognised, `raw` is what gets stored. A byte order mark is
        // hidden from the first and kept in the second, so a header on the first line is found and
        // the mark is written back.
        std::string_view content = raw;
        if (start == 0 && content.substr(0, kUtf8Bom.size()) == kUtf8Bom)
            content.remove_prefix(kUtf8Bom.size());

        Line line;
        line.raw = std::string(raw);
        // The header test comes first, so "[a]=b" opens section "a" instead of being a key.
        if (auto header = header_name(content)) {
            current = std::string(*header);
            line.is_header = true;
        } else if (auto key = key_name(content)) {
            line.key = std::string(*key);
        }
        // Set after the header test, so that a header line belongs to the section it opens.
        line.section = current;
        doc.lines_.push_back(std::move(line));
        start = next;
    }
    return doc;
}

// Every line gets CR LF, whatever ending it was read with, and a last line without one gains it.
std::string IniDocument::serialize() const {
    std::string text;
    for (const Line& line : lines_) {
        text += line.raw;
        text += "\r\n";
    }
    return text;
}

// Returns the first match at or after `from`, so of several sections with one name get(), keys(),
// set() and remove_key() use the first. Lines before the first header cannot be reached, since a
// match needs a header line.
IniDocument::Range IniDocument::find_section(std::string_view section, size_t from) const {
    for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].is_header && same_name(lines_[i].section, section)) {
            size_t end = i + 1;
            while (end < lines_.size() && !lines_[end].is_header) ++end;
            return {i, end};
        }
    }
    return {lines_.size(), lines_.size()};
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    // For a missing section both ends of the range equal the line count, so the loop below does
    // not run.
    const Range range = find_section(trim(section));
    const std::string_view name = trim(key);
    for (size_t i = range.header + 1; i < range.end; ++i) {
        // The first copy of a repeated key wins. The empty-key test skips headers, comments and
        // other lines without a key.
        if (!lines_[i].key.empty() && same_name(lines_[i].key, name))
            return std::string(value_of(lines_[i].raw));
    }
    return std::nullopt;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
    std::vector<std::string> names;
    const Range range = find_section(trim(section));
    for (size_t i = range.header + 1; i < range.end; ++i) {
        const std::string& key = lines_[i].key;
        if (key.empty()) continue;
        bool seen = false;
        // Names that differ only in case are one key, listed in its first spelling.
        for (const std::string& name : names) seen = seen || same_name(name, key);
        if (!seen) names.push_back(key);
    }
    return names;
}

std::string IniDocument::last_section() const {
    return lines_.empty() ? std::string() : lines_.back().section;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // Nothing is reported here; a caller that needs to know must ask can_store() first.
    if (!can_store(section, key, value)) return;
    const std::string_view section_name = trim(section);
    const std::string_view key_name = trim(key);
    const Range range = find_section(section_name);

    // A header index equal to the line count means that the section was not found.
    if (range.header == lines_.size()) {
        // A new section goes to the end of the file, after a blank line.
        if (!lines_.empty() && !trim(lines_.back().raw).empty()) lines_.push_back(Line{});
        Line header;
        header.raw = std::string("[").append(section_name).append("]");
        header.section = std::string(section_name);
        header.is_header = true;
        lines_.push_back(std::move(header));
        Line line;
        line.raw = std::string(key_name) + "=" + std::string(value);
        line.section = std::string(section_name);
        line.key = std::string(key_name);
        lines_.push_back(std::move(line));
        return;
    }

    // Tracks the last line that is not blank, comments included. With the header at 0, a key at 1,
    // a blank line at 2 and the next header at 3 it ends as 1, and the new key goes in at 2. In an
    // empty section it stays on the header.
    size_t last_content = range.header;
    for (size_t i = range.header + 1; i < range.end; ++i) {
        // Only the first copy is changed, the one get() reads. Indentation and blanks around '='
        // are not kept.
        Line& line = lines_[i];
        if (!line.key.empty() && same_name(line.key, key_name)) {
            // In place, keeping the key's spelling from the file.
            line.raw = line.key + "=" + std::string(value);
            return;
        }
        if (!trim(line.raw).empty()) last_content = i;
    }
    // At the end of the section, before the blank lines that separate it
    // from the next one.
    Line line;
    line.raw = std::string(key_name) + "=" + std::string(value);
    // Takes the spelling of the existing header, which may differ in case from the argument.
    line.section = lines_[range.header].section;
    line.key = std::string(key_name);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_content + 1), std::move(line));
}

void IniDocument::remove_key(std::string_view section, std::string_view key) {
    const Range range = find_section(trim(section));
    const std::string_view name = trim(key);
    // Every copy of the key in the section goes, so it reads as missing after.
    size_t end = range.end;
    for (size_t i = range.header + 1; i < end;) {
        if (!lines_[i].key.empty() && same_name(lines_[i].key, name)) {
            // The next line moves into position i, so i stays and the end shrinks by one.
            // Advancing here would skip the second of two adjacent copies.
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
        } else {
            ++i;
        }
    }
}

void IniDocument::remove_section(std::string_view section) {
    // Every occurrence goes, so no older copy shows through afterwards.
    const std::string_view name = trim(section);
    // After the erase the following lines start at the old header position, so the search resumes
    // there. Comments and blank lines up to the next header go with the section.
    for (Range range = find_section(name); range.header < lines_.size();
         range = find_section(name, range.header)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range.header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(range.end));
    }
}

namespace {

// Reads a regular file of at most `limit` bytes. O_NONBLOCK keeps the open
// from waiting for a writer when the path names a FIFO; it does not change
// reads of a regular file.
IniFileProblem read_limited(const std::string& path, long long limit, std::string& text, int& error,
                            long long& size) {
    // Links are followed, so the checks below apply to the link's target.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        error = errno;
        return error == ENOENT || error == ENOTDIR ? IniFileProblem::missing
                                                   : IniFileProblem::unreadable;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        error = errno;
        return IniFileProblem::unreadable;
    }
    // Checked on the open descriptor, so the file examined is the one that is read.
    if (!S_ISREG(info.st_mode)) return IniFileProblem::not_regular;
    if (info.st_size > limit) {
        size = info.st_size;
        return IniFileProblem::too_large;
    }
    // The file may grow while it is read: reading stops one byte past the limit.
    std::string data;
    data.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    while (static_cast<long long>(data.size()) <= limit) {
        // The limit plus one, less what is already held: with a limit of 1048576 and 1048000 bytes
        // read, at most 577 more are asked for. The loop condition keeps this at 1 or more; a
        // request for 0 bytes would look like the end of the file.
        const size_t want = std::min(sizeof(buffer), static_cast<size_t>(limit) + 1 - data.size());
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return IniFileProblem::unreadable;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    size = static_cast<long long>(data.size());
    if (size > limit) return IniFileProblem::too_large;
    // `text` is filled on success alone, so a failed read hands no partial content to the parser.
    text = std::move(data);
    return IniFileProblem::none;
}

}  // namespace

IniLoadResult IniFile::load_checked() const {
    IniLoadResult result;
    std::string text;
    result.problem = read_limited(path_, max_file_size, text, result.error, result.size);
    if (result.problem == IniFileProblem::none) {
        result.document = IniDocument::parse(text);
        // An empty file does not count as cut short.
        result.ends_mid_line = !text.empty() && text.back() != '\n' && text.back() != '\r';
    }
    return result;
}

IniDocument IniFile::load() const {
    return load_checked().document;
}

// Loads and parses the whole file for one value; to read several values from the same state of the
// file, call load() once and query the document.
std::optional<std::string> IniFile::read(std::string_view section, std::string_view key) const {
    return load().get(section, key);
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    return load().keys(section);
}

bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
    // Without this check set() would ignore the entry, edit() would see no change, and the caller
    // would get true for a value that was not stored.
    if (!IniDocument::can_store(section, key, value)) return false;
    return edit([&](IniDocument& doc) { doc.set(section, key, value); });
}

// A key or file that is not there is a success: the document stays the same and edit() returns
// true without writing.
bool IniFile::delete_key(std::string_view section, std::string_view key) {
    return edit([&](IniDocument& doc) { doc.remove_key(section, key); });
}

bool IniFile::delete_section(std::string_view section) {
    return edit([&](IniDocument& doc) { doc.remove_section(section); });
}

bool IniFile::edit(const std::function<void(IniDocument&)>& change) {
    // Only a file that does not exist starts empty; one that exists but
    // cannot be read (or is refused) is left alone instead of being replaced.
    IniLoadResult loaded = load_checked();
    if (loaded.problem == IniFileProblem::missing) {
        struct stat st {};
        // lstat() does not follow links, so it succeeds on a link whose target is missing.
        if (lstat(path_.c_str(), &st) == 0) return false;  // a dangling link
    } else if (loaded.problem != IniFileProblem::none) {
        return false;
    }
    const IniDocument before = std::move(loaded.document);
    // The callback works on a copy, so the loaded state stays available for the comparison.
    IniDocument after = before;
    change(after);
    const std::string result = after.serialize();
    // Both sides are serialized, so a file with LF endings does not count as changed for its line
    // ends alone. A real change writes the whole file with CR LF.
    if (result == before.serialize()) return true;  // nothing changed: no write
    return write_file_atomically(path_, result, 0600);
}

}  // namespace platform

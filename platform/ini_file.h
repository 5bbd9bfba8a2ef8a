// An INI engine with the rules of the classic private-profile functions:
// section and key names match without regard to case (ASCII); reading trims
// blanks around names and values; a written key replaces its old value in
// place or is appended at the end of its section; a new section is appended at
// the end of the file; lines it does not understand are kept as they are.
// Texts are narrow bytes, unchanged. Every change re-reads the file and replaces
// it atomically (temporary file in the same folder, fsync, rename); a file the
// engine creates gets permissions 0600. No state is cached between calls.
//
// Only a regular file (or a link to one) of at most max_file_size bytes is
// read; anything else (a FIFO, a device, a folder, a larger file) reads as
// empty without blocking, is never rewritten, and load_checked() says why.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The parsed text of one INI file, edited in memory.
class IniDocument {
  public:
    static IniDocument parse(std::string_view text);
    std::string serialize() const;  // lines end in CR LF

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Key names of the section in file order; empty when the section is missing.
    std::vector<std::string> keys(std::string_view section) const;
    // The name of the section the last line belongs to; empty when none.
    std::string last_section() const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    void remove_key(std::string_view section, std::string_view key);
    void remove_section(std::string_view section);  // a missing section is no error

    // False for an entry that would change the file's structure when written:
    // an empty section or key name, a line break anywhere, ']' in the section
    // name, '=' in the key name or a key name that would read as a header or
    // comment. set() ignores such entries and IniFile::write() refuses them.
    static bool can_store(std::string_view section, std::string_view key, std::string_view value);

  private:
    // Lines [header, end) of a section: its header and the lines up to the
    // next header; {size, size} when missing.
    struct Range {
        size_t header;
        size_t end;
    };
    Range find_section(std::string_view section, size_t from = 0) const;

    struct Line {
        std::string raw;      // the line as read, without its line end
        std::string section;  // the section the line belongs to ("" before the first)
        std::string key;      // set for key lines
        bool is_header = false;
    };
    std::vector<Line> lines_;
};

// Why a file was not read.
enum class IniFileProblem { none, missing, unreadable, not_regular, too_large };

struct IniLoadResult {
    IniDocument document;  // empty unless problem is none
    IniFileProblem problem = IniFileProblem::none;
    int error = 0;       // errno for missing and unreadable
    long long size = 0;  // bytes read, or the size found for too_large
    // The text does not end in a line end: its last line may be cut short.
    bool ends_mid_line = false;
};

class IniFile {
  public:
    static constexpr long long max_file_size = 1024 * 1024;

    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    IniLoadResult load_checked() const;
    // A missing, unreadable or refused file reads as an empty document.
    IniDocument load() const;
    std::optional<std::string> read(std::string_view section, std::string_view key) const;
    std::vector<std::string> keys(std::string_view section) const;

    // Each of these rewrites the file atomically; false when it could not be
    // written, in which case the old file is left intact. Only a missing file
    // or one that load_checked() reads is written.
    bool write(std::string_view section, std::string_view key, std::string_view value);
    bool delete_key(std::string_view section, std::string_view key);
    bool delete_section(std::string_view section);
    // Several changes in one atomic rewrite.
    bool edit(const std::function<void(IniDocument&)>& change);

  private:
    std::string path_;
};

}  // namespace platform

// The records tests' temporary folder and whole-file helpers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_folder.h"

using TempFolder = test_support::TempFolder;

// A path that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old content is dropped, and the stream's destructor flushes and closes the file.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/printable_text.h"

namespace platform {
namespace {

constexpr const char* kDefaultCodepage = "WINDOWS-1251";
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kUtf8 = "UTF-8";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

// Conversion descriptors opened on first use and closed with the cache: one
// per thread for the whole thread, or one for a single conversion. iconv
// descriptors keep state, so they are never shared between threads.
class DescriptorCache {
  public:
    DescriptorCache() = default;
    DescriptorCache(const DescriptorCache&) = delete;
    DescriptorCache& operator=(const DescriptorCache&) = delete;
    ~DescriptorCache() {
        for (auto& entry : cache_) {
            if (entry.second != kInvalid) iconv_close(entry.second);
        }
    }

    // The descriptor for from -> to, reset to its initial state; kInvalid
    // when iconv does not know one of the names.
    iconv_t get(const char* from, const char* to) {
        auto key = std::make_pair(std::string(from), std::string(to));
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.emplace(std::move(key), iconv_open(to, from)).first;
        if (it->second != kInvalid) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

  private:
    std::map<std::pair<std::string, std::string>, iconv_t> cache_;
};

DescriptorCache& descriptors() {
    thread_local DescriptorCache cache;
    return cache;
}

bool iconv_knows(const char* name) {
    iconv_t probe = iconv_open(kUtf8, name);
    if (probe == kInvalid) return false;
    iconv_close(probe);
    return true;
}

std::string pick_codepage() {
    const char* env = std::getenv("KIV2ZOLT_CODEPAGE");
    if (env == nullptr || *env == '\0') return kDefaultCodepage;
    // An encoding iconv does not know would make every text unconvertible;
    // the default is the better fallback (programs refuse it at start, see
    // unknown_codepage_setting).
    if (!iconv_knows(env)) return kDefaultCodepage;
    return env;
}

// Length in bytes of the character at the start of `input` in encoding
// `from`, found by decoding growing prefixes; 1 when the bytes are no valid
// character, so that an invalid byte is replaced on its own.
size_t character_length(DescriptorCache& cache, const char* from, const char* input, size_t size) {
    iconv_t cd = cache.get(from, kWide);
    if (cd == kInvalid) return 1;
    const size_t limit = size < 8 ? size : 8;
    for (size_t length = 1; length <= limit; ++length) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input);
        size_t in_left = length;
        wchar_t decoded[2];
        char* out = reinterpret_cast<char*>(decoded);
        size_t out_left = sizeof(decoded);
        size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
        if (rc != static_cast<size_t>(-1) && in_left == 0 && out_left < sizeof(decoded))
            return length;
        if (rc == static_cast<size_t>(-1) && errno == EILSEQ) return 1;
    }
    return 1;
}

// Converts `input`; `unit` is the size of one input code unit (sizeof(wchar_t)
// for wide input), used to skip a whole unit when it cannot be converted.
std::string convert_units(std::string_view input, const char* from, const char* to,
                          std::string_view replacement, size_t unit,
                          DescriptorCache& cache = descriptors()) {
    std::string output;
    if (input.empty()) return output;
    iconv_t cd = cache.get(from, to);
    if (cd == kInvalid) {
        // Unknown encoding: nothing can be converted, every unit is replaced.
        for (size_t i = 0; i < input.size(); i += unit) output.append(replacement);
        return output;
    }

    output.resize(input.size() * 2 + 16);
    size_t used = 0;
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    const size_t failed = static_cast<size_t>(-1);

    // Runs one iconv step into the free end of `output`, growing it as needed;
    // a null `source` flushes the descriptor's shift state. Returns errno of a
    // failure other than a full output buffer, or 0.
    auto step = [&](char** source, size_t* source_left) {
        while (true) {
            char* out = output.data() + used;
            size_t out_left = output.size() - used;
            const size_t rc = iconv(cd, source, source_left, &out, &out_left);
            const int error = errno;
            used = output.size() - out_left;
            if (rc != failed) return 0;
            if (error != E2BIG) return error;
            output.resize(output.size() * 2);
        }
    };

    while (in_left > 0) {
        const int error = step(&in, &in_left);
        if (error == 0) break;
        // EILSEQ: an invalid sequence or a character the target lacks;
        // EINVAL: an incomplete sequence at the end. Replace it and go on.
        size_t skip = unit;
        if (error == EILSEQ && unit == 1) skip = character_length(cache, from, in, in_left);
        if (skip > in_left) skip = in_left;
        in += skip;
        in_left -= skip;
        if (output.size() - used < replacement.size())
            output.resize(used + replacement.size() + 16);
        std::memcpy(output.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
    }
    step(nullptr, nullptr);
    output.resize(used);
    return output;
}

bool is_character(wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The wide text as bytes for iconv. Values that are no Unicode character
// (surrogates, beyond U+10FFFF) become U+FFFD first: iconv would pass some of
// them on as invalid UTF-8 instead of reporting them.
std::string wide_bytes(std::wstring_view wide) {
    std::wstring clean(wide);
    for (wchar_t& c : clean) {
        if (!is_character(c)) c = L'\xFFFD';
    }
    return {reinterpret_cast<const char*>(clean.data()), clean.size() * sizeof(wchar_t)};
}

std::wstring to_wide(const std::string& bytes) {
    std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    return wide;
}

std::string_view wide_replacement() {
    static const wchar_t replacement = L'\xFFFD';
    return {reinterpret_cast<const char*>(&replacement), sizeof(replacement)};
}

}  // namespace

const std::string& narrow_codepage() {
    static const std::string codepage = pick_codepage();
    return codepage;
}

std::string unknown_codepage_setting() {
    const char* env = std::getenv("KIV2ZOLT_CODEPAGE");
    if (env == nullptr || *env == '\0' || iconv_knows(env)) return {};
    return env;
}

std::string convert(std::string_view input, const char* from, const char* to,
                    std::string_view replacement) {
    return convert_units(input, from, to, replacement, 1);
}

std::string convert_without_thread_state(std::string_view input, const char* from, const char* to,
                                         std::string_view replacement) {
    DescriptorCache own;
    return convert_units(input, from, to, replacement, 1, own);
}

std::string narrow_to_utf8(std::string_view narrow) {
    return convert(narrow, narrow_codepage().c_str(), kUtf8, kUtf8Replacement);
}

std::string narrow_to_printable_utf8(std::string_view narrow) {
    return narrow_to_utf8(printable(narrow, diagnostic_text));
}

std::string utf8_to_narrow(std::string_view utf8) {
    return convert(utf8, kUtf8, narrow_codepage().c_str(), "?");
}

std::wstring narrow_to_wide(std::string_view narrow) {
    return to_wide(convert(narrow, narrow_codepage().c_str(), kWide, wide_replacement()));
}

std::string wide_to_narrow(std::wstring_view wide) {
    return convert_units(wide_bytes(wide), kWide, narrow_codepage().c_str(), "?", sizeof(wchar_t));
}

std::wstring utf8_to_wide(std::string_view utf8) {
    return to_wide(convert(utf8, kUtf8, kWide, wide_replacement()));
}

std::string wide_to_utf8(std::wstring_view wide) {
    return convert_units(wide_bytes(wide), kWide, kUtf8, kUtf8Replacement, sizeof(wchar_t));
}

}  // namespace platform

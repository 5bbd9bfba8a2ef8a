/*
 * Copies a library file into the gateway's SDK folder without loading it. The source is checked
 * and read whole into memory before anything in the target folder is touched, so a wrong file
 * leaves an installed copy alone. Then the folder is made and the content is written under the
 * fixed library name. It works without a ToolContext, so settings and home folder play no part.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "gateway/core/sdk_binding.h"
#include "platform/atomic_file.h"
#include "tools/kiv2zolt-config/arguments.h"
#include "tools/kiv2zolt-config/commands.h"

namespace kiv2zolt::config_tool {

namespace {

constexpr const char* sdk_usage =
    "Usage: kiv2zolt-config sdk --install FILE [--dir DIR]\n"
    "Copies the video SDK library FILE into the gateway's SDK folder (--dir DIR\n"
    "names another) as libKivSdkDll.so, mode 0644, owned by the user running\n"
    "the tool (root when run with sudo), replacing a copy there without\n"
    "disturbing a gateway that has the old one loaded. The gateway loads it from\n"
    "there by path, whatever the library's SONAME; 'kiv2zolt-config check'\n"
    "names the file it loads. Restart the service afterwards.\n";

// Stands in for ToolContext::fail(), which needs a context that this command does not get.
int fail(ToolIo& io, const std::string& text) {
    io.err << "kiv2zolt-config: " << text << "\n";
    return 1;
}

}  // namespace

int command_sdk(ToolIo& io, const std::vector<std::string>& words) {
    Arguments args;
    if (const platform::Status parsed = args.parse(words, {"--install", "--dir"}, {});
        !parsed.ok()) {
        io.err << "kiv2zolt-config: " << parsed.reason() << "\n" << sdk_usage;
        return 2;
    }
    if (args.help()) {
        io.out << sdk_usage;
        return 0;
    }
    const auto source = args.value("--install");
    if (!source || !args.positional().empty()) {
        io.err << "kiv2zolt-config: "
               << (source ? "too many arguments" : "--install FILE is needed") << "\n"
               << sdk_usage;
        return 2;
    }
    // --dir wins over the folder built into the gateway binding; if both are empty there is no
    // place to install to.
    std::string folder = args.value("--dir").value_or(controller::SdkBinding::installed_folder());
    if (folder.empty()) return fail(io, "the gateway's SDK folder is unknown; name it with --dir");
    // The library name is appended directly to this text further down, so the slash has to be
    // there.
    if (!folder.ends_with('/')) folder += '/';

    // Only a regular file that starts as every ELF object does; it is not
    // loaded here, so none of its code runs as root.
    std::string content;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(source->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(io, *source + " is not a readable file");
    }
    if (!platform::read_file(*source, content)) return fail(io, "cannot read " + *source);
    // The literal is split because 'E' is a hexadecimal digit and would otherwise be read as part
    // of the \x7f escape.
    if (!content.starts_with("\x7f"
                             "ELF"))
        return fail(io, *source + " is not a shared library");

    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    // An existing folder is no error for create_directories. The chmod sets the mode whatever the
    // umask, on a folder that was already there as well.
    if (failed || ::chmod(folder.c_str(), 0755) != 0) {
        return fail(io, "cannot create " + folder + ": " +
                            (failed ? failed.message() : std::string(std::strerror(errno))));
    }
    // A new file renamed into place: a running gateway keeps the old one
    // mapped, as overwriting it in place would crash it.
    const std::string target = folder + controller::SdkBinding::default_library_name;
    // The mode is set once more after the write, so that the result is 0644 whatever the umask.
    if (!platform::write_file_atomically(target, content, 0644) ||
        ::chmod(target.c_str(), 0644) != 0) {
        return fail(io, "cannot write " + target + ": " + std::strerror(errno));
    }
    io.out << "installed " << *source << " as " << target << "\n";
    return 0;
}

}  // namespace kiv2zolt::config_tool

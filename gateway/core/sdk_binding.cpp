/*
 * Opens the SDK library and fills a table of function pointers from it. load() gets a handle from
 * open_library(), notes which file the loader opened, then looks up each entry point by name;
 * ready_ becomes true only when none is missing. unload() clears the table and closes the handle,
 * so a pointer copied out of api() must not be called afterwards.
 */
#include "gateway/core/sdk_binding.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>

#include "platform/program_paths.h"

namespace controller {

namespace {

platform::StatusOr<void*> open_file(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* text = dlerror();
    return platform::Status::failure(text != nullptr ? text : "cannot load " + path);
}

platform::StatusOr<void*> open_library(const std::string& path) {
    if (!path.empty()) return open_file(path);
    // By path from the gateway's own folders first, so that the library's
    // SONAME does not matter; a file that is there but does not load is
    // reported as it is, not passed over for another copy.
    const std::string name = SdkBinding::default_library_name;
    std::string tried;
    for (const std::string& folder :
         {SdkBinding::installed_folder(), platform::executable_folder()}) {
        // An empty folder would leave the bare file name, which access() would look for in the
        // current directory.
        if (folder.empty()) continue;
        const std::string candidate = folder + name;
        if (access(candidate.c_str(), F_OK) == 0) return open_file(candidate);
        tried += folder + ", ";
    }
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    // The search's own words too: it may have found a copy that fails.
    const char* text = dlerror();
    return platform::Status::failure(
        platform::StatusCode::not_found,
        name + " is not in " + tried +
            "and the library search says: " + (text != nullptr ? text : "not found"));
}

// Asks the loader for the path it opened, which the caller cannot know after a search by bare
// name. Empty when the loader gives none.
std::string loaded_file(void* module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return {};
    }
    return map->l_name;
}

}  // namespace

std::string SdkBinding::installed_folder() {
    const std::string executable = platform::executable_folder();
    if (executable.empty()) return {};
    // With the executable in /opt/k/bin/ and KIV_INSTALL_LIBDIR as lib, this comes to
    // /opt/k/lib/kiv2zolt/sdk/.
    const std::filesystem::path folder =
        std::filesystem::path(executable) / ".." / KIV_INSTALL_LIBDIR / "kiv2zolt" / "sdk" / "";
    std::error_code ignored;
    // The folder need not exist for this call. On an error the result is empty, and the path is
    // tidied as text instead.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ignored);
    std::string text = (canonical.empty() ? folder.lexically_normal() : canonical).string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

platform::Status SdkBinding::load(const std::string& path) {
    if (module_ != nullptr) {
        return loaded_;
    }
    platform::StatusOr<void*> opened = open_library(path);
    if (!opened.ok()) {
        return opened.status();
    }
    module_ = *opened;
    file_ = loaded_file(module_);
    loaded_ = platform::Status::success();
// The lookup goes on after a missing name, but loaded_ keeps the first failure: with two names
// absent, the message tells the earlier one.
#define KIV_SDK_BIND_ENTRY_POINT(name, ret, params)                              \
    api_.name = reinterpret_cast<ret(*) params>(dlsym(module_, #name));          \
    if (api_.name == nullptr && loaded_.ok()) {                                  \
        loaded_ = platform::Status::failure(platform::StatusCode::not_found,     \
                                            "entry point " #name " is missing"); \
    }
    KIV_SDK_ENTRY_POINTS(KIV_SDK_BIND_ENTRY_POINT)
#undef KIV_SDK_BIND_ENTRY_POINT
    ready_ = loaded_.ok();
    return loaded_;
}

void SdkBinding::unload() {
    ready_ = false;
    api_ = SdkEntryPoints{};
    file_.clear();
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
}

}  // namespace controller

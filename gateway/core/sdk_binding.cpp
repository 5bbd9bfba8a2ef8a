#include "gateway/core/sdk_binding.h"

#include <dlfcn.h>

#include "platform/program_paths.h"

namespace controller {

namespace {

void* open_library(const std::string& path, std::string& error) {
    const int flags = RTLD_NOW | RTLD_LOCAL;
    if (!path.empty()) {
        void* module = dlopen(path.c_str(), flags);
        if (module == nullptr) {
            const char* text = dlerror();
            error = text != nullptr ? text : "cannot load " + path;
        }
        return module;
    }
    // The executable's own folder first, then the standard search.
    const std::string folder = platform::executable_folder();
    if (!folder.empty()) {
        const std::string beside = folder + SdkBinding::default_library_name;
        if (void* module = dlopen(beside.c_str(), flags)) {
            return module;
        }
    }
    void* module = dlopen(SdkBinding::default_library_name, flags);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "cannot load the video SDK";
    }
    return module;
}

}  // namespace

bool SdkBinding::load(const std::string& path) {
    if (module_ != nullptr) {
        return ready_;
    }
    error_.clear();
    module_ = open_library(path, error_);
    if (module_ == nullptr) {
        return false;
    }
    bool all_found = true;
#define KIV_SDK_BIND_ENTRY_POINT(name, ret, params)                     \
    api_.name = reinterpret_cast<ret(*) params>(dlsym(module_, #name)); \
    if (api_.name == nullptr && all_found) {                            \
        all_found = false;                                              \
        error_ = "entry point " #name " is missing";                    \
    }
    KIV_SDK_ENTRY_POINTS(KIV_SDK_BIND_ENTRY_POINT)
#undef KIV_SDK_BIND_ENTRY_POINT
    ready_ = all_found;
    return ready_;
}

void SdkBinding::unload() {
    ready_ = false;
    api_ = SdkEntryPoints{};
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
}

}  // namespace controller

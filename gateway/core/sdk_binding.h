// Run-time binding of the video SDK library.
//
// The library is opened with dlopen: from an explicit path when one is given,
// otherwise "libKivSdkDll.so" by path from the gateway's SDK folder
// (<prefix>/<libdir>/kiv2zolt/sdk/, where kiv2zolt-config sdk --install puts
// it), then from the executable's folder, and last through the standard
// library search. The 28 entry points of kiv_sdk_api.h are looked up
// by name in their listed order; the binding is ready only when every one of
// them was found. A library without all of them stays loaded (but is never
// called) until the binding is destroyed.
#pragma once

#include <string>

#include "gateway/core/kiv_sdk_api.h"
#include "platform/status.h"

namespace controller {

// The table of entry points: one function pointer per name, in binding order.
struct SdkEntryPoints {
#define KIV_SDK_POINTER_MEMBER(name, ret, params) ret(*name) params = nullptr;
    KIV_SDK_ENTRY_POINTS(KIV_SDK_POINTER_MEMBER)
#undef KIV_SDK_POINTER_MEMBER
};

class SdkBinding {
  public:
    // The file name looked for when no path is given.
    static constexpr const char* default_library_name = "libKivSdkDll.so";
    // The gateway's own SDK folder, <executable folder>/../<libdir>/kiv2zolt/sdk/
    // (ends in '/'; empty when the executable's path is unknown).
    static std::string installed_folder();

    SdkBinding() = default;
    ~SdkBinding() { unload(); }
    SdkBinding(const SdkBinding&) = delete;
    SdkBinding& operator=(const SdkBinding&) = delete;

    // Loads the library (empty path: the default search) and binds the entry
    // points. Succeeds when ready(); otherwise says why the library did not
    // load or which entry point is missing (for tests and diagnostics; the
    // gateway itself stays quiet about it). Call once, on an unloaded
    // binding; a second call returns the first one's outcome.
    platform::Status load(const std::string& path);

    bool loaded() const { return module_ != nullptr; }
    // The file the library was loaded from, as the loader names it.
    const std::string& file() const { return file_; }
    // True when the library is loaded and all 28 entry points were found.
    bool ready() const { return ready_; }

    // Valid only while ready().
    const SdkEntryPoints& api() const { return api_; }

    // Clears ready() (so nothing calls the library again) without unloading.
    void mark_not_ready() { ready_ = false; }
    // Unloads the library; the table is cleared. The caller has uninitialised it.
    void unload();

  private:
    void* module_ = nullptr;
    bool ready_ = false;
    SdkEntryPoints api_;
    platform::Status loaded_;
    std::string file_;
};

}  // namespace controller

// Where the demonstration finds its simulators. Installed, zolt-server-sim and
// kiv-server-sim lie beside Kiv2Zolt and the simulated SDK in
// <prefix>/<libdir>/kiv2zolt/; the build tree mirrors that layout (bin/ and
// <libdir>/kiv2zolt/), so one lookup serves both.
#pragma once

#include <string>

namespace kiv2zolt::demo {

// `executable_folder` (ends in '/') + name when that is an executable file;
// otherwise empty.
std::string find_simulator(const std::string& name, const std::string& executable_folder);

// <executable folder>/../<libdir>/kiv2zolt/libKivSdkSim.so (not checked).
std::string simulated_sdk_path(const std::string& executable_folder);

}  // namespace kiv2zolt::demo

// Part of the shared library only: its process-wide state is created while
// the library is being loaded, before any export can run, and destroyed
// with the library's other static objects when it is unloaded.
#include "client_library/commands/client_library.h"

namespace {

[[gnu::constructor]] void CreateStateAtLoad() {
    kivdll::Library();
}

}  // namespace

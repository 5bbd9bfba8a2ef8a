// The built libKivDll.so as a program sees it: only the KivClient_ functions
// are exported, the exports work through dlsym, and unloading the library
// while a connection thread still runs is safe.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "client_library/include/KivDll.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using namespace kivtest;

// Names of the defined global or weak symbols in the file's dynamic symbol
// table.
std::set<std::string> ExportedSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), {});
    std::set<std::string> names;
    // A file that cannot be opened gives an empty image and so an empty set, which fails the
    // comparison instead of reading a header that is not there.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* elf = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    // The image is read in place through the 64-bit ELF structures, so the library must be a
    // 64-bit file in the byte order of the machine running the test.
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + elf->e_shoff);
    for (int i = 0; i < elf->e_shnum; ++i) {
        // The dynamic symbol table is the one the loader uses. The full table would also list
        // internal names that no other program can link to.
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols =
            reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 0; s < count; ++s) {
            const unsigned bind = ELF64_ST_BIND(symbols[s].st_info);
            // Undefined entries are functions the library itself takes from elsewhere, such as the
            // C library, and local ones cannot be linked from outside. Weak symbols count as
            // exports, because inline and template C++ code often appears in that form.
            if (symbols[s].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) {
                continue;
            }
            // st_name is an offset into the string section, where each name ends with a zero. The
            // set keeps copies, so the result outlives the image.
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

// The 83 exports of the library: the 64 of the first version, then the
// sized forms and the slot and error exports.
const std::set<std::string> kExports = {
    "KivClient_State",
    "KivClient_StateEx",
    "KivClient_OpenServer",
    "KivClient_OpenServerEx",
    "KivClient_RepairConnection",
    "KivClient_CloseAll",
    "KivClient_Data",
    "KivClient_DataEx",
    "KivClient_GetRealSerialAJPG",
    "KivClient_GetRealSerialAJPG_Ex",
    "KivClient_GetCamSetData",
    "KivClient_Arch_Open",
    "KivClient_Arch_Close",
    "KivClient_Arch_GetCurrent",
    "KivClient_Arch_GetInfo",
    "KivClient_Arch_GetServerInfo",
    "KivClient_Arch_FindData",
    "KivClient_Arch_ReadNextAJPG",
    "KivClient_Arch_ReadNextAJPGAlloc",
    "KivClient_Arch_ReadPrevAJPG",
    "KivClient_Arch_ReadPrevAJPGAlloc",
    "KivClient_GetProtocolEvent",
    "KivClient_ReadIndexDia",
    "KivClient_ProtocolReadEx",
    "KivClient_ProtocolItemCount",
    "KivClient_ProtocolGetStartItem",
    "KivClient_ProtocolFindItem",
    "KivClient_ProtocolRead",
    "KivClient_GetRunConfig",
    "KivClient_ReadConfig",
    "KivClient_WriteConfig",
    "KivClient_DeleteConfig",
    "KivClient_ReadMask",
    "KivClient_WriteMask",
    "KivClient_ReadCamName",
    "KivClient_ReadCamProgram",
    "KivClient_WriteCamProgram",
    "KivClient_ReadShedule",
    "KivClient_WriteShedule",
    "KivClient_ReadDIOParam",
    "KivClient_BeginCamSet",
    "KivClient_EndCamSet",
    "KivClient_WriteCamParamToCurrentConfig",
    "KivClient_ReadCamCurrentParam",
    "KivClient_KivCamTele",
    "KivClient_ReadCamCruise",
    "KivClient_WriteCamCruiseCurrent",
    "KivClient_SetPointOfInterest",
    "KivClient_SetOperator",
    "KivClient_SetFastDigitCam",
    "KivClient_ExtPultSwitchCam",
    "KivClient_Action",
    "KivClient_GetHandleActionEnabled",
    "KivClient_OperatorAns",
    "KivClient_WD",
    "KivClient_WD_Ex",
    "KivClient_GetAlarmInfo",
    "KivClient_GetDMCamStatus",
    "KivClient_SetDMCamStatus",
    "KivClient_GetCamsStatus",
    "KivClient_GetDGIOStatus",
    "KivClient_SetExternalEvent",
    "KivClient_SetExternalEvent_X",
    "KivClient_AvtoDetect",
    "KivClient_Version",
    "KivClient_StrError",
    "KivClient_LastError",
    "KivClient_SetTimeouts",
    "KivClient_SetTimeoutsEx",
    "KivClient_GetTimeoutsN",
    "KivClient_CloseServer",
    "KivClient_DataExN",
    "KivClient_GetRealSerialAJPG_ExN",
    "KivClient_GetRealSerialAJPGN",
    "KivClient_ProtocolReadN",
    "KivClient_ProtocolReadExN",
    "KivClient_ReadIndexDiaN",
    "KivClient_GetRunConfigN",
    "KivClient_ReadConfigN",
    "KivClient_ReadMaskN",
    "KivClient_ReadCamNameN",
    "KivClient_ReadDIOParamN",
    "KivClient_ReadCamCurrentParamN",
    "KivClient_GetCamsStatusN",
};

// Comparing whole sets fails both ways: when an export is lost and when an internal symbol becomes
// visible. A new export therefore has to be added to kExports as well.
TEST(SharedLibraryTest, ExportsOnlyTheClientFunctions) {
    EXPECT_EQ(ExportedSymbols(KIVDLL_PATH), kExports);
}

// The library loaded with dlopen; unloaded when the object goes.
class LoadedLibrary {
  public:
    // RTLD_NOW makes an unresolved symbol fail the load here rather than a later call. RTLD_LOCAL
    // keeps the names out of the global scope, so they are reached through Get.
    LoadedLibrary() : handle_(dlopen(KIVDLL_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() { Unload(); }
    bool loaded() const { return handle_ != nullptr; }
    template <typename Fn>
    Fn* Get(const char* name) const {
        // Fn is a function type, so the result is a plain function pointer. It is null for an
        // unknown name and must not be used after Unload.
        return reinterpret_cast<Fn*>(dlsym(handle_, name));
    }
    // Can be called repeatedly: clearing the handle makes a second call, such as the destructor's
    // after an explicit unload, return 0 without closing the library twice.
    int Unload() {
        if (handle_ == nullptr) return 0;
        const int result = dlclose(handle_);
        handle_ = nullptr;
        return result;
    }

  private:
    // Null after a failed load and after Unload.
    void* handle_;
};

// Each round loads the library, uses it and unloads it while connections are still being made. The
// second round shows that it can be loaded again afterwards and that nothing of the first is left,
// since slot numbers start at 1 again.
TEST(SharedLibraryTest, UnloadWaitsForRunningConnectionThreads) {
    kivsim::Scenario scenario;
    scenario.server.word28 = 31;
    kivsim::ServerSim sim(scenario);
    StalledPort stalled;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LoadedLibrary library;
        ASSERT_TRUE(library.loaded()) << dlerror();
        // decltype takes the signature from the public header without calling or linking the
        // function, so the pointers follow any change to the declarations.
        auto* open = library.Get<decltype(KivClient_OpenServer)>("KivClient_OpenServer");
        auto* state = library.Get<decltype(KivClient_State)>("KivClient_State");
        auto* data = library.Get<decltype(KivClient_Data)>("KivClient_Data");
        ASSERT_TRUE(open && state && data);

        // A fresh load starts with an empty table.
        ASSERT_EQ(open("", "127.0.0.1", sim.port(), 0, 0), 1);
        // Opening returns the slot before the connection is made, so the state is polled until it
        // is ready for the data call.
        ASSERT_TRUE(WaitUntil([&] {
            TSocketState s = 0;
            state(&s, 1);
            return s == ssConnected;
        }));
        TServerData out{};
        char tag[8] = {};
        EXPECT_EQ(data(&out, tag, 1), 31);

        // Left connecting (and a second one just started) when unloading.
        ASSERT_EQ(open("", "127.0.0.1", stalled.port(), 0, 0), 2);
        // Waiting for ssConnecting makes sure that this attempt is really under way when the
        // library goes.
        ASSERT_TRUE(WaitUntil([&] {
            TSocketState s = 0;
            state(&s, 2);
            return s == ssConnecting;
        }));
        // This slot is not waited for, so the unload can meet it at an earlier stage than slot 2.
        ASSERT_EQ(open("localhost", "", stalled.port(), 0, 0), 3);
        // Unloaded explicitly because the destructor would discard the result of dlclose, which is
        // 0 on success.
        EXPECT_EQ(library.Unload(), 0);
    }
}

}  // namespace

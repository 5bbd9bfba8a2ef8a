/* Built by the test KivDllPkgConfigBuildTree with the flags pkg-config gives
 * from the build tree: prints the version of the library it ran with. */
#include <stdio.h>

#include "KivDll.h"

int main(void) {
    printf("KivDll %s\n", KivClient_Version());
    return 0;
}

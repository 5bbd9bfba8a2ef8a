/* The public header as a C or C++ caller built with every warning an error
 * sees it: with KIVDLL_WARN_UNSIZED, calls of the sized forms compile
 * cleanly; with KIVDLL_CALL_UNSIZED also, an older form is called and the
 * warning names its sized form. */
#define KIVDLL_WARN_UNSIZED
#include "KivDll.h"

int KivHeaderStrict(void) {
    char name[64];
    int len = 0;
    int result = KivClient_ReadCamNameN(1, 1, name, (int)sizeof name, &len);
#ifdef KIVDLL_CALL_UNSIZED
    result += KivClient_ReadCamName(1, 1, name, &len);
#endif
    return result + (KivClient_StrError(KivClient_LastError(1)) != NULL);
}

/* The archive loop of KivDll.h's comment on KivClient_Arch_ReadNextAJPG,
 * written in C as a caller of the header writes it, so that the test shows
 * a plain C loop telling a lost server from the end of the archive. */
#include "tests/client_library/commands/archive_loop.h"

#include <stdbool.h>
#include <string.h>

#include "client_library/include/KivDll.h"

void KivTestReadWholeArchive(int kind, void (*afterFirstFrame)(void*), void* context,
                             struct KivTestArchiveTally* tally) {
    static bool mask[2048];
    unsigned char buf1[256];
    unsigned char buf2[256];
    int io1 = 0;
    int io2 = 0;
    double t = 0.0;
    memset(tally, 0, sizeof *tally);
    memset(mask, 1, sizeof mask);
    for (int reads = 0; reads < 64; ++reads) {
        int len1 = (int)sizeof buf1;
        int len2 = (int)sizeof buf2;
        int r =
            KivClient_Arch_ReadNextAJPG(kind, 0, &io1, mask, &io2, &t, buf1, &len1, buf2, &len2);
        if (r == 1) {
            if (len1 > 0 || len2 > 0) {
                ++tally->frames;
                if (tally->lost > 0) ++tally->framesAfterLoss;
                if (tally->frames == 1 && afterFirstFrame) afterFirstFrame(context);
            }
            continue;
        }
        if (r == -2) {
            ++tally->lost;
            continue;
        }
        tally->ended = (r == -1);
        return;
    }
}

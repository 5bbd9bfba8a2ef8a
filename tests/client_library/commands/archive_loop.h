/* A C caller's loop over the merged archive (archive_loop.c). */
#ifndef KIVTEST_ARCHIVE_LOOP_H
#define KIVTEST_ARCHIVE_LOOP_H

#ifdef __cplusplus
extern "C" {
#endif

struct KivTestArchiveTally {
    int frames;          /* reads that brought a part */
    int lost;            /* reads that reported a lost server (-2) */
    int framesAfterLoss; /* frames read after the first loss */
    int ended;           /* 1 when the loop ended at -1, the end */
};

/* Reads kind's merged archive to its end (64 reads at most) with every
 * camera selected; afterFirstFrame(context), when given, runs once after
 * the first frame. */
void KivTestReadWholeArchive(int kind, void (*afterFirstFrame)(void*), void* context,
                             struct KivTestArchiveTally* tally);

#ifdef __cplusplus
}
#endif

#endif

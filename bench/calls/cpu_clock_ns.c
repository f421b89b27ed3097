/* Nanoseconds per CLOCK_THREAD_CPUTIME_ID read on this machine (best of 7 rounds). */
#include <stdio.h>
#include <time.h>

/* Times seven rounds of 200,000 thread CPU clock reads with the monotonic clock and prints the
   lowest average per read, because an interruption can only lengthen a round. */
static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

int main(void) {
    struct timespec t;
    const int n = 200000;
    double best = 1e18;
    for (int round = 0; round < 7; round++) {
        double a = now_ns();
        for (int i = 0; i < n; i++) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        double per = (now_ns() - a) / n;
        if (per < best) best = per;
    }
    printf("%.1f\n", best);
    return 0;
}

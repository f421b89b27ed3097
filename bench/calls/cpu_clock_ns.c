/* Nanoseconds per CLOCK_THREAD_CPUTIME_ID read on this machine. */
#include <stdio.h>
#include <time.h>

int main(void) {
    struct timespec a, b, t;
    const int n = 200000;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < n; i++) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.1f\n", ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / n);
    return 0;
}

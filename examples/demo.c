/*
 * kvn_devkit demo: a plain C client of the shared library.
 *
 * It switches the log to the in-memory queue, shows how the library answers
 * bad input with a result code instead of crashing, and drains the log lines
 * that this wrote.
 */
#include <stdio.h>
#include <string.h>

#include "kvn_devkit.h"

static int check(const char *what, unsigned got, unsigned expected) {
    printf("%-52s -> %u%s\n", what, got, got == expected ? "" : "  (unexpected)");
    return got == expected ? 0 : 1;
}

int main(void) {
    char line[1024];
    int failures = 0;
    int drained = 0;

    /* Everything up to TRACE, into the queue only (no file, no stderr). */
    failures += check("kvn_set_log_verbosity(5)", kvn_set_log_verbosity(5), kvn_OK);
    failures += check("kvn_set_log_output_mode(0, 0, 1)", kvn_set_log_output_mode(0, 0, 1), kvn_OK);

    /* A NULL buffer is refused with kvn_Wrong_parameter, nothing is lost:
     * the failure is written to the log as an API_ERROR line. */
    failures += check("kvn_get_next_log(NULL)", kvn_get_next_log(NULL), kvn_Wrong_parameter);

    /* Drain whatever is queued; a 1024-byte buffer always holds a line. */
    for (;;) {
        memset(line, 0, sizeof line);
        if (kvn_get_next_log(line) != 0) {
            break;
        }
        printf("log: %s\n", line);
        ++drained;
    }
    printf("%d line(s) drained; the queue is now empty\n", drained);
    failures += check("kvn_get_next_log(buffer) on an empty queue", kvn_get_next_log(line), 1);

    /* Logging off again; this also closes a log file if one was open. */
    failures += check("kvn_set_log_verbosity(0)", kvn_set_log_verbosity(0), kvn_OK);

    printf(failures == 0 ? "demo finished: all results as expected\n"
                         : "demo finished with unexpected results\n");
    return failures == 0 ? 0 : 1;
}

/* A tiny client of the installed library: the log goes to the queue, a
 * refused call leaves its error line there, and the client prints what it
 * drains. */
#include <stdio.h>
#include <string.h>

#include <kvn_devkit.h>

int main(void) {
    char line[1024];
    int lines = 0;

    if (kvn_set_log_output_mode(0, 0, 1) != kvn_OK || kvn_set_log_verbosity(1) != kvn_OK) {
        return 1;
    }
    if (kvn_get_next_log(NULL) != kvn_Wrong_parameter) {
        return 2;
    }
    for (;;) {
        const char *text = line;
        int field;
        memset(line, 0, sizeof line);
        if (kvn_get_next_log(line) != 0) {
            break;
        }
        /* Time, level and thread come first, then the text. */
        for (field = 0; field < 3 && text != NULL; ++field) {
            text = strchr(text, '\t');
            text = text != NULL ? text + 1 : NULL;
        }
        printf("%s\n", text != NULL ? text : line);
        ++lines;
    }
    return lines > 0 ? 0 : 3;
}

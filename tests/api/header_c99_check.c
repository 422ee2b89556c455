/* Compiled as strict C99: the public header must stay plain C. */
#include "kvn_devkit.h"

int kvn_header_c99_check(void);
int kvn_header_c99_check(void) {
    kvn_ERROR_CODE code = kvn_OK;
    kvn_INSTRUMENT_TYPE type = kvn_INSTR_QOZ_OEM;
    return (int)code + (int)type;
}

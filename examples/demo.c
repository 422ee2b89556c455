#include <stdio.h>
#include "kvn_devkit.h"
int main(void) { return kvn_set_log_verbosity(0); }

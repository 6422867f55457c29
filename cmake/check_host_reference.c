/* What a static C program that only writes links of the C library: the
   yardstick of cmake/check_host.sh for the tools' executables. */
#include <unistd.h>

int main(void) { return write(1, "", 0) != 0; }

/* SPDX-License-Identifier: MIT */
/* guest-exit STATUS: ends the test virtual machine through qemu's
 * isa-debug-exit device at port 0xf4; qemu then exits with (value << 1) | 1,
 * 1 for a guest status of 0 and 3 for any other. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char **argv) {
    unsigned char value = argc > 1 && atoi(argv[1]) == 0 ? 0 : 1;
    if (ioperm(0xf4, 1, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    outb(value, 0xf4);
    return 1; /* only reached without the device */
}

#pragma once

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where the program was started with one of
// them closed (`OmbrixOta <&- >&-`, as some launchers and daemons start programs). Otherwise the next
// descriptor the program opens (the signal socket pair, the serial port) takes the free number, and
// what is written to standard output or error goes there. First thing in main, before anything else
// opens a descriptor. Ends the program with status 1 if it cannot be done.
void open_standard_streams();

// One conversion run, from the command line to the exit status.
#pragma once

// Converts as the command line says and ends the process: status 0 after a
// complete run, -1 after any failure, with its message on standard error.
[[noreturn]] void runProgram(int argc, char** argv);

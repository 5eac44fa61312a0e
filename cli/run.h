// One conversion run, from the command line to the exit status.
#pragma once

// Converts as the command line says and returns the exit status: for the
// one-text form 0 after a complete run and 255 after any failure, with its
// message on standard error; for the many-file forms as runManyFiles says.
int runProgram(int argc, char** argv);

// Running a program as a shell would, timed: wall time, CPU time and peak
// resident memory of the child, for the throughput benchmark.
#pragma once

#include <string>
#include <vector>

struct Timing {
  double seconds;     // wall time
  double cpuSeconds;  // user and system time of the child
  long peakKilobytes;
};

// Runs `arguments` (argument 0 is looked up in PATH) with standard input from
// `input`, standard output to `output` and standard error to `errors` when
// they are not empty. `written` is removed first, untimed, so that neither
// side pays for dropping an old file. Returns false if it could not run or
// did not end with status 0.
bool runChild(const std::vector<std::string>& arguments, const std::string& input,
              const std::string& output, const std::string& written, Timing* timing,
              const std::string& errors = "");

// The middle value, or the mean of the two middle ones.
double median(std::vector<double> values);

// Prints the processor and kernel, for the record.
void printMachine();

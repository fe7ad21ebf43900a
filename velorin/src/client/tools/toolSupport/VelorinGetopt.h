// The option parser of the console programs. It reads groups of one-letter
// options that begin with '-' or '/' ("-ab", "/a", "-cVALUE", "-c VALUE"),
// prints nothing and returns '?' on any error; callers treat '?' and any
// character they do not know as a usage error.
//
// Its names live in their own namespace so that they never meet the C
// library's getopt, optind and optarg.
#ifndef VELORIN_GETOPT_H
#define VELORIN_GETOPT_H

namespace VelorinTools {

// Index of the next argument to examine (starts at 1).
extern int optind;
// The argument of the option last returned, or null.
extern char* optarg;

// The next option character, '?' on an error, -1 when the options end. A
// character followed by ':' in options takes an argument.
int getopt(int argc, char** argv, const char* options);

// Back to the state at start-up (optind 1, optarg null, no open group), for
// tests and for a program that parses a second vector.
void resetGetopt();

} // namespace VelorinTools

#endif

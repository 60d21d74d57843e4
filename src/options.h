// options.h - the command line, the usage text and the version text.
#pragma once

// Run settings: written by parse_options only, read-only afterwards.
extern const char *input_path;   // -i name, or null for standard input
extern const char *output_name;  // -o name after the ".dat" rule, or null
extern int brief;                // -b
extern int silent;               // -s

// Detail mode: neither -b nor -s; only then are per-module lines printed.
inline bool detail_mode() { return !brief && !silent; }

// The usage text; its one "%s" takes the version text.
extern const char usage_text[];

// Takes the command line strictly from left to right.  Ends the run itself
// on -h (exit 0) and on every error (fatal_error, exit 1).
void parse_options(int argc, char **argv);

// The run settings as at program start (for running the receiver more than
// once in a process).
void reset_run_settings();

// "9.1.4.1", formatted on the first request and kept.
const char *version_text();

// Prints usage_text with the version text on standard output.
void print_usage();

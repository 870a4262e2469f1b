// The whole interpreter started in-process for tests: a drive in a
// temporary directory with a start module work/ that imports the
// primitives and holds a few definition files, then Init, once per process.
// Command lines run through the same dispatch as at the prompt, and what
// they print on standard output is handed back as a string.
#pragma once

#include <string>

namespace kfptest {

// Makes the drive and starts the interpreter the first time it is called;
// later calls only repeat the answer. False when start-up failed or printed
// anything (a fixture file the interpreter could not read).
bool StartInterpreter();

// Runs one command line as typed at the prompt (no newline needed) and
// returns its standard output.
std::string RunLine(const std::string &line);

// As RunLine, with standard input holding `input` while the line runs, for
// commands that ask a question (the edit question after a syntax error in a
// definition file).
std::string RunLineWithInput(const std::string &line, const std::string &input);

} // namespace kfptest

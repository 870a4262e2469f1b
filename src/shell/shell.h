// The interpreter shell: start-up, the command loop, the break key, the
// terminal console with its completion, write errors, the batch driver, the
// commands, help and the timer.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "store/store.h"

extern InputSource ConsoleSource;
extern const char PROMPT[];
extern const char PRODUCT[];
// The empty line and "Kestrin FP 0.5: (SYSTEM)" that open a session.
void PrintProductLine();

// ---- startup.cpp ----------------------------------------------------------
// The product line, the options, Init, the loop: the exit status.
int RunInterpreter(int argc, char **argv);
// The single-dash option words; the number of unknown letters reported.
int GetOptions(int argc, char **argv);
// Builds the stores, the tree and the primitives and reads the start-up
// directory (start_dir, or else the working directory); false when start-up
// cannot go on (the message is printed).
bool Init(const char *start_dir = nullptr);

// ---- loop.cpp -------------------------------------------------------------
void ArmBreak(bool restart_reads = true);
void BreakHandler(int sig);
// Installs a signal handler with the given sigaction flags.
void SetHandler(int sig, void (*handler)(int), int flags);
void CommandLoop();
// Gives the pages that hold no cell in use back to the pool, and what the
// pool keeps beyond its reserve back to the system.
void ReturnFreePages();
// One command line as typed (without the prompt), for tests.
void RunCommandLine(const char *line);
// Runs the line in the console source; false for "exit".
bool Dispatch();
// Reads a line of at most room-1 bytes into buf; false at the end of input
// or when a break interrupted the read. At the prompt reads restart after a
// break; in a batch run they do not, so a break never waits for input.
bool ReadCommandLine(FILE *in, char *buf, int room);
// Changes to the directory of CurrentModule; false when that fails.
bool ChDirHome();
// The command words, "exit" first; null past the last.
const char *CommandWord(size_t k);

// ---- command_text.cpp -----------------------------------------------------
// The prompt of a command's further lines, as long as PROMPT.
extern const char MORE_PROMPT[];
// The source's buffer, a prompt of `prefix` characters and the line read,
// is the first line of a command; `script` and the line's number label a
// script's reports (null elsewhere).
void BeginCommand(InputSource *src, size_t prefix, const char *script = nullptr, int first = 0);
// Adds a line (without prompt) to the command.
void AddCommandLine(const std::string &line);
// Reads further lines with read_more (1 a line, without prompt, of at most
// SOURCE_BUF - 1 - prefix bytes; 0 the end of input; -1 the command is
// abandoned) while the command is open: a DEF until its ";", and with
// brackets a show, DEF or comment while a "<", "[", "{" or "(*" is open.
// 1 when the command is to run, -1 when it is abandoned.
int GatherCommand(bool brackets, int (*read_more)(std::string *line));
// The command's text from its first line on, without prompts.
std::string CommandText(const InputSource *src);
// True when the command holds only comments.
bool CommentOnly(const InputSource *src);

// ---- define.cpp -----------------------------------------------------------
// DEF name AS expression ; (the word DEF read): writes the start module's
// definition file and drops the definition's loaded and compiled copy.
void DefineCmd(InputSource *src);
// The same for a command text (machine mode). A file whose text differs is
// replaced after the question, or without it when never_ask is set. True
// when the file holds the definition afterwards.
bool DefineText(const char *text, bool never_ask);

// ---- lineedit.cpp ---------------------------------------------------------
// Starts line editing when standard input and output are terminals.
bool OpenConsole();
void CloseConsole();
// Reads a command line of at most room-1 bytes into buf: 1 read, 0 end of
// input, -1 thrown away by a break.
int ConsoleReadLine(char *buf, int room);
// A further line of a command, after the prompt MORE_PROMPT: as
// GatherCommand's read_more. A line cut to fit ends the command.
int ConsoleReadMore(std::string *line);

// ---- complete.cpp ---------------------------------------------------------
// The words that may replace the text of `before` from *start (set here) to
// its end, the cursor; sorted, modules ending in "/".
std::vector<std::string> CompleteWord(const std::string &before, size_t *start);

// ---- output.cpp -----------------------------------------------------------
// Flushes standard output; true (after one line on stderr) once a write to
// it has failed.
bool OutputFailed();

// ---- input_ready.cpp (platform_web.cpp in the WebAssembly build) ---------
// True when the next line of standard input can be read without waiting.
bool InputReady();

// ---- batch.cpp ------------------------------------------------------------
// Runs the lines of a script (named `name` in reports, "-" for standard
// input) as commands; the exit status.
int RunBatch(FILE *in, const char *name);

// ---- machine.cpp ----------------------------------------------------------
// kfp --machine: JSON requests and replies, one a line; the exit status.
int RunMachine(int argc, char **argv);

// ---- kernelspec.cpp -------------------------------------------------------
// kfp --install-kernel: registers the notebook kernel for this user, or
// below prefix when it is not null; the exit status.
int InstallKernel(const char *prefix);

// ---- commands.cpp ---------------------------------------------------------
void ShowCmd(InputSource *src);
void DepthCmd(InputSource *src);
void TraceCmd(InputSource *src);
NodePtr FindFunction(InputSource *src);
// The length of the text from start to end without its trailing blanks: a
// name as it was typed, for the reports that quote it.
int TypedLength(const char *start, const char *end);
void EditRm(InputSource *src, bool remove);
void DirCmd(InputSource *src);

// ---- help.cpp -------------------------------------------------------------
// The text of kfp --help, on standard output.
void PrintUsage();
// help, help NAME, help KEYWORD.
void HelpCmd(InputSource *src);
// The characters of a string, for the texts that help and completion build.
std::string StrText(StrPtr s);

// ---- workspace.cpp --------------------------------------------------------
// kfp --new DIR, with the words after --new: makes the workspace and prints
// the command that starts kfp in it; the exit status.
int NewWorkspace(int argc, char **argv);

// ---- start_hint.cpp -------------------------------------------------------
// At a terminal, one line when the start module imports nothing.
void PrintStartHint();

// ---- help_words.cpp -------------------------------------------------------
// The words help explains that name no function, one by one; null past the
// last. Each has its example command, "" for none.
const char *HelpWord(size_t k);
const char *HelpWordExample(size_t k);
// Prints the help of the word of `len` characters at `word`; false when
// help knows no such word.
bool PrintWordHelp(const char *word, size_t len);

// ---- timer.cpp ------------------------------------------------------------
void TimerCmd(InputSource *src);
// The timer's figures: wall time, applications and the most list cells in
// use since a mark (which sets the most to the count then).
struct TimerMark {
  timespec start;
  uint64_t applications;
};
struct TimerFigures {
  double seconds;
  uint64_t applications;
  int64_t cells;
};
TimerMark MarkTimer();
TimerFigures ReadTimer(const TimerMark &mark);
// Around each show command; they do nothing while the timer is off.
void StartTimer();
void StopTimer();

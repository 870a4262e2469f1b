// The console without a line editor: a terminal's lines, and the answers to
// the edit question, are read as from a pipe.
#include "shell/shell.h"

bool OpenConsole() { return false; }
void CloseConsole() {}
int ConsoleReadLine(char *, int) { return 0; }
int ConsoleReadMore(std::string *) { return 0; }
bool ConsoleAnswer(int *) { return false; }

// The help texts of the words that name no function: the commands, the
// keywords that continue a form, the marks of the syntax and the settings.
#include <cstring>

#include "shell/shell.h"

// Keeps a fixed table of help rows and gives three ways to read it: by index for the word, by
// index for its example, and by exact text to print a whole entry. The two index functions return
// nullptr past the last row, so a caller can walk the table without knowing its length. The print
// function reports through its result whether the word was found. The table is constant, so calls
// may come in any order.
struct HelpWordRow {
  // The lookup key, compared with its case: "show" finds a row and "SHOW" does not.
  const char *word;
  // Printed flush left as the first line of the entry. A word with two forms puts both in this one
  // string, as ed does.
  const char *syntax;
  // A label that is only printed; no code here chooses by it.
  const char *kind;
  const char *meaning;
  // Must not be nullptr, since PrintWordHelp reads its first character to see whether there is an
  // example.
  const char *example; // "" for none
};

// The position of a row is the index that HelpWord and HelpWordExample take, so moving a row
// changes the order a walk sees. The functions take the length from the array itself, so a new row
// needs no count changed. If two rows had the same word, PrintWordHelp would print only the first.
static const HelpWordRow HelpWords[] = {
    {"show", "show OBJECT : FUNCTION", "command",
     "applies the function to the object and prints the result, then an empty line",
     "show <1,2,3> : /sys/reverse"},
    {"trace", "trace on|off NAME ...", "command",
     "marks definitions for tracing: each application prints ENTER> and EXIT> lines", "trace on f"},
    {"depth", "depth N", "command",
     "how deeply forms print in traces and reports, 0 to 32767 (default 2)", "depth 3"},
    {"ed", "ed NAME  ed %IMPORT", "command",
     "runs the editor (EDITOR) on a definition's file, or on the start module's import file",
     "ed f"},
    {"del", "del NAME  del %IMPORT", "command",
     "deletes a definition's file, or the start module's import file", "del f"},
    {"dir", "dir [WORDS]", "command",
     "runs the lister (KFPDIR) in the start module's directory with the words", "dir -l"},
    {"help", "help [NAME]", "command",
     "one screen on kfp, or what a name, form, module, command or word is", "help /sys/distl"},
    {"timer", "timer [on|off]", "command",
     "under each result, the time, the applications and the most list cells in use", "timer on"},
    {"exit", "exit", "command", "ends kfp with status 0, as the end of the input does", "exit"},
    {"THEN", "IF p THEN g ELSE h END", "keyword",
     "in IF: g is applied when p gives t (help IF tells more)",
     "show 3 : IF /math/logic/odd THEN #odd ELSE #even END"},
    {"ELSIF", "IF p THEN g ELSIF q THEN h ELSE k END", "keyword",
     "in IF: when p gives f, q is tested next",
     "show 2 : IF /math/logic/odd THEN #odd ELSIF /math/logic/l2 THEN #small ELSE #big END"},
    {"ELSE", "IF p THEN g ELSE h END", "keyword", "in IF: h is applied when p gives f",
     "show 2 : IF /math/logic/odd THEN #odd ELSE #even END"},
    {"DO", "WHILE p DO g END", "keyword", "in WHILE: g is applied as long as p gives t",
     "show 1 : WHILE /math/logic/l2 DO /math/arith/add1 END"},
    {"END", "END", "keyword", "closes EACH, FILTER, INSERT, IF and WHILE",
     "show <1,2> : EACH /math/arith/add1 END"},
    {"!", "!object", "syntax",
     "the object itself used as a function expression: !(f) applies f, a function as data",
     "show <1,2> : !(/sys/reverse)"},
    {"?", "?", "object", "bottom, the undefined object: the result of every failed application",
     "show ? : #5"},
    {":", "show OBJECT : FUNCTION", "syntax", "stands between show's object and its function",
     "show <1,2> : /sys/length"},
    {":=", "{pattern := f} g", "syntax", "binds a pattern's variables (help { tells more)",
     "show <1,2> : {[a,b] := /sys/id} [b,a]"},
    {"(", "(FUNCTION)", "object", "a function expression held as data, for apply",
     "show <3.5, (/math/arith/sub1)> : /sys/apply"},
    {")", "(FUNCTION)", "object", "closes a function expression held as data (help ( tells more)",
     ""},
    {",", "<x, y>  [f, g]  FROM path IMPORT a, b;", "syntax",
     "separates elements and names; in a sequence a blank does as well",
     "show <1 2, 3> : /sys/length"},
    {";", "DEF name AS FUNCTION ;", "syntax", "ends a definition and each import clause", ""},
    {"]", "[f, g, ...]", "syntax", "closes a construction or a list pattern (help [ tells more)",
     "show <1,2> : [/sys/reverse, /sys/length]"},
    {"}", "{pattern := f} g", "syntax", "closes a pattern (help { tells more)",
     "show <1,2> : {[a,b] := /sys/id} [b,a]"},
    {"DEF", "DEF name AS FUNCTION ;", "definition file",
     "the text of the file name in its module's directory", ""},
    {"AS", "DEF name AS FUNCTION ;", "definition file",
     "stands between the name and the function of a definition", ""},
    {"FROM", "FROM path IMPORT name, ... ;", "import file",
     "a clause of a module's %IMPORT file: the names of the module path become known bare", ""},
    {"IMPORT", "FROM path IMPORT name, ... ;", "import file",
     "stands between the module and the names of an import clause", ""},
    {"%IMPORT", "%IMPORT", "import file",
     "the file of a module's import clauses (FROM path IMPORT name, ... ;)", ""},
    {"KFPROOT", "KFPROOT", "setting",
     "the directory that is the root / of the name tree; default /", ""},
    {"KFPMEM", "KFPMEM", "setting",
     "the memory budget of the cell stores in bytes, with K, M or G; default half the memory", ""},
    {"EDITOR", "EDITOR", "setting", "the editor that ed runs; default vi", ""},
    {"KFPDIR", "KFPDIR", "setting", "the lister that dir runs; default ls", ""},
    {"KFP_HISTORY", "KFP_HISTORY", "setting",
     "the file that keeps the lines typed at a terminal; default ~/.kfp_history", ""},
};

// With the 34 rows here, index 0 gives "show", 33 gives "KFP_HISTORY" and 34 gives nullptr. The
// pointer is to a string literal and must not be freed.
const char *HelpWord(size_t k) { return k < std::size(HelpWords) ? HelpWords[k].word : nullptr; }

// Uses the same index as HelpWord. An empty string means the row has no example, as for ")" at
// index 19, while nullptr means the index is past the table; a walk must not stop at the former.
const char *HelpWordExample(size_t k) {
  return k < std::size(HelpWords) ? HelpWords[k].example : nullptr;
}

// The word is given by pointer and length, so it may be a piece of a longer line with no '\0'
// after it. Prints to standard output and returns true on a match.
bool PrintWordHelp(const char *word, size_t len) {
  for (const HelpWordRow &row : HelpWords) {
    // The lengths must agree first: strncmp alone would let "de" with length 2 match the row
    // "depth".
    if (strlen(row.word) != len || strncmp(row.word, word, len) != 0) continue;
    printf("%s\n  %s\n  %s\n", row.syntax, row.kind, row.meaning);
    if (*row.example != '\0') printf("  example: %s\n", row.example);
    return true;
  }
  // Nothing has been printed at this point, so the caller can still try another meaning or report
  // the word.
  return false;
}

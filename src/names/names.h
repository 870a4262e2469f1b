// The name tree of modules, definitions and import entries; paths and
// import clauses; definition files on the drive and external programs.
#pragma once

#include <climits>

#include "store/store.h"

enum NodeType : uint8_t { UNSET = 0, MODULE = 1, DEFINITION = 2, IMPORTED = 3 };

struct NodeCell {
  NodePtr next;
  NodePtr parent;
  StrPtr name;
  uint16_t refs;
  uint8_t type;
  uint8_t traced; // DEFINITION: bit 0 set while traced, FILE_UNCHECKED below
  // DEFINITION: the slot of the body's compiled form (eval/compile.cpp), 0
  // while it has none. It fills the padding before the union.
  uint32_t body;
  union {
    NodePtr children;   // MODULE
    Object def;         // DEFINITION
    Object import_path; // IMPORTED: LIST of STRING from below ROOT
  };
};

static_assert(sizeof(void *) != 8 || sizeof(NodeCell) == 48, "the body slot fills padding");

// A bit of a read definition's traced byte: its file is to be compared with
// its stamp before the definition's next application (names/stamps.cpp).
constexpr uint8_t FILE_UNCHECKED = 2;
// How many definitions are traced: while none is, no node's trace bit needs
// a look of its own (the evaluator's fast paths).
extern int32_t TracedNodes;

// Cells of a pool page: 128 with 8-byte pointers, more where they are
// smaller (the WebAssembly build).
constexpr int NODE_PAGE = int(CELL_PAGE_BYTES / sizeof(NodeCell));

extern NodePtr Root;
extern NodePtr SysModule;
extern NodePtr ArithModule;
extern NodePtr LogicModule;
extern NodePtr FreeNodes;

// ---- tree.cpp -------------------------------------------------------------
NodePtr AllocNodePage();
// Gives the node pages that hold no cell in use back to the pool.
int64_t ReclaimNodePages();
void AllocNodeCell(NodePtr *list);
NodePtr FindChild(NodePtr module, StrPtr name);
NodePtr FindOrAddChild(NodePtr module, StrPtr name);
void InitModule(NodePtr n);
ListPtr NodeToList(NodePtr n);
NodePtr ResolvePath(ListPtr path, int kind);
// The node at a path of names, found without adding to the tree; null when
// the tree does not hold it (yet). Import entries are not followed.
NodePtr FindPath(ListPtr path);
void ResolvePathObject(Object *obj, int kind);
void ClearModule(NodePtr module);
void InitNode();

// ---- paths.cpp ------------------------------------------------------------
extern const char NAME_DELIMS[];
bool InNode(InputSource *src, Object *result, ListPtr env);
ListPtr *DropLastName(InputSource *src, ListPtr *path);
void ReadImports(InputSource *src, NodePtr module);

// ---- files.cpp ------------------------------------------------------------
// Drive paths ("/lib/util/twice") fit in PATH_MAX together with the drive.
constexpr int FILE_PATH_MAX = PATH_MAX;
constexpr int SETTING_MAX = 65; // EDITOR and KFPDIR, NUL included
// Names are cut to their first 8 characters in file paths, so libraries
// written for 8-character file systems keep working.
constexpr int FILE_NAME_CHARS = 8;
// A module's import file, which lies among its definition files.
constexpr char IMPORT_FILE[] = "%IMPORT";

extern char DriveDir[FILE_PATH_MAX];
extern char EditorPath[SETTING_MAX];
extern char DirProgram[SETTING_MAX];
extern char DirCache[FILE_PATH_MAX];

// Sets the drive from KFPROOT; false (after the message) when it is no
// directory.
bool InitDrive();
// Writes the drive path of the directory dir (null: the one the process is
// in), or "" for the root; false (after a line on stderr) when it lies
// outside the drive.
bool StartDirectory(char *buf, size_t size, const char *dir = nullptr);
// The longest drive path, NUL included, whose operating-system path fits in
// PATH_MAX: every drive path is measured against it.
size_t DrivePathRoom();
// The operating-system path of a drive path.
bool SystemPath(const char *drive_path, char *buf, size_t size);
char *NodeFilePath(NodePtr n, char *buf, char *end);
// The drive path of a path of names from below the root, whether or not
// the tree holds it.
char *PathFilePath(ListPtr path, char *buf, char *end);
char *ObjectFilePath(const Object *obj, char *buf, char *end);
const char *EnterFileDir(const char *path);
// Only a regular file is a definition or import file: anything else opens
// as null, at once.
FILE *OpenRegularFile(const char *name, const char *mode);
FILE *OpenPath(const char *path, const char *mode);
// The answer to a question asked as the edit question is ("Do you wish to
// edit PATH ? "): only y and n answer; true for y.
bool AnswerYes();
void LoadDefinition(NodePtr origin, Object *obj);
// Whether a definition's file exists: 1 a regular file, 0 none, -1 the
// definition can have no file. Its drive path goes to path (FILE_PATH_MAX
// bytes).
int FindDefinitionFile(NodePtr n, char *path);
// After "no source definition", at a terminal and in a batch run: one line
// naming the file that was looked for, when there is none.
void ReportFileLookedFor(NodePtr n);
// The drive path of a module's import file, in FILE_PATH_MAX bytes at buf;
// false when it does not fit.
bool ImportFilePath(NodePtr module, char *buf);
void LoadImports(NodePtr module);
void GetEnvSetting(const char *var, char *dest, int limit);
void InitFile(const char *start_dir);

// ---- stamps.cpp -----------------------------------------------------------
// Keep the stamp of a file just read: a definition's, or a module's import
// file (f null when it has none).
void StampDefinition(NodePtr n, FILE *f);
void StampImports(NodePtr module, FILE *f);
// Before each command: the import files that changed are read again, and
// every read definition is marked FILE_UNCHECKED.
void CheckFilesAtCommand();
// At the first application of a definition marked FILE_UNCHECKED: unmarks
// it, and when its file changed or went away drops the definition, so that
// the file is read again (one stat).
void CheckDefinitionFile(NodePtr n);

// ---- programs.cpp ---------------------------------------------------------
// Runs the program of a setting ("nano -w") with extra arguments and waits.
// Returns its exit status, or -1; anything but 0 is reported on stderr.
int ExecFile(const char *setting, const char *const *args, int nargs);
void ExecEdit(const char *path);

// ---- provided by the evaluator above --------------------------------------
// A definition's body is about to change: its compiled form is given back
// (eval/compile.cpp).
void DropBody(NodePtr n);
// Gives back n's body, compiled form included, leaving the definition unread.
inline void ClearDefinition(NodePtr n) {
  DropBody(n);
  ResetTag(&n->def, BOTTOM);
}

// ---- provided by the shell above ------------------------------------------
// The edit question's answer read by the terminal's line editor
// (shell/lineedit.cpp): its first character, or EOF; false without one.
bool ConsoleAnswer(int *answer);

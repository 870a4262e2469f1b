// Names and paths in program text, and the clauses of import files.
#include "lang/lang.h"
#include "names/names.h"

// Turns names and paths in program text into nodes or lists of names, and import clauses into
// IMPORTED entries of a module. ReadImports takes the path after FROM through InNode, the same
// reader that serves program text, then hands it to ReadImportNames, which adds one entry per
// name. Paths are built by appending at a tail link that points to the null at the list's end, and
// a failed read drops the partial path.
const char NAME_DELIMS[] = " ,[](){}|;:/\t\n";
// Brackets, "|", ":", "/" and the tab are absent here, so they do not end a name in an import
// clause.
static const char IMPORT_NAME_DELIMS[] = " ,;\n";

// Returns the link that holds the final null, which is list itself when the list is empty, so that
// a cell can be appended there.
static ListPtr *EndLink(ListPtr *list) {
  while (*list != nullptr)
    list = &(*list)->next;
  return list;
}

// Moves a STRING object into a new cell at *tail; false on exhaustion.
static bool AppendName(ListPtr *tail, Object *name) {
  AllocCells(tail, 1);
  if (SysFault) return false;
  (*tail)->val = *name;
  (*tail)->val.refs = 0;
  // The cell now owns the string; with BOTTOM here the caller's later ResetTag cannot release it a
  // second time.
  name->tag = BOTTOM;
  return true;
}

// Cuts the last name off and returns the link where the next one goes: for the names a, b it
// leaves a and returns the link after it. An empty path has no parent, so it is an error and gives
// null.
ListPtr *DropLastName(InputSource *src, ListPtr *path) {
  if (*path == nullptr) {
    InputError(src, "Too many ..'s.");
    return nullptr;
  }
  ListPtr *link = path;
  while ((*link)->next != nullptr)
    link = &(*link)->next;
  DropList(*link);
  *link = nullptr;
  return link;
}

// A lone name: a pattern variable, a child of the module, or else a new
// function of the module. Returns true when the result is set.
static bool LookUpName(NodePtr module, Object *name, Object *result, ListPtr env) {
  // Variables are searched before the module, so a pattern variable hides a child of the same
  // name.
  for (ListPtr e = env; e != nullptr; e = e->next) {
    if (StrCompare(e->val.str, name->str) == 0) {
      AssignObject(result, &e->val);
      return true;
    }
  }
  NodePtr child = FindChild(module, name->str);
  if (child == nullptr) return false;
  // An imported name yields its stored path, a LIST, where another child yields a NODE.
  if (child->type == IMPORTED) {
    AssignObject(result, &child->import_path);
  } else {
    ResetTag(result, NODE);
    result->node = CopyNPtr(child);
  }
  return true;
}

// Starts from an empty path for "/", from the module's path less its last name for "..", and from
// the module's full path for a name. In module /a/b, "../c" thus becomes the names a, c.
static bool ReadNode(InputSource *src, Object *result, ListPtr env) {
  NodePtr module = src->origin;
  ListPtr path = nullptr;
  ListPtr *tail = &path;
  // Stays true only until a name is read after the leading "/", which is what lets "/" alone pass
  // below while "/a/" fails.
  bool absolute = *src->pos == '/';
  if (!absolute) {
    if (MatchKeyword(src, "..")) {
      path = NodeToList(module);
      tail = DropLastName(src, &path);
      if (tail == nullptr) {
        DropList(path);
        return false;
      }
    } else {
      Object name{};
      if (ReadToken(src, &name, NAME_DELIMS, false) == nullptr) {
        if (!SysFault) InputError(src, "path expected");
        ResetTag(&name, BOTTOM);
        return false;
      }
      // A name followed by "/" begins a path and is not looked up.
      if (*src->pos != '/' && LookUpName(module, &name, result, env)) {
        ResetTag(&name, BOTTOM);
        return true;
      }
      path = NodeToList(module);
      tail = EndLink(&path);
      if (SysFault || !AppendName(tail, &name)) {
        ResetTag(&name, BOTTOM);
        DropList(path);
        return false;
      }
      tail = &(*tail)->next;
    }
  }
  while (MatchKeyword(src, "/")) {
    if (MatchKeyword(src, "..")) {
      tail = DropLastName(src, &path);
      if (tail == nullptr) {
        DropList(path);
        return false;
      }
      continue;
    }
    AllocCells(tail, 1);
    if (SysFault) {
      DropList(path);
      return false;
    }
    // Made a valid BOTTOM object before the token is read, since the cell is already part of path
    // and may be dropped with it.
    ListPtr cell = *tail;
    cell->val.refs = 0;
    cell->val.tag = BOTTOM;
    if (ReadToken(src, &cell->val, NAME_DELIMS, false) != nullptr) {
      absolute = false;
      tail = &cell->next;
      continue;
    }
    if (SysFault) {
      DropList(path);
      return false;
    }
    if (absolute && *src->pos != '/') {
      *tail = nullptr; // the lone "/" is the root: drop the empty cell
      DropList(cell);
      break;
    }
    InputError(src, "Invalid path name");
    DropList(path);
    return false;
  }
  ResetTag(result, LIST);
  result->list = path;
  return true;
}

bool InNode(InputSource *src, Object *result, ListPtr env) {
  if (Watch != nullptr) Watch->name_start(Watch->ctx, src);
  bool ok = ReadNode(src, result, env);
  if (ok && Watch != nullptr) Watch->name_read(Watch->ctx, result, false);
  return ok;
}

// The import entry's path: the names of from, then the imported name.
static void MakeImportEntry(NodePtr n, const Object *from, StrPtr name) {
  ListPtr path = nullptr;
  ListPtr *tail = &path;
  // Copied, because the same from serves each name of the clause: from a, b and the name f the
  // entry gets a, b, f.
  if (from->list != nullptr) tail = CopyList(&path, from->list);
  if (tail != nullptr) {
    AllocCells(tail, 1);
    if (!SysFault) {
      (*tail)->val.refs = 0;
      (*tail)->val.tag = STRING;
      (*tail)->val.str = ShareStr(name);
    }
  }
  // The body must go first, as import_path shares its storage in the union.
  if (n->type == DEFINITION) ClearDefinition(n);
  n->type = IMPORTED;
  n->import_path = Object{};
  n->import_path.tag = LIST;
  n->import_path.list = path;
}

// Reads the names of one clause after "IMPORT"; false when reading stops.
static bool ReadImportNames(InputSource *src, NodePtr module, const Object *from) {
  Object name{};
  bool more = false;
  for (;;) {
    if (Watch != nullptr) Watch->name_start(Watch->ctx, src);
    StrPtr token = ReadToken(src, &name, IMPORT_NAME_DELIMS, false);
    if (token == nullptr) {
      if (!SysFault) InputError(src, "function name expected");
      break;
    }
    NodePtr n = FindOrAddChild(module, token);
    if (n != nullptr) {
      switch (n->type) {
      case UNSET:
        MakeImportEntry(n, from, token);
        if (Watch != nullptr) Watch->name_read(Watch->ctx, &n->import_path, true);
        break;
      case DEFINITION:
        // A definition gives way to the import only while its reference count is at most 1.
        if (n->refs <= 1)
          MakeImportEntry(n, from, token);
        else
          InputError(src, "identifies function elsewhere");
        break;
      case IMPORTED: InputError(src, "duplicate imported identifier"); break;
      default: break;
      }
    }
    if (SysFault) break;
    if (MatchKeyword(src, ";")) {
      more = true;
      break;
    }
    if (!MatchKeyword(src, ",")) {
      InputError(src, "comma or semicolon expected");
      break;
    }
  }
  ResetTag(&name, BOTTOM);
  return more;
}

void ReadImports(InputSource *src, NodePtr module) {
  src->name = nullptr;
  Object from{};
  while (!AtEnd(src)) {
    if (!MatchKeyword(src, "FROM")) {
      InputError(src, "FROM expected");
      break;
    }
    if (!InNode(src, &from, nullptr)) break;
    // A name already in the module arrives as a NODE; it is turned into its path so that
    // ReadImportNames can rely on from.list.
    if (from.tag == NODE) {
      NodePtr n = from.node;
      ResetTag(&from, LIST);
      from.list = NodeToList(n);
    }
    if (!MatchKeyword(src, "IMPORT")) {
      InputError(src, "IMPORT expected");
      break;
    }
    if (!ReadImportNames(src, module, &from)) break;
  }
  ResetTag(&from, BOTTOM);
}

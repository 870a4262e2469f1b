// The definition language: the form parser, pattern definitions and the
// reporters of every error.
#pragma once

#include <string>

#include "store/store.h"

// ---- parser.cpp -----------------------------------------------------------
// InComp, which the object reader calls, is declared in store/store.h.
bool InSimple(InputSource *src, Object *result, ListPtr env);
bool InForm(InputSource *src, Object *result, int row, ListPtr env);
bool InPart(InputSource *src, ListPtr **tail, const char *keyword, int row, ListPtr env);
bool MakeForm(bool ok, NodePtr node, ListPtr params, Object *result);
bool InSelector(InputSource *src, Object *result);
bool InDef(InputSource *src, StrPtr name, Object *result);

// ---- pattern.cpp ----------------------------------------------------------
bool InLHS(InputSource *src, Object *result, ListPtr *env);
bool InLHSList(InputSource *src, Object *result, ListPtr *env);
void PrintPattern(const Object *pattern);

// ---- format.cpp -----------------------------------------------------------
// A definition or import file's text with each line indented by the forms
// open at its start; comments, line breaks and the rest of each line stay.
std::string FormatText(const std::string &text);

// ---- diag.cpp -------------------------------------------------------------
// InputError, which the object reader calls, is declared in store/store.h.
bool ShouldReport(const Object *arg);
void FunError(const char *message, Object *arg);
void FormError(Object *arg, const char *message, int row, ListPtr params);
void DefError(NodePtr origin, const Object *obj, const char *message);
void InternalError(const char *message);

// A front end that reads text for an editor (shell/lsp.cpp) watches the
// readers: it takes each input error instead of its report, and is told of
// every name and path read, from where it starts to the object it gave.
struct ParseWatch {
  void *ctx;
  void (*error)(void *ctx, const InputSource *src, const char *message);
  void (*name_start)(void *ctx, const InputSource *src);
  // imported: an import clause's name, given as its import entry's path.
  void (*name_read)(void *ctx, const Object *name, bool imported);
};
extern ParseWatch *Watch;

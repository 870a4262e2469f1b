// The definition language: the form parser, pattern definitions and the
// reporters of every error.
#pragma once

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

// ---- diag.cpp -------------------------------------------------------------
// InputError, which the object reader calls, is declared in store/store.h.
bool ShouldReport(const Object *arg);
void FunError(const char *message, Object *arg);
void FormError(Object *arg, const char *message, int row, ListPtr params);
void DefError(NodePtr origin, const Object *obj, const char *message);
void InternalError(const char *message);

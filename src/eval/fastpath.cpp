// The fast paths of the forms. None is planned yet: every form runs its
// general code.
#include "eval/code.h"

int32_t EmitFastPath(Body *, Object *, int) { return -1; }
bool RunFastPath(Plan *, Object *) { return false; }
void FreePlan(Plan *) {}

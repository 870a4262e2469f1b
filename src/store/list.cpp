// List cells: pages, the free list, reference counts and copy-on-write.
#include "store/store.h"

ListPtr FreeList = nullptr;

static_assert(LIST_PAGE * sizeof(ListCell) == CELL_PAGE_BYTES, "a list page fills a pool page");

ListPtr AllocListPage() {
  ListPtr page = (ListPtr)AllocPage(CELL_PAGE_BYTES);
  if (page == nullptr) return nullptr;
  // Threaded in address order, so that a list taken from fresh pages runs
  // forward through memory, on into the next page the pool hands out.
  for (int k = 0; k < LIST_PAGE; k++) {
    page[k].val.refs = 0;
    page[k].val.tag = BOTTOM;
    page[k].next = &page[k + 1];
  }
  page[LIST_PAGE - 1].next = nullptr;
  return &page[0];
}

static bool ReportNoCells() {
  SysFault = FAULT_LIST;
  ReportPrintf("NO MORE LIST CELLS LEFT\n");
  return false;
}

bool RefillFreeList() {
  FreeList = AllocListPage();
  return FreeList != nullptr || ReportNoCells();
}

void AllocCellsSlow(ListPtr *list, int32_t n) {
  if (n <= 0) return;
  ListPtr *link = &FreeList;
  ListPtr last = nullptr;
  for (int32_t k = 0; k < n; k++) {
    if (*link == nullptr) {
      *link = AllocListPage();
      if (*link == nullptr) {
        ReportNoCells();
        return;
      }
      // A fresh page taken whole is not walked: its chain runs in address
      // order, so its last cell is known.
      if (n - k >= LIST_PAGE) {
        last = *link + (LIST_PAGE - 1);
        link = &last->next;
        k += LIST_PAGE - 1;
        continue;
      }
    }
    last = *link;
    link = &last->next;
  }
  ListPtr first = FreeList;
  FreeList = last->next;
  last->next = *list;
  *list = first;
  ListCellsInUse += n;
  if (ListCellsInUse > ListCellsPeak) ListCellsPeak = ListCellsInUse;
}

void ReleasePayload(Object *obj) {
  switch (obj->tag) {
  case LIST:
    if (obj->list != nullptr) {
      CheckStack();
      DropList(obj->list);
    }
    break;
  case STRING: DropStr(obj->str); break;
  case NODE: DropNode(obj->node); break;
  default: break;
  }
}

void DropList(ListPtr p) {
  ListPtr last = nullptr;
  int64_t released = 0;
  for (ListPtr q = p; q != nullptr; q = q->next) {
    if (q->val.refs > 0) {
      q->val.refs--;
      break;
    }
    if (q->val.tag >= LIST) {
      // Lists first: the elements of lists are most often lists, and
      // one that others share too, as often as not, only loses an owner,
      // which needs no call.
      if (q->val.tag == LIST) {
        ListPtr inner = q->val.list;
        if (inner != nullptr && inner->val.refs == 0) CheckStack(); // it recurses
        ReleaseList(inner);
      } else {
        ReleasePayload(&q->val);
      }
      q->val.tag = BOTTOM;
    }
    last = q;
    released++;
  }
  if (last != nullptr) {
    last->next = FreeList;
    FreeList = p;
    ListCellsInUse -= released;
  }
}

ListPtr ShareList(ListPtr p) {
  if (p == nullptr) return nullptr;
  if (p->val.refs < LIST_MAX_REFS) {
    p->val.refs++;
    return p;
  }
  p->val.refs++;
  return CopyHead(p);
}

ListPtr CopyHead(ListPtr p) {
  p->val.refs--;
  ListPtr tail = ShareList(p->next);
  if (SysFault) return nullptr;
  AllocCells(&tail, 1);
  if (SysFault) return nullptr;
  tail->val.refs = 0;
  DupObject(&tail->val, &p->val);
  return tail;
}

int32_t ListLen(ListPtr p) {
  int32_t n = 0;
  for (; p != nullptr; p = p->next)
    n++;
  return n;
}

void CopyPayload(Object *dst, const Object *src) {
  dst->tag = src->tag;
  switch (src->tag) {
  case BOOLEAN: dst->b = src->b; break;
  case INT: dst->i = src->i; break;
  case FLOAT: dst->f = src->f; break;
  case LIST: dst->list = ShareList(src->list); break;
  case STRING: dst->str = ShareStr(src->str); break;
  case NODE: dst->node = CopyNPtr(src->node); break;
  default: break;
  }
}

void AssignObject(Object *dst, const Object *src) {
  // Take before release: src may live inside what dst owns.
  Object old = *dst;
  CopyPayload(dst, src);
  ReleasePayload(&old);
}

void AssignList(Object *obj, ListPtr list) {
  ListPtr shared = ShareList(list);
  if (SysFault) return;
  DropList(obj->list);
  obj->list = shared;
}

ListPtr *CopyList(ListPtr *var, ListPtr src) {
  ListPtr copy = nullptr;
  AllocCells(&copy, ListLen(src));
  if (SysFault) return nullptr;
  ListPtr d = copy, last = nullptr;
  for (ListPtr s = src; s != nullptr; s = s->next, d = d->next) {
    if (s->val.tag <= FLOAT) {
      d->val = s->val; // atoms: tag and all eight payload bytes
      d->val.refs = 0;
    } else {
      d->val.refs = 0;
      DupObject(&d->val, &s->val);
      if (SysFault) {
        DropList(copy);
        return nullptr;
      }
    }
    last = d;
  }
  *var = copy;
  return &last->next;
}

ListPtr *CopySharedTop(ListPtr *link) {
  ListPtr p = *link;
  ListPtr *end = CopyList(link, p);
  if (end == nullptr) return nullptr;
  p->val.refs--; // this owner now holds the copy instead
  return end;
}

ListPtr *UnshareTopEnd(ListPtr *var) {
  ListPtr *link = FirstShared(var);
  return *link == nullptr ? link : CopySharedTop(link);
}

void UnshareTwo(ListPtr *var) {
  ListPtr *link = var;
  for (; *link != nullptr && (*link)->val.refs == 0; link = &(*link)->next) {
    if ((*link)->val.tag == LIST) {
      UnshareTop(&(*link)->val.list);
      if (SysFault) return;
    }
  }
  ListPtr q = *link;
  if (q == nullptr) return;
  if (CopyList(link, q) == nullptr) return;
  q->val.refs--;
  // The copied cells share their element lists: give each its own top level.
  // The shared reference is dropped only once the copy exists, so a failed
  // copy leaves every count as it was.
  for (ListPtr c = *link; c != nullptr; c = c->next) {
    if (c->val.tag != LIST || c->val.list == nullptr) continue;
    ListPtr old = c->val.list;
    if (CopyList(&c->val.list, old) == nullptr) return;
    DropList(old);
  }
}

ListPtr MakeCopies(const Object *obj, int32_t n) {
  ListPtr list = nullptr;
  AllocCells(&list, n);
  if (SysFault) return list;
  for (ListPtr c = list; c != nullptr; c = c->next) {
    c->val.refs = 0;
    DupObject(&c->val, obj);
  }
  return list;
}

int64_t ReclaimListPages() { return ReclaimFree(&FreeList, LIST_PAGE); }

// Allocation counter, preloaded (bench/allocCount.sh): counts the calls of
// malloc, calloc, realloc, posix_memalign, aligned_alloc and operator new in
// every form, passing each on to the allocator linked (tcmalloc's operator
// new does not go through malloc, hence both). Writes the count at exit to
// standard error, or appends it to the file $COUNTALLOC_OUT. The allocations
// dlsym makes before the allocator is found come from a static block.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static atomic_ulong calls;
static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static int (*real_posix_memalign)(void **, size_t, size_t);
static void *(*real_aligned_alloc)(size_t, size_t);
static void *(*real_new)(size_t);
static void *(*real_newa)(size_t);
static void *(*real_new_nt)(size_t, const void *);
static void *(*real_new_al)(size_t, size_t);
static char bootstrap[65536]; static size_t bootUsed;
static void *bootAlloc(size_t n) { n = (n + 15) & ~15ul; void *p = bootstrap + bootUsed; bootUsed += n; return p; }
static int resolving;
static void resolve(void) {
  if (real_malloc || resolving) return;
  resolving = 1;
  real_malloc = dlsym(RTLD_NEXT, "malloc");
  real_calloc = dlsym(RTLD_NEXT, "calloc");
  real_realloc = dlsym(RTLD_NEXT, "realloc");
  real_posix_memalign = dlsym(RTLD_NEXT, "posix_memalign");
  real_aligned_alloc = dlsym(RTLD_NEXT, "aligned_alloc");
  real_new = dlsym(RTLD_NEXT, "_Znwm");
  real_newa = dlsym(RTLD_NEXT, "_Znam");
  real_new_nt = dlsym(RTLD_NEXT, "_ZnwmRKSt9nothrow_t");
  real_new_al = dlsym(RTLD_NEXT, "_ZnwmSt11align_val_t");
  resolving = 0;
}
void *malloc(size_t n) { resolve(); if (!real_malloc) return bootAlloc(n); calls++; return real_malloc(n); }
void *calloc(size_t a, size_t b) { resolve(); if (!real_calloc) { void *p = bootAlloc(a * b); memset(p, 0, a * b); return p; } calls++; return real_calloc(a, b); }
void *realloc(void *p, size_t n) { resolve(); calls++;
  if ((char *)p >= bootstrap && (char *)p < bootstrap + sizeof bootstrap) { void *q = malloc(n); memcpy(q, p, n); return q; }
  if (!real_realloc) { void *q = bootAlloc(n); if (p) memcpy(q, p, n); return q; }
  return real_realloc(p, n); }
void free(void *p);
int posix_memalign(void **p, size_t a, size_t n) { resolve(); calls++; return real_posix_memalign(p, a, n); }
void *aligned_alloc(size_t a, size_t n) { resolve(); calls++; return real_aligned_alloc(a, n); }
void *_Znwm(size_t n) { resolve(); calls++; return real_new ? real_new(n) : real_malloc(n); }
void *_Znam(size_t n) { resolve(); calls++; return real_newa ? real_newa(n) : real_malloc(n); }
void *_ZnwmRKSt9nothrow_t(size_t n, const void *t) { resolve(); calls++; return real_new_nt ? real_new_nt(n, t) : real_malloc(n); }
void *_ZnwmSt11align_val_t(size_t n, size_t a) { resolve(); calls++; return real_new_al(n, a); }
static void (*real_free)(void *);
void free(void *p) {
  if ((char *)p >= bootstrap && (char *)p < bootstrap + sizeof bootstrap) return;
  if (!real_free) real_free = dlsym(RTLD_NEXT, "free");
  real_free(p);
}
__attribute__((destructor)) static void report(void) {
  char line[64]; int n = snprintf(line, sizeof line, "allocations %lu\n", (unsigned long)calls);
  const char *out = getenv("COUNTALLOC_OUT");
  if (out) { FILE *f = fopen(out, "a"); if (f) { fputs(line, f); fclose(f); return; } }
  write(2, line, n);
}

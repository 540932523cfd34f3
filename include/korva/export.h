#pragma once
// Marks a name of a deliverable's interface. Everything else is compiled with
// hidden visibility and a version script keeps only the names of exports.txt.
#ifdef __cplusplus
#define KORVA_EXPORT extern "C" __attribute__((visibility("default")))
#else
/* extern: an exported variable declared in a header stays a declaration in C. */
#define KORVA_EXPORT extern __attribute__((visibility("default")))
#endif

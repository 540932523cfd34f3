#pragma once
// Marks a name of a deliverable's interface. Everything else is compiled with
// hidden visibility and a version script keeps only the names of exports.txt.
#ifdef __cplusplus
#define KORVA_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KORVA_EXPORT __attribute__((visibility("default")))
#endif

#pragma once
// Test control of the code-table stand-in (libcodetab).
//
// The tables come from a text file of lines "table;key;qualifier;label"
// ('#' starts a comment line; UTF-8 letters of ISO 8859-1 are stored as
// their ISO 8859-1 bytes). The file is the one named by the environment
// variable KORVA_CODETAB_FILE, else "codetab.txt" in the current directory,
// read at the first look-up. A missing file gives empty tables.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads the tables from this file now (NULL: empty tables). 0 on success,
// 1 when the file cannot be read (the tables are then empty).
int SIM_CodetabLoad(const char* path);
// 1 when the caller's TABCODECHAR was found in the process.
int SIM_CodetabBound(void);
// Number of look-ups since the last load.
uint32_t SIM_CodetabLookups(void);

#ifdef __cplusplus
}
#endif

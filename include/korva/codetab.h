/* Card issuer's code tables (libcodetab): the label of a coded card value in
 * a named table, and the printable form of card text, declared once for the
 * console that calls them and for the stand-in that provides them.
 *
 * WOQTAB_LectureLibelle answers 0 when the table holds the key, with the
 * label in `label` and its length in *length; any other result means no
 * label. *length holds the capacity of `label` on entry (0: the caller
 * promises 256 bytes). The library binds the caller's exported 256-byte
 * character table TABCODECHAR from the process. */
#ifndef KORVA_CODETAB_H
#define KORVA_CODETAB_H

#include <stdint.h>

#include <korva/export.h>

/* The character table of the program that uses the code tables: 256 bytes,
 * defined and exported by that program, bound by the library. */
KORVA_EXPORT unsigned char TABCODECHAR[256];

#ifdef __cplusplus
extern "C" {
#endif

uint16_t WOQTAB_LectureLibelle(uint16_t* detail, const char* table, const char* key, const char* qualifier,
                               const char* empty, uint16_t* length, char* label);
/* Writes the printable form of `length` bytes of card text to `output`
 * (which may be `text` itself); no terminating NUL is added. */
uint16_t WOQTAB_ISO8859EnEditable(char* text, uint16_t length, char* output);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_CODETAB_H */

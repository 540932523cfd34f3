#pragma once
/* libbillsvc: billing services.

   Conventions of the whole interface
   - Every function returns an unsigned 16-bit status, 0 for success. Start-up
     warnings 0xF6F1 (no working directory) and 0xF6F2 (a version file not
     written) leave the library usable.
   - Start-up and shutdown: NKL_InitLIB before any service, NKL_TermLIB at the
     end; a start-up after a shutdown (complete or failed) starts over.
   - File codes of the common module are raised by 2 for "tablebin.nkl" and by
     3 for "scripts.nkl" (0xF632: CRC of the rule tables, 0xF633: signature
     of the scripts).
   - Nothing is locked: the host serialises its calls.
*/
#include <stdint.h>

#include <korva/export.h>

/* ---- Start-up and shutdown ---------------------------------------------- */
KORVA_EXPORT uint16_t NKL_InitLIB(void);
KORVA_EXPORT uint16_t NKL_TermLIB(void);

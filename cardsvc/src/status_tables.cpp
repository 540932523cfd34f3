// The status tables of the reader and card commands.
#include "status_tables.h"

#include <iterator>

#include "cardsvc.h"
#include "korva/zrm_textes.h"

namespace cardsvc {

namespace {

// The console's texts of the result codes.
constexpr const char* kTexteOk = korva::zrm::texte_code(ZRM_OK);
// These are compile-time constants, which lets the constexpr tables below hold the pointers
// directly.
constexpr const char* kTexteArret = korva::zrm::texte_code(ZRM_ARRET_SERVICE);
constexpr const char* kTexteHorsTension = korva::zrm::texte_code(ZRM_CARTE_HORS_TENSION);
constexpr const char* kTexteNonReconnue = korva::zrm::texte_code(ZRM_CARTE_NON_RECONNUE);
constexpr const char* kTexteBloquee = korva::zrm::texte_code(ZRM_CARTE_BLOQUEE);
constexpr const char* kTexteCodeRequis = korva::zrm::texte_code(ZRM_CODE_REQUIS);
constexpr const char* kTexteNonPrevue = korva::zrm::texte_code(ZRM_REFUSE);
constexpr const char* kTexteInvalidee = korva::zrm::texte_code(ZRM_CARTE_INVALIDEE);
constexpr const char* kTexteControle = korva::zrm::texte_code(ZRM_CONTROLE_INCORRECT);

using G = SwGroup;
// Masks for the rows. kAny keeps no bit, so with sw 0 the row holds for any word; kWord compares
// all 16 bits; kSw1 compares the high byte only: 0x9F1C & 0xFF00 gives 0x9F00.
constexpr uint16_t kAny = 0x0000, kWord = 0xFFFF, kSw1 = 0xFF00;

// The first row that holds wins, so the kAny row must stay last in its group. The same word can
// mean different things by group: 0x9804 is ZRM_CONTROLE_INCORRECT in C, ZRM_CODE_REQUIS in R or
// W, and falls to the catch-all in G.
constexpr CardStatusRule kCardStatus[] = {
    {G::S, 0x9F00, kSw1, ZRM_OK, kTexteOk},
    {G::S, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::S2, 0x9F00, kSw1, ZRM_OK, kTexteOk},
    {G::S2, 0x9804, kWord, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::S2, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::S2Fin, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::S2Fin, 0x9F00, kSw1, ZRM_OK, kTexteOk},
    {G::S2Fin, 0x9804, kWord, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::S2Fin, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::R, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::R, 0x9804, kWord, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::R, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::G, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::G, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::GX, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::GX, 0x9F00, kSw1, ZRM_OK, kTexteOk},
    {G::GX, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::C, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::C, 0x9840, kWord, ZRM_CARTE_BLOQUEE, kTexteBloquee},
    {G::C, 0x9804, kWord, ZRM_CONTROLE_INCORRECT, kTexteControle},
    {G::C, 0x9808, kWord, ZRM_CARTE_INVALIDEE, kTexteInvalidee},
    {G::C, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::W, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::W, 0x9804, kWord, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::W, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},

    {G::WLock, 0x9000, kWord, ZRM_OK, kTexteOk},
    {G::WLock, 0x6E00, kSw1, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::WLock, 0x9804, kWord, ZRM_CODE_REQUIS, kTexteCodeRequis},
    {G::WLock, 0, kAny, ZRM_REFUSE, kTexteNonPrevue},
};

// As max_len, the highest uint16_t value leaves the answer length without an upper limit.
constexpr uint16_t kLong = 0xFFFF;
using P = Presence;

// Each command and status pair appears once, so the order of the rows does not matter. Rows with
// state true ask for at least 3 bytes, because bytes 1 and 2 exist only in an answer that long.
constexpr ReaderStatusRule kReaderStatus[] = {
    // command       status  length    state  presence        code
    {kCmdReset, 0, 1, 1, false, P::Ignored, ZRM_OK, kTexteOk},
    {kCmdAutotest, 0, 27, 27, false, P::Ignored, ZRM_OK, kTexteOk},
    {kCmdTension, 0, 3, kLong, true, P::NoCardFirst, ZRM_OK, kTexteOk},
    {kCmdTension, 16, 3, kLong, true, P::NoCardFirst, ZRM_CARTE_NON_RECONNUE, kTexteNonReconnue},
    {kCmdTension, 17, 3, kLong, true, P::NoCardFirst, ZRM_CARTE_HORS_TENSION, kTexteHorsTension},
    {kCmdRetrait, 0, 3, 3, true, P::Ignored, ZRM_OK, kTexteOk},
    {kCmdRetrait, 18, 3, 3, true, P::Ignored, ZRM_OK, kTexteOk},  // removal pending
    {kCmdPresence, 0, 3, 3, true, P::Decides, ZRM_OK, kTexteOk},
    {kCmdFrequence, 0, 3, 3, true, P::Ignored, ZRM_OK, kTexteOk},
    {kCmdFrequence, 20, 3, 3, true, P::Ignored, ZRM_REFUSE, kTexteNonPrevue},
    {kCmdFrequence, 21, 3, 3, true, P::Ignored, ZRM_REFUSE, kTexteNonPrevue},
    {kCmdFrequence, 2, 1, 3, false, P::Ignored, ZRM_REFUSE, kTexteNonPrevue},
    {kCmdCarte, 0, 3, kLong, true, P::Ignored, ZRM_OK, kTexteOk},
    {kCmdCarte, 22, 3, kLong, true, P::Ignored, ZRM_ARRET_SERVICE, kTexteArret},  // another card
    {kCmdCarte, 17, 3, kLong, true, P::Ignored, ZRM_CARTE_HORS_TENSION, kTexteHorsTension},
    {kCmdCarte, 16, 3, kLong, true, P::Ignored, ZRM_CARTE_NON_RECONNUE, kTexteNonReconnue},
    {kCmdCarte, 3, 3, kLong, true, P::Decides, ZRM_REFUSE, kTexteNonPrevue},
    {kCmdCarte, 19, 3, kLong, true, P::Decides, ZRM_REFUSE, kTexteNonPrevue},
    {kCmdCarte, 23, 3, kLong, true, P::Decides, ZRM_REFUSE, kTexteNonPrevue},
};

}  // namespace

// Returns a reference into the static table, valid for the life of the program. For group C,
// 0x9840 fails the 0x9000 row and stops at ZRM_CARTE_BLOQUEE, while 0x6700 passes all four
// whole-word rows and ends at ZRM_REFUSE.
const CardStatusRule& card_status(SwGroup group, uint16_t sw) {
  for (const CardStatusRule& r : kCardStatus)
    if (r.group == group && (sw & r.mask) == r.sw) return r;
  // Index 1 is the catch-all of group S, a ZRM_REFUSE row. A row inserted above it would shift
  // this index.
  return kCardStatus[1];  // not reached: every group ends with a catch-all
}

// The status is looked up under its command, since the same number is not accepted by all: 17 has
// a row for kCmdTension and kCmdCarte, but gives null for kCmdPresence.
const ReaderStatusRule* reader_status(uint8_t command, uint8_t status) {
  for (const ReaderStatusRule& r : kReaderStatus)
    if (r.command == command && r.status == status) return &r;
  return nullptr;
}

}  // namespace cardsvc

// Cardholder code: present, change, unblock. The codes go to the card as the
// caller gave them and are never kept: the command buffers that carry them
// are wiped by the card-command layer.
#include "frame_internal.h"

using namespace cardsvc;

namespace {

enum class CodeOp { Present, Change, Unblock };

[[nodiscard]] uint16_t code_operation(CodeOp op, uint16_t session, const char* a, const char* b, StatusService* st,
                                      uint16_t* etat) {
  const uint16_t number = op == CodeOp::Present ? 10 : op == CodeOp::Change ? 11 : 12;
  if (!begin(st, 0x0001, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!a || (op != CodeOp::Present && !b) || !etat) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  // The context is checked in mode 0 (no issuer or type check), yet a code
  // never goes to a card that the introduction refused.
  CardOp frame{session, st, 0, number, 60};
  frame.identified_card = true;
  return run_card_op(frame, etat, [&](uint8_t* c, CardIo& io) -> uint16_t {
    io.before();
    const auto* ua = reinterpret_cast<const uint8_t*>(a);
    const auto* ub = reinterpret_cast<const uint8_t*>(b);
    uint16_t r;
    switch (op) {
      case CodeOp::Present:
        r = APDU_ZRM_VerifyCHV(io.session, io.fu, 1, ua, &io.etat, &io.cpt, io.g(), io.l(), io.s());
        break;
      case CodeOp::Change:
        r = APDU_ZRM_ChangeCHV(io.session, io.fu, 1, ua, ub, &io.etat, &io.cpt, io.g(), io.l(), io.s());
        break;
      default:
        r = APDU_ZRM_UnblockCHV(io.session, io.fu, 1, ua, ub, &io.etat, &io.cpt, io.g(), io.l(), io.s());
        // A blocked unblocking code: the card can no longer serve this.
        if (r == ZRM_CARTE_BLOQUEE) r = ZRM_REFUSE;
    }
    if (r == ZRM_OK || r == ZRM_CONTROLE_INCORRECT || r == ZRM_CARTE_BLOQUEE || r == ZRM_CARTE_INVALIDEE ||
        r == ZRM_REFUSE) {
      uint16_t t = Trait_Etat(io.session, st, c, r, &io.etat, &io.cpt);
      if (t != ZRM_OK) r = t;
    }
    return r;
  });
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_PresCodePorteur(uint16_t session, const char* code, StatusService* st,
                                                   uint16_t* etat) {
  return code_operation(CodeOp::Present, session, code, nullptr, st, etat);
}
[[nodiscard]] static uint16_t ZRMI_ModifCodePorteur(uint16_t session, const char* old_code, const char* new_code,
                                                    StatusService* st, uint16_t* etat) {
  return code_operation(CodeOp::Change, session, old_code, new_code, st, etat);
}
[[nodiscard]] static uint16_t ZRMI_RecycleCodePorteur(uint16_t session, const char* unblock, const char* new_code,
                                                      StatusService* st, uint16_t* etat) {
  return code_operation(CodeOp::Unblock, session, unblock, new_code, st, etat);
}

uint16_t ZRM_PresCodePorteur(uint16_t session, const char* code, StatusService* st, uint16_t* etat) {
  return ZRMI_PresCodePorteur(session, code, st, etat);
}
uint16_t ZRM_ModifCodePorteur(uint16_t session, const char* old_code, const char* new_code, StatusService* st,
                              uint16_t* etat) {
  return ZRMI_ModifCodePorteur(session, old_code, new_code, st, etat);
}
uint16_t ZRM_RecycleCodePorteur(uint16_t session, const char* unblock, const char* new_code, StatusService* st,
                                uint16_t* etat) {
  return ZRMI_RecycleCodePorteur(session, unblock, new_code, st, etat);
}

/*
 * Runs an operation on the card in a fixed order: working buffers, exclusive access, context
 * check, the caller's body, context update, release. The body works on the context and a CardIo,
 * and what it leaves in io.etat and io.cpt goes on to MajContextes. The internal status is set
 * ahead of the main stages, so that a failure shows how far the run got.
 */
#pragma once
// The frame of an operation on the card (see run_card_op in frame_internal.h).
namespace cardsvc {

template <typename Body>
uint16_t run_card_op(const CardOp& op, uint16_t* etat_out, Body&& body) {
  StatusService* st = op.st;
  PlatBuffer context(ctx::kSize);
  if (!context) return ZRM_MANQUE_RESSOURCE;
  // The working buffers receive the card's files (the holder's names and
  // identifiers among them): wiped when released.
  if (op.work) {
    st->usStatusInterne = op.work_step;
    if (!op.work->allocate(op.work_size, true)) return ZRM_MANQUE_RESSOURCE;
  }
  if (op.work2) {
    st->usStatusInterne = op.work2_step;
    if (!op.work2->allocate(op.work2_size, true)) return ZRM_MANQUE_RESSOURCE;
  }
  st->usStatusInterne = static_cast<uint16_t>(30 + op.shift);
  uint16_t handle = 0;
  uint16_t result = DebutExclusiviteLadGen(op.session, st, &handle);
  if (result != ZRM_OK) return result;
  st->usStatusInterne = static_cast<uint16_t>(40 + op.shift);
  uint16_t etat = 0;
  result = GestionContexte(op.session, context.data(), op.mode, &st->usStatusGestionnaire, &etat);
  if (result == ZRM_OK && op.identified_card && !ctx::identified(context.data())) result = ZRM_CARTE_NON_RECONNUE;
  if (result == ZRM_OK) {
    st->usStatusInterne = static_cast<uint16_t>(50 + op.shift);
    CardIo io;
    io.session = op.session;
    io.fu = ctx::le(context.data(), ctx::kNumLAD);
    io.etat = etat;
    io.cpt = ctx::le(context.data(), ctx::kCpt);
    // cpt_prev keeps the counter as the context held it, so MajContextes receives it beside the
    // value the body leaves.
    io.cpt_prev = io.cpt;
    io.st = st;
    result = body(context.data(), io);
    etat = io.etat;
    MajContextes(op.session, context.data(), &st->usStatusGestionnaire, kVersionAPIs, op.number, io.etat, io.cpt_prev,
                 io.cpt, &result);
  }
  // No return stands between taking the exclusivity and this line, so a failed context check or
  // body still releases it.
  uint16_t end = Fin_Exclusivite(st, handle);
  if (end != ZRM_OK) {
    result = end;
    st->usStatusInterne = op.end_step;
  }
  if (etat_out) *etat_out = etat;
  return result;
}

}  // namespace cardsvc

#pragma once
// The yes/no controls of the regulation that the control services ask: each
// answers whether one datum complies at a date. A violated rule makes the
// answer false with status 0; a status is a technical failure, a lookup
// that failed, or the control's own refusal (0xD110, 0xD113).
#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"

namespace tarifref {

class ControlesReglementation {
 public:
  virtual ~ControlesReglementation() = default;

  [[nodiscard]] virtual Statut appliquerCAge1(const Date& dateNaissance, const Code& modificateur, const Date& date,
                                              Booleen& reponse) = 0;
  [[nodiscard]] virtual Statut appliquerCAge2(const Date& dateNaissance, const Code& acte, const Code& activite,
                                              const Code& phase, const Date& date, Booleen& reponse) = 0;
  [[nodiscard]] virtual Statut appliquerCAssurance(const Code& natureAssurance, const Code& acte, const Date& date,
                                                   Booleen& reponse) = 0;
  [[nodiscard]] virtual Statut appliquerCCcam(const Code& specialite, const Code& naturePrestation, const Date& date,
                                              Booleen& reponse) = 0;
  [[nodiscard]] virtual Statut appliquerCExecutant(const Code& specialite, const Code& acte, const Code& activite,
                                                   const Date& date, Booleen& reponse) = 0;
  [[nodiscard]] virtual Statut appliquerCRadio(const Code& agrementRadio, const Code& acte, const Code& activite,
                                               const Date& date, Booleen& reponse) = 0;
};

}  // namespace tarifref

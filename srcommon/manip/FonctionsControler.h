#pragma once
// The yes/no control services of VKD_ControlerDonnees: each reads a few
// codes, asks one control of the regulation at the reference date and
// answers yes or no. No output zone.
#include "../ctrl_in/Interface.h"
#include "ControlesReglementation.h"
#include "Fonctions.h"

namespace tarifref {

class FonctionsControler : public Fonctions {
 public:
  FonctionsControler(const Date& dateReference, Zone* zin, const SuperGroupe* superGroupe,
                     ControlesReglementation* reglementation);

  // The answer is what the control left in it (false when it stopped before
  // deciding); 0xDFFF for a number without operation.
  // The controls' rows are in FonctionsControler.cpp.
  [[nodiscard]] Statut executer(Interface::Identifiant numero, Booleen& reponse);

 private:
  Date dateReference_;
  ControlesReglementation* reglementation_;
};

}  // namespace tarifref

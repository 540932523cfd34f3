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
  Statut executer(Interface::Identifiant numero, Booleen& reponse);

  Statut C_Age_1(Booleen& reponse);
  Statut C_Age_2(Booleen& reponse);
  Statut C_Assurance(Booleen& reponse);
  Statut C_Ccam(Booleen& reponse);
  Statut C_Executant(Booleen& reponse);
  Statut C_Radio(Booleen& reponse);

 private:
  Date dateReference_;
  ControlesReglementation* reglementation_;
};

}  // namespace tarifref

/*
 * Turns the card records held in memory into four identity texts and paints them in one
 * hidden-or-shown panel, and asks the user things through boxes that block until answered.
 * EcranAccueil must run first under curses, since ShowVisuel draws nothing until the window
 * exists. ResetVisuel rebuilds the texts from the records whose flags say they were read, then
 * calls ShowVisuel, which draws from those texts and the same flags. The questions reduce a box's
 * button index to 1 or 0, and the IO functions pass their text on to the status line.
 */
#include "screens.h"

#include <korva/paths.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "dataviews.h"
#include "dialog.h"
#include "frame.h"
#include "logs.h"
#include "menus.h"
#include "records.h"
#include "text.h"
#include "widgets.h"
#include "wrappers.h"

namespace cp {

TexteCarte IdPorteurNom, IdPorteurId, IdCarte, Expire;
// True for card categories "80" to "82". Beyond the picture's text, InitClePublic picks the
// authority key by it, so it must be up to date before a certificate is verified.
bool Categorie_Carte_Test;

namespace {

WINDOW* gMainWin = nullptr;
PANEL* MainPanel = nullptr;

// The text cut to what a picture field of `size` bytes holds.
TexteCarte Borne(TexteCarte text, std::size_t size) {
  // `size` counts the terminating zero: 100 keeps at most 99 characters. It must be at least 1,
  // since 0 would wrap to a huge limit.
  if (text.size() > size - 1) text.resize(size - 1);
  return text;
}

// The pieces joined in a card text.
TexteCarte Joindre(std::initializer_list<std::string_view> pieces) {
  TexteCarte out;
  for (std::string_view p : pieces) out += p;
  return out;
}

TexteCarte Champ(const char* record, const rec::Champ& c) { return CardField(record, c.offset, c.width); }

}  // namespace

char Tag(char first) {
  switch (first) {
    case '0':
    case '1':
      return 'A';
    case '2':
      return 'D';
    case '3':
      return 'F';
    case '4':
    case '5':
      return 'S';
    default:
      return 0;
  }
}

// May be called again: the border is redrawn, but the window is made once, and its panel stays
// hidden until ShowVisuel(1). Without curses nothing is made and the result is still 1.
int EcranAccueil() {
  const std::string title = std::string("NIVEX") + " - Version " + "05.03";
  ScreenBorder(title.c_str());
  if (CursesActives() && !gMainWin) {
    gMainWin = newwin(14, 76, 5, 2);
    if (gMainWin) {
      MainPanel = new_panel(gMainWin);
      hide_panel(MainPanel);
    }
  }
  return 1;
}

// The texts are emptied first, so a record that was not read leaves a blank text and not the
// previous card's.
void ResetVisuel() {
  Categorie_Carte_Test = false;
  IdPorteurNom.clear();
  IdPorteurId.clear();
  IdCarte.clear();
  Expire.clear();
  if (sInfosPorteurInit) {
    std::string civilite;
    Libelle("G03", Champ(sInfosPorteur, rec::CodeCivilite), "", civilite);
    // Blanks are trimmed before the first name is added, so a padded name does not leave a gap;
    // the second trim drops the joining blank when the first name is empty.
    const TexteCarte nom = TrimRight(Joindre({civilite, " ", Editable(Champ(sInfosPS2, rec::NomExerc))}));
    IdPorteurNom = Borne(TrimRight(Joindre({nom, " ", Editable(Champ(sInfosPorteur, rec::PrenomUsuel))})), 100);
  }
  if (sInfosPSInit) {
    // The field's first byte is the type digit that Tag turns into a letter, so the identifier
    // starts one byte later. A first byte '3' puts "F " before it; '8' has no letter and adds
    // nothing.
    const TexteCarte id = Editable(CardField(sInfosPS2, rec::IdNatPS.offset + 1, 30));
    const char tag = Tag(sInfosPS2[rec::IdNatPS.offset]);
    IdPorteurId = Borne(tag ? Joindre({std::string_view(&tag, 1), " ", id}) : id, 50);
  }
  if (sInfosCarteInit) {
    const TexteCarte categorie = Champ(sInfosCarte, rec::CategorieCarte);
    // The size test comes first so that both characters exist before they are read.
    Categorie_Carte_Test = categorie.size() == 2 && categorie[0] == '8' && categorie[1] >= '0' && categorie[1] <= '2';
    std::string type;
    Libelle("G02", Champ(sInfosPS2, rec::TypeCarte), "", type);
    IdCarte = Borne(
        Joindre({type, " n° ", Editable(Champ(sInfosCarte, rec::IdCarteLog)), Categorie_Carte_Test ? " de test" : ""}),
        100);
    const TexteCarte fin = Champ(sInfosCarte, rec::DateFinVal);
    const std::string_view f(fin);
    // The year is taken from characters 0 to 3 and the month from 4 and 5: "20310430" gives
    // "Expire fin 04/2031". A field of fewer than six characters gives an empty month.
    const std::string_view mois = f.size() >= 6 ? f.substr(4, 2) : "";
    Expire = Borne(Joindre({"Expire fin ", mois, "/", f.substr(0, std::min<std::size_t>(f.size(), 4))}), 30);
  }
  // With a file on display the texts are rebuilt but not drawn; a later ShowVisuel(1) shows them.
  if (!NoFicAffiche && CursesActives()) {
    ShowVisuel(0);
    ShowVisuel(1);
  }
}

void ShowVisuel(int show) {
  if (!gMainWin) return;
  if (!show) {
    hide_panel(MainPanel);
    Rafraichir();
    return;
  }
  // The window keeps its old content while hidden, so it is erased before the blocks that have
  // data are written.
  werase(gMainWin);
  if (sInfosPorteurInit && sInfosPSInit) {
    PutText(gMainWin, 2, 2, "IDENTIFICATION DU PORTEUR");
    PutText(gMainWin, 4, 2, IdPorteurNom);
    PutText(gMainWin, 6, 2, IdPorteurId);
  }
  if (sInfosCarteInit) {
    PutText(gMainWin, 8, 2, "IDENTIFICATION DE LA CARTE");
    PutText(gMainWin, 10, 2, IdCarte);
    PutText(gMainWin, 12, 2, Expire);
  }
  show_panel(MainPanel);
  Rafraichir();
}

bool VisuelAffiche() { return MainPanel && !panel_hidden(MainPanel); }

void MsgOk(const char* text) { MessageBox(OkBB, nullptr, text); }

// MessageBox gives the index of the button, 0 for the first, and -1 when no box could be shown. A
// box that fails therefore counts as "Annuler".
int Demande(const char* title, const char* text) { return MessageBox(OkCancelBB, title, text) == 0 ? 1 : 0; }

int DemandeIntroCarte() {
  return Demande("Introduction carte", Format("Veuillez introduire votre carte dans le lecteur %s", NomLAD).c_str());
}

int DemandeChangementCarte() {
  return Demande("Changement carte", Format("Veuillez changer la carte du lecteur %s", NomLAD).c_str());
}

int DemandeRetraitCarte() {
  return Demande("Retrait carte", Format("Veuillez retirer votre carte du lecteur %s", NomLAD).c_str());
}

int QuestionOuiNon(const char* text) { return MessageBox(YesNoBB, nullptr, text) == 0 ? 1 : 0; }

void ErrTransmission() { MsgOk("Erreur de transmission. Vérifier que le lecteur est bien connecté."); }

void CarteInconnue() { MsgOk("Carte de type inconnu"); }

// What was typed is copied out whichever button closes the box, so the caller must go by the
// result. The buffer then holds the code until the caller clears it.
int SaisieCode(char* destination, int length, const char* prompt) {
  // Emptied before the other checks, so that an early return leaves an empty code and not old
  // bytes.
  if (destination) destination[0] = '\0';
  if (!destination || length <= 0) return 0;
  std::string lines[2];
  int count = 0;
  // 49 is the 51 columns of the box less its two borders. Two lines fit above the entry field;
  // further pieces of the prompt are dropped.
  SegmenterTout(prompt ? prompt : "", 49, lines, 2, count);
  DlgItem s1{DlgKind::Static, 1, 16, ""};
  DlgItem s2{DlgKind::Static, 2, 16, ""};
  if (count <= 1) {
    s2.text = lines[0];
    // "Code porteur : " has 15 characters, so it starts at column (51 - 15) / 2 = 18. A single
    // line goes on the second row, next to the field.
    s2.column = std::max(1, (51 - static_cast<int>(lines[0].size())) / 2);
  } else {
    s1.text = lines[0];
    s2.text = lines[1];
    s1.column = std::max(1, (51 - static_cast<int>(lines[0].size())) / 2);
    s2.column = std::max(1, (51 - static_cast<int>(lines[1].size())) / 2);
  }
  DlgItem edit{DlgKind::Edit, 3, 20, ""};
  edit.maxLength = length;
  edit.masked = true;
  DlgItem ok{DlgKind::Push, 5, 3, "Ok"};
  DlgItem annuler{DlgKind::Push, 5, 37, "Annuler"};
  // ProcessDlgBox's result is compared with places in this array: 3 is "Ok". Moving an item means
  // changing the test at the end.
  DlgItem* items[] = {&s1, &s2, &edit, &ok, &annuler};
  DlgBox dialog;
  if (!InitDlgBox(dialog, 7, 51, 5, items)) return 0;
  ShowDlgBox(dialog);
  const int closer = ProcessDlgBox(dialog);
  // Only what was typed: an empty entry gives an empty code.
  std::string typed = EditText(edit);
  const std::size_t n = std::min<std::size_t>(typed.size(), static_cast<std::size_t>(length));
  std::memcpy(destination, typed.data(), n);
  destination[n] = '\0';
  // The string's destructor would free its memory without clearing it.
  if (!typed.empty()) explicit_bzero(typed.data(), typed.size());
  EndDlgBox(dialog);
  return closer == 3 ? 1 : 0;
}

int GetCP(char* destination) { return SaisieCode(destination, 4, "Code porteur : "); }
int GetOldCP(char* destination) { return SaisieCode(destination, 4, "Code porteur : "); }
int GetSC(char* destination) { return SaisieCode(destination, 8, "Code de déblocage : "); }
int GetNewCP(char* destination, const char* prompt) { return SaisieCode(destination, 4, prompt); }

int ChoixLecteur() {
  if (!CursesActives()) return 0;
  int longest = 0;
  // The table ends at NbLAD or at the first empty name, here and in the loop that fills the box.
  for (int i = 0; i < NbLAD && TabLAD[i][0]; ++i) longest = std::max(longest, static_cast<int>(std::strlen(TabLAD[i])));
  const int width = std::max(longest + 3, 20);
  ListBox* box = InitTitleListBox("Choix du lecteur", 10, width, LINES / 2 - 5, (COLS - width) / 2);
  if (!box) return 0;
  // Centred on the screen, whatever its size becomes.
  SetListBoxLayout(
      box,
      [width] {
        return ListGeometry{10, width, LINES / 2 - 5, (COLS - width) / 2};
      },
      nullptr);
  for (int i = 0; i < NbLAD && TabLAD[i][0]; ++i) AddListBoxItem(box, TabLAD[i]);
  ShowListBox(box);
  std::string chosen;
  int r;
  // Tab makes ProcessListBox return -5; here it has no meaning, so the wait starts again on the
  // same item.
  while ((r = ProcessListBox(box, false, &chosen)) == -5) {
  }
  FreeListBox(box);
  Rafraichir();
  // Leaving with Escape keeps the reader name as it was.
  if (r != 1) return 0;
  std::snprintf(NomLAD, sizeof NomLAD, "%s", chosen.c_str());
  return 1;
}

int GetSaveFile() {
  // The boxes keep their ticks from one opening to the next.
  static DlgItem valider{DlgKind::Push, 8, 3, "Valider"};
  static DlgItem titre{DlgKind::Static, 1, 12, "Fichiers à sauvegarder"};
  static DlgItem jour{DlgKind::Check, 3, 15, "zrm-jour.txt"};
  static DlgItem info{DlgKind::Check, 4, 15, "zrm-info.txt"};
  static DlgItem diag{DlgKind::Check, 5, 15, "zrm-diag.txt"};
  static DlgItem trac{DlgKind::Check, 6, 15, "zrm-trac.txt"};
  static DlgItem annuler{DlgKind::Push, 8, 37, "Annuler"};
  static DlgItem* items[] = {&valider, &titre, &jour, &info, &diag, &trac, &annuler};
  jour.group = 1;
  info.group = 2;
  diag.group = 3;
  trac.group = 4;
  DlgBox dialog;
  if (!InitDlgBox(dialog, 10, 51, 7, items)) return 0;
  ShowDlgBox(dialog);
  const int closer = ProcessDlgBox(dialog);
  EndDlgBox(dialog);
  // 6 is the place of "Annuler" in `items`. Otherwise the ticks are added up as bits: journal and
  // diagnostics give 1 | 4 = 5.
  if (closer == 6) return -1;
  return (jour.ticked ? 1 : 0) | (trac.ticked ? 2 : 0) | (diag.ticked ? 4 : 0) | (info.ticked ? 8 : 0);
}

// 0 stands both for a record not yet read and for a profession code outside the table.
int Couleur() {
  if (!sInfosPSInit) return 0;
  const TexteCarte code = Champ(sInfosPS2, rec::CodeProfession);
  static const struct {
    const char* code;
    int colour;
  } kCouleurs[] = {{"10", 1}, {"21", 2}, {"26", 7},  {"94", 7},  {"28", 10}, {"40", 3},  {"50", 5}, {"60", 4},
                   {"69", 4}, {"70", 8}, {"80", 11}, {"91", 12}, {"92", 6},  {"96", 13}, {"98", 9}};
  for (const auto& c : kCouleurs) {
    if (code == c.code) return c.colour;
  }
  return 0;
}

int InitEcranAccueil(uint16_t status) {
  if (status != 0xFFFF) return 1;
  ClearMainWindow();
  const int chosen = MessageBox(YesNoBB, "Initialisation",
                                "NIVEX ne pourra detecter la presence ou l'absence des composants necessaires a son "
                                "fonctionnement.\nVoulez-vous quand meme continuer ?");
  // "Non" is button 1. A box that cannot be shown gives -1 and so counts as going on.
  return chosen == 1 ? 0 : 1;
}

int GetNoList() { return 1; }
int AvertirTremoDejaCharge() { return 0; }

void IOInitProgressBar() { InitStatusBar(); }
void IOSetProgressBar() {}
void IOLabelProgressBar(const char* text) { StatusBarMessage(text); }
void IOEndProgressBar() { ClearStatusBar(); }
void IOOperationEnCours(const char* text) { StatusBarMessage(text); }
void IOEndOperationEnCours() { ClearStatusBar(); }

void IOGetTREMO_INIPath(char* destination, std::size_t size) {
  // The empty name makes JoindreChemin end the directory with '/', so a file name can be appended
  // directly. A path longer than the buffer is cut, with its terminating zero kept.
  if (destination && size) std::snprintf(destination, size, "%s", JoindreChemin(KORVA_TREMO_DIR, "").c_str());
}

// Waits in slices of 50 ms so that a termination request is noticed during the pause: 2 seconds
// make 40 slices. Zero or a negative number returns after the pending screen output is written.
void Attente(int seconds) {
  if (CursesActives()) doupdate();
  for (int waited = 0; waited < seconds * 1000; waited += 50) {
    if (TerminaisonDemandee()) TerminaisonSignal();
    const timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace cp

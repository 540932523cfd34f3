#pragma once
// Field positions of the card records the console reads (offsets from 0,
// widths in bytes). Records are byte arrays; 16-bit fields are host order
// and are read with Word().
#include <cstddef>

namespace cp::rec {

struct Champ {
  std::size_t offset;
  std::size_t width;
};

// InfosCarte, 39 bytes.
inline constexpr std::size_t kTailleInfosCarte = 39;
inline constexpr Champ IdEmetteur{0, 11}, IdCarteLog{11, 10}, CategorieCarte{21, 2}, DateEmis{23, 8}, DateFinVal{31, 8};
inline constexpr Champ kChampsCarte[] = {IdEmetteur, IdCarteLog, CategorieCarte, DateEmis, DateFinVal};

// InfosPorteur, 172 bytes.
inline constexpr std::size_t kTailleInfosPorteur = 172;
inline constexpr Champ CodeCivilite{0, 2}, NomPatronym{2, 27}, NomMarital{29, 27}, Prenom0{56, 27}, Prenom1{83, 27},
    Prenom2{110, 27}, PrenomUsuel{137, 27}, Langue0{164, 2}, Langue1{166, 2}, Langue2{168, 2}, Langue3{170, 2};
inline constexpr Champ kChampsPorteur[] = {CodeCivilite, NomPatronym, NomMarital, Prenom0, Prenom1, Prenom2,
                                           PrenomUsuel,  Langue0,     Langue1,    Langue2, Langue3};

// InfosPS (second form), 100 bytes: fourteen 2-character codes from 72.
inline constexpr std::size_t kTailleInfosPS = 100;
inline constexpr Champ TypeCarte{0, 2}, ModeleCarte{2, 8}, IdNatPS{10, 31}, CodeProfession{41, 2}, CodeMetier{43, 2},
    NomExerc{45, 27}, SpecQual{72, 2}, NatureQual{74, 2}, Competence1{76, 2}, NatureCompetence1{78, 2},
    Competence2{80, 2}, NatureCompetence2{82, 2}, DiscipPart0{84, 2}, DiscipPart1{86, 2}, DiscipSpec{88, 2},
    SitProf{90, 2}, AttribComp0{92, 2}, AttribComp1{94, 2}, AttribComp2{96, 2}, AttribComp3{98, 2};
inline constexpr Champ kChampsPS[] = {TypeCarte,   ModeleCarte,       IdNatPS,     CodeProfession, CodeMetier,
                                      NomExerc,    SpecQual,          NatureQual,  Competence1,    NatureCompetence1,
                                      Competence2, NatureCompetence2, DiscipPart0, DiscipPart1,    DiscipSpec,
                                      SitProf,     AttribComp0,       AttribComp1, AttribComp2,    AttribComp3};

// SituationPS, 120 bytes; NoLogSit is a 16-bit word at 70.
inline constexpr std::size_t kTailleSituation = 120;
inline constexpr Champ ModeExerc{0, 2}, Statut{2, 2}, SpecExerc{4, 2}, NatureQualSit{6, 2}, IdStruct{8, 15},
    StructSectActiv{23, 2}, StructJurid{25, 2}, StructRaisSoc{27, 40}, TabPharm{67, 2}, IdNatPSRemp{72, 31},
    DateDebSit{103, 8}, DateFinSit{111, 8};
inline constexpr std::size_t kNoLogSit = 70;
inline constexpr Champ kChampsSituation[] = {ModeExerc, NatureQualSit,   Statut,      SpecExerc,
                                             IdStruct,  StructSectActiv, StructJurid, StructRaisSoc,
                                             TabPharm,  IdNatPSRemp,     DateDebSit,  DateFinSit};

// SitFacturation: 8 rows of 26 bytes; the link is a 16-bit word at 0.
inline constexpr std::size_t kTailleSitFact = 208, kTailleLigneFact = 26, kLignesFact = 8;
inline constexpr Champ IdFacturation{2, 10}, InfosConventionnelles{12, 6}, Agrements{18, 6};
inline constexpr std::size_t kAutorisations = 24;
inline constexpr Champ kChampsFact[] = {IdFacturation, InfosConventionnelles, Agrements};

// Situations: 16 identifiers from 0x4010.
inline constexpr std::size_t kNbSituations = 16;
inline constexpr unsigned kPremiereSituation = 0x4010;

// Applications, 658 bytes; topology, 1921 bytes of 30-byte lines.
inline constexpr std::size_t kTailleApplications = 658, kTailleTopo = 1921, kLigneTopo = 30, kLignesTopo = 64;

// Workstation description.
inline constexpr std::size_t kTaillePoste = 8092, kPosteCompte = 96, kPosteTextes = 98, kPosteTexte = 32,
                             kPosteMaxTextes = 16, kPosteLgTotale = 610, kPosteLgLivree = 612, kPosteConfig = 614;

// Decoded certificate, 2096 bytes.
inline constexpr std::size_t kTailleX509 = 2096, kTailleCertificat = 1500;

}  // namespace cp::rec

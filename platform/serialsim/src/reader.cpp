// Reader side of the DNR link: a thread serves the master end of a
// pseudo-terminal, answering the host's blocks the way a reader does and
// applying the script of faults to the blocks it sends.
#include "serialsim/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <stdexcept>
#include <thread>
#include <utility>

#include <korva/endian.h>

#include "block_codec.h"

namespace serialsim {

using dnr::T_BlocDecode;

// State shared between the reader thread, which runs boucle(), and the callers of LecteurSerie.
// The mutex covers the faults, the silence, the next initialisation data and the three journals;
// the link state needs no lock because the thread alone touches it.
struct LecteurSerie::Etat {
  Traitement traitement;
  uint8_t station, hote;
  int maitre = -1, esclave = -1;
  // Pipe whose read end is polled beside the line, so that the destructor can wake the thread.
  int arret[2] = {-1, -1};
  std::string chemin;
  std::thread fil;

  mutable std::mutex m;
  std::deque<Faute> fautes;
  // Used for one initialisation response, then emptied; empty means that the request's own data is
  // returned.
  std::vector<uint8_t> infInit;
  std::vector<std::vector<uint8_t>> recus, emis, messages;

  // Link state of the reader (reader thread only).
  std::vector<uint8_t> entree;
  std::vector<uint8_t> message;
  // The M bit of the host's current message, copied into the blocks of the answer.
  uint8_t mb = 0;
  uint8_t nsAttendu = 0;
  // Number of the last information block accepted, which a request to repeat must name again.
  uint8_t dernierNHote = 0;
  std::vector<T_BlocDecode> reponse;
  std::size_t suivant = 0;
  bool enReponse = false;
  // Number of the last information block sent; an R block is read against it, either as a request
  // to repeat or as an acknowledgement.
  uint8_t dernierNI = 0;
  T_BlocDecode dernierBloc;
  bool aDernier = false;
  bool silence = false;  // guarded by m
  // What a fault has left open: the reply from the host that must arrive before the held or
  // closing block goes out.
  enum class Attente { Rien, Prolongation, Abandon, Resynchro, Repetition } attente = Attente::Rien;
  T_BlocDecode enSuspens;
  std::vector<uint8_t> dernierIHote;  // the host's last information block, as read
  std::vector<uint8_t> fermeture;

  void ecrire(const T_BlocDecode& b, bool crcFaux = false) {
    std::array<uint8_t, dnr::kBlocMax> fil{};
    std::size_t n = 0;
    if (dnr::CodeBloc(b, fil, n) != 0) return;
    // The CRC ends the block, so changing its last byte spoils the check while the length stays
    // right. The journal keeps the bytes as altered.
    if (crcFaux) fil[n - 1] ^= 0x5A;
    std::size_t fait = 0;
    while (fait < n) {  // one block, one write whenever the line takes it
      const ssize_t r = ::write(maitre, fil.data() + fait, n - fait);
      if (r > 0)
        fait += static_cast<std::size_t>(r);
      else if (r < 0 && errno != EINTR && errno != EAGAIN)
        break;
    }
    std::lock_guard l(m);
    emis.emplace_back(fil.begin(), fil.begin() + static_cast<long>(n));
  }

  // BlocS fills in the addresses and data for information and R blocks too; the sequence number
  // and M bit are then set on top.
  T_BlocDecode bloc(uint8_t type, std::span<const uint8_t> inf = {}, uint8_t n = 0, uint8_t mbit = 0) {
    T_BlocDecode b = dnr::BlocS(type, hote, station, inf);
    b.ucN = n;
    b.ucM = mbit;
    return b;
  }

  // Closes the exchange with a one-block message numbered 0; data beyond the limit of one block is
  // cut.
  T_BlocDecode fermetureBloc(std::span<const uint8_t> donnees) {
    return bloc(dnr::kTypeIUnique, donnees.first(std::min<std::size_t>(donnees.size(), dnr::kInfMaxWire)), 0, mb);
  }

  // The next fault of the script; false while the reader keeps silent.
  bool prochaineFaute(Faute& f) {
    std::lock_guard l(m);
    // Checked before taking a fault, so a silent reader does not use up the script. An empty
    // script gives the default, Normal.
    if (silence) return false;
    f = {};
    if (!fautes.empty()) {
      f = std::move(fautes.front());
      fautes.pop_front();
    }
    if (f.geste == Geste::Silence) silence = true;
    return !silence;
  }

  // Sends a block of the protocol, through the script of faults.
  void envoyer(const T_BlocDecode& b) {
    // The block is remembered before the fault is applied, and in its correct form. A lost or
    // corrupted block can therefore be sent properly when the host asks for it again, as long as
    // the script's next fault is Normal.
    if (dnr::EstBlocI(b.ucType)) dernierNI = b.ucN;
    dernierBloc = b;
    aDernier = true;
    Faute f;
    if (!prochaineFaute(f)) return;
    switch (f.geste) {
      case Geste::Normal:
        ecrire(b);
        break;
      case Geste::CrcFaux:
        ecrire(b, true);
        break;
      case Geste::Perdu:
        break;
      case Geste::SequenceFausse: {
        T_BlocDecode autre = b;
        autre.ucN ^= 1;
        ecrire(autre);
        break;
      }
      case Geste::Repetition:
        attente = Attente::Repetition;
        enSuspens = b;
        // Names the host's last number, not the next one: after a host block numbered 0, R with 0
        // asks for it again, whereas R with 1 would acknowledge it. Like the other blocks a fault
        // adds, it goes through ecrire() and uses up no fault.
        ecrire(bloc(dnr::kTypeR, {}, dernierNHote, mb));
        break;
      case Geste::Prolongation: {
        attente = Attente::Prolongation;
        enSuspens = b;
        uint8_t inf[2];
        // Two bytes, high byte first: 300 units are sent as 0x01 0x2C.
        korva::put_be16(inf, 0, f.unites);
        ecrire(bloc(dnr::kTypeSTempsReq, inf));
        break;
      }
      case Geste::Abandon:
        attente = Attente::Abandon;
        fermeture = f.donnees;
        ecrire(bloc(dnr::kTypeSAbortReq));
        break;
      case Geste::Resynchro: {
        attente = Attente::Resynchro;
        fermeture = f.donnees;
        const uint8_t inf[4] = {0x00, 0x28, 0x00, 0xC8};
        ecrire(bloc(dnr::kTypeSInitReq, inf));
        break;
      }
      case Geste::NouveauMessage:
        // Takes the number and M bit of the block it replaces. The replaced block stays in
        // dernierBloc, so a request to repeat gets that one.
        ecrire(bloc(dnr::kTypeIUnique, f.donnees, b.ucN, b.ucM));
        break;
      case Geste::Silence:
        break;
    }
  }

  // Cuts the answer into blocks with alternating numbers. Data of twice the limit plus one byte
  // gives three blocks numbered 0, 1, 0, the last holding one byte. The loop tests at its end, so
  // an empty answer still gives one empty block.
  void preparerReponse(std::span<const uint8_t> donnees) {
    reponse.clear();
    std::size_t pos = 0;
    uint8_t n = 0;
    do {
      const std::size_t piece = std::min(donnees.size() - pos, dnr::kInfMaxWire);
      const bool premier = pos == 0, dernier = pos + piece >= donnees.size();
      // Adding 1 to the type marks that another block follows, so this relies on the order of the
      // type constants.
      const uint8_t type =
          static_cast<uint8_t>((premier ? dnr::kTypeIUnique : dnr::kTypeIContDernier) + (dernier ? 0 : 1));
      reponse.push_back(bloc(type, donnees.subspan(pos, piece), n, mb));
      n ^= 1;
      pos += piece;
    } while (pos < donnees.size());
    suivant = 0;
    enReponse = true;
  }

  void renvoyer() {
    if (aDernier) envoyer(dernierBloc);
  }

  void traiterBloc(std::span<const uint8_t> octets) {
    {
      // Recorded before any check, so the journal also holds the blocks dropped below. Those get
      // no reply, which leaves it to the host to act.
      std::lock_guard l(m);
      recus.emplace_back(octets.begin(), octets.end());
    }
    bool bon = false;
    T_BlocDecode b;
    bool valide = false;
    if (dnr::VerifieBloc(octets, bon) != 0 || !bon) return;
    if (dnr::DecodeBloc(octets, b, valide) != 0 || !valide) return;
    if (b.ucDest != station || b.ucSrc != hote) return;
    switch (b.ucType) {
      case dnr::kTypeSInitReq: {
        std::vector<uint8_t> inf(b.inf().begin(), b.inf().end());
        {
          std::lock_guard l(m);
          if (!infInit.empty()) inf = std::exchange(infInit, {});
        }
        mb = 0;
        enReponse = false;
        attente = Attente::Rien;
        // Sent with ecrire(), past the script of faults: it uses up no fault, is not held back by
        // silence and does not become the block to repeat.
        ecrire(bloc(dnr::kTypeSInitRep, inf));
        return;
      }
      case dnr::kTypeSInitRep:
        // A response nobody waits for is ignored.
        if (attente == Attente::Resynchro) {
          attente = Attente::Rien;
          envoyer(fermetureBloc(fermeture));
        }
        return;
      case dnr::kTypeSAbortReq:
        enReponse = false;
        attente = Attente::Rien;
        ecrire(bloc(dnr::kTypeSAbortRep));
        return;
      case dnr::kTypeSAbortRep:
        if (attente == Attente::Abandon) {
          attente = Attente::Rien;
          envoyer(fermetureBloc(fermeture));
        }
        return;
      case dnr::kTypeSTempsRep:
        if (attente == Attente::Prolongation) {
          attente = Attente::Rien;
          // A grant above zero releases the held block. Zero is a refusal: its data then goes out
          // as a closing one-block message, without the rest of the answer.
          if (korva::get_be16(b.aucInf) > 0)
            envoyer(enSuspens);
          else
            envoyer(fermetureBloc(enSuspens.inf()));
        }
        return;
      case dnr::kTypeR:
        // After a block numbered 0, R with 1 acknowledges it and draws the next block, while R
        // with 0 asks for it again. Once the answer has no block left, any R brings back the last
        // one.
        if (enReponse && b.ucN != dernierNI && suivant < reponse.size()) {
          envoyer(reponse[suivant++]);
        } else {
          renvoyer();
        }
        return;
      default:
        break;
    }
    if (!dnr::EstBlocI(b.ucType)) return;
    const std::vector<uint8_t> brut(octets.begin(), octets.end());
    // A repeat must match byte for byte. Any other block means that the host has moved on: the
    // wait is dropped and the block is handled normally.
    if (attente == Attente::Repetition && brut == dernierIHote) {  // the host repeated its block as asked
      attente = Attente::Rien;
      envoyer(enSuspens);
      return;
    }
    attente = Attente::Rien;
    dernierIHote = brut;
    const bool premier = b.ucType == dnr::kTypeIUnique || b.ucType == dnr::kTypeIPremierSuite;
    const bool suite = b.ucType == dnr::kTypeIPremierSuite || b.ucType == dnr::kTypeIContSuite;
    if (premier) {
      // A first block is accepted whatever its number and drops an unfinished message or answer,
      // so the host can start again at any time.
      message.assign(b.inf().begin(), b.inf().end());
      mb = b.ucM;
      enReponse = false;
    } else if (b.ucN == nsAttendu) {
      message.insert(message.end(), b.inf().begin(), b.inf().end());
    } else {
      renvoyer();  // a block we already acknowledged
      return;
    }
    dernierNHote = b.ucN;
    nsAttendu = static_cast<uint8_t>(b.ucN ^ 1);
    if (suite) {
      // The acknowledgement names the number expected next: after block 0 the reader sends R with
      // 1. It passes through the script, so faults can strike it too.
      envoyer(bloc(dnr::kTypeR, {}, nsAttendu, mb));
      return;
    }
    {
      std::lock_guard l(m);
      messages.push_back(message);
    }
    // Called without the lock, so the treatment may itself use script() or the journals without a
    // deadlock. With no treatment the answer is empty.
    const std::vector<uint8_t> rep = traitement ? traitement(message) : std::vector<uint8_t>{};
    preparerReponse(rep);
    // The index is valid because preparerReponse makes at least one block.
    envoyer(reponse[suivant++]);
  }

  void boucle() {
    std::array<uint8_t, 1024> t{};
    for (;;) {
      pollfd p[2] = {{maitre, POLLIN, 0}, {arret[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the stop pipe ends the thread, before the line is looked at.
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(maitre, t.data(), t.size());
      if (n <= 0) continue;
      entree.insert(entree.end(), t.begin(), t.begin() + n);
      // The third byte holds the data length and the rest of a block takes 5 bytes: a length of 4
      // makes 9 bytes in all. One read may bring several blocks or part of one; an incomplete
      // block waits in entree for the next read.
      while (entree.size() >= 3 && entree.size() >= entree[2] + 5u) {
        const std::size_t longueur = entree[2] + 5u;
        std::vector<uint8_t> bloc(entree.begin(), entree.begin() + static_cast<long>(longueur));
        entree.erase(entree.begin(), entree.begin() + static_cast<long>(longueur));
        traiterBloc(bloc);
      }
    }
  }
};

LecteurSerie::LecteurSerie(Traitement traitement, uint8_t station, uint8_t hote) : e_(std::make_unique<Etat>()) {
  e_->traitement = std::move(traitement);
  e_->station = station;
  e_->hote = hote;
  char nom[256] = {};
  if (openpty(&e_->maitre, &e_->esclave, nom, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  // The slave end stays open here for the whole life of the reader, so that
  // the master never reads a hang-up while the plug-in reopens the device.
  termios t{};
  tcgetattr(e_->esclave, &t);
  // Raw mode turns off echo, line editing and character translation, which would alter binary
  // blocks.
  cfmakeraw(&t);
  tcsetattr(e_->esclave, TCSANOW, &t);
  e_->chemin = nom;
  if (pipe(e_->arret) != 0) throw std::runtime_error("pipe");
  // Started last, once the descriptors and settings it uses are in place.
  e_->fil = std::thread([this] { e_->boucle(); });
}

LecteurSerie::~LecteurSerie() {
  const char c = 0;
  if (::write(e_->arret[1], &c, 1) < 0) {
  }
  // The thread is joined before the descriptors are closed, so it cannot poll or write to a closed
  // one.
  if (e_->fil.joinable()) e_->fil.join();
  for (int fd : {e_->maitre, e_->esclave, e_->arret[0], e_->arret[1]}) {
    if (fd >= 0) close(fd);
  }
}

// Needs no lock: the path is set in the constructor and not changed afterwards.
const std::string& LecteurSerie::chemin() const { return e_->chemin; }

void LecteurSerie::script(std::vector<Faute> fautes) {
  std::lock_guard l(e_->m);
  // Faults of the previous script that were not yet used are dropped.
  e_->fautes.assign(fautes.begin(), fautes.end());
  e_->silence = false;  // written under the lock; read by the reader thread after it takes a fault
}

void LecteurSerie::reponseInit(std::vector<uint8_t> inf) {
  std::lock_guard l(e_->m);
  e_->infInit = std::move(inf);
}

// Writes straight to the line: these bytes use up no fault and do not appear in blocsEmis().
void LecteurSerie::injecter(std::span<const uint8_t> octets) {
  std::size_t fait = 0;
  while (fait < octets.size()) {
    const ssize_t r = ::write(e_->maitre, octets.data() + fait, octets.size() - fait);
    if (r > 0)
      fait += static_cast<std::size_t>(r);
    else if (r < 0 && errno != EINTR)
      break;
  }
}

// The journals are returned as copies made under the lock, since the thread may append to them at
// any moment.
std::vector<std::vector<uint8_t>> LecteurSerie::blocsRecus() const {
  std::lock_guard l(e_->m);
  return e_->recus;
}

std::vector<std::vector<uint8_t>> LecteurSerie::blocsEmis() const {
  std::lock_guard l(e_->m);
  return e_->emis;
}

std::vector<std::vector<uint8_t>> LecteurSerie::messages() const {
  std::lock_guard l(e_->m);
  return e_->messages;
}

// Clears the journals alone; pending faults, silence and the state of the link are kept.
void LecteurSerie::viderJournal() {
  std::lock_guard l(e_->m);
  e_->recus.clear();
  e_->emis.clear();
  e_->messages.clear();
}

}  // namespace serialsim

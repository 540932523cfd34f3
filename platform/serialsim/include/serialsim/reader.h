#pragma once
// The reader's side of the DNR link over the master end of a pseudo-terminal:
// the plug-in opens the slave end as its serial device. Messages that arrive
// whole are handed to a treatment ("message in -> answer out"), so that any
// reader or card simulation can sit behind the line; a script of faults acts
// on the blocks the reader sends next.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace serialsim {

// What the reader does with the next block it has to send.
enum class Geste : uint8_t {
  Normal,          // sends it
  CrcFaux,         // sends it with a corrupted CRC
  Perdu,           // loses it (nothing sent; a request to repeat gets it)
  SequenceFausse,  // sends it with the other sequence bit
  Repetition,      // asks the host to repeat its last block, then sends it
  Prolongation,    // asks for `unites` × 50 ms more first; sends it once granted,
                   // or closes the exchange with its data when refused
  Abandon,         // aborts: S abort request, then a closing block with `donnees`
  Resynchro,       // initialises the link again, then a closing block with `donnees`
  NouveauMessage,  // sends a one-block message with `donnees` in its place
  Silence,         // sends nothing any more (until the next script)
};

struct Faute {
  Geste geste = Geste::Normal;
  uint16_t unites = 0;
  std::vector<uint8_t> donnees{};
};

class LecteurSerie {
 public:
  using Traitement = std::function<std::vector<uint8_t>(std::span<const uint8_t> message)>;

  explicit LecteurSerie(Traitement traitement, uint8_t station = 0, uint8_t hote = 15);
  ~LecteurSerie();
  LecteurSerie(const LecteurSerie&) = delete;
  LecteurSerie& operator=(const LecteurSerie&) = delete;

  // Path of the slave end, for [MAP_DEVICE].
  const std::string& chemin() const;
  // Faults for the next blocks sent (initialisation responses excepted), in
  // order; a script replaces the previous one and ends any silence.
  void script(std::vector<Faute> fautes);
  // INF of the next initialisation response (default: the request's own).
  void reponseInit(std::vector<uint8_t> inf);

  // Writes raw bytes on the line, outside the protocol (stray or foreign data).
  void injecter(std::span<const uint8_t> octets);

  std::vector<std::vector<uint8_t>> blocsRecus() const;  // as read, one block each
  std::vector<std::vector<uint8_t>> blocsEmis() const;   // as written
  std::vector<std::vector<uint8_t>> messages() const;    // host messages handed to the treatment
  void viderJournal();

 private:
  struct Etat;
  std::unique_ptr<Etat> e_;
};

}  // namespace serialsim

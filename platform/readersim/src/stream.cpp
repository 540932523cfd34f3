// The simulated card answering from a byte stream (fuzzing the services that
// read card answers), and the record of its own answers in the same format.
#include "readersim/readersim.h"

namespace readersim {

void Card::answer_from(std::span<const uint8_t> stream) {
  streaming_ = true;
  stream_.assign(stream.begin(), stream.end());
  stream_at_ = 0;
}

Bytes Card::streamed_answer() {
  const size_t left = stream_.size() - stream_at_;
  size_t need = 3;  // L SW1 SW2
  size_t len = 0;
  if (left >= 1) {
    len = stream_[stream_at_];
    if (len == 0xFF) {
      need = 4;
      len = left >= 2 ? 0xFFu + stream_[stream_at_ + 1] : 0;
    }
  }
  if (left < need + len) {
    stream_at_ = stream_.size();
    return {0x6F, 0x00};
  }
  const size_t from = stream_at_ + need - 2;
  stream_at_ += need + len;
  return Bytes(stream_.begin() + static_cast<long>(from), stream_.begin() + static_cast<long>(stream_at_));
}

void Card::record_answer(Bytes& out, const Bytes& answer) {
  if (answer.size() < 2) return;
  const size_t len = answer.size() - 2;
  if (len < 0xFF) {
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(len - 0xFF));
  }
  out.insert(out.end(), answer.begin(), answer.end());
}

}  // namespace readersim

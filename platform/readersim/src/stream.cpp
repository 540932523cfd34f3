// Simulated devices answering from a byte stream (fuzzing the services that
// read their answers), and the record of their own answers in the same
// format.
#include "readersim/readersim.h"

namespace readersim {

void AnswerStream::start(std::span<const uint8_t> stream) {
  active_ = true;
  stream_.assign(stream.begin(), stream.end());
  at_ = 0;
}

bool AnswerStream::next(Bytes& answer) {
  const size_t left = stream_.size() - at_;
  size_t need = 1 + trailer_;  // L and the trailer
  size_t len = 0;
  if (left >= 1) {
    len = stream_[at_];
    if (len == 0xFF) {
      need += ext_;
      len = 0;
      if (left >= 1 + ext_) {
        for (size_t i = 0; i < ext_; ++i) len = len << 8 | stream_[at_ + 1 + i];
        len += 0xFF;
      }
    }
  }
  if (left < need + len) {
    at_ = stream_.size();
    return false;
  }
  const size_t from = at_ + need - trailer_;
  at_ += need + len;
  answer.assign(stream_.begin() + static_cast<long>(from), stream_.begin() + static_cast<long>(at_));
  return true;
}

void AnswerStream::record(const Bytes& answer) {
  if (answer.size() < trailer_) return;
  const size_t len = answer.size() - trailer_;
  if (len < 0xFF) {
    given_.push_back(static_cast<uint8_t>(len));
  } else {
    given_.push_back(0xFF);
    for (size_t i = ext_; i-- > 0;) given_.push_back(static_cast<uint8_t>((len - 0xFF) >> (8 * i)));
  }
  given_.insert(given_.end(), answer.begin(), answer.end());
}

void Card::answer_from(std::span<const uint8_t> stream) { stream_.start(stream); }

}  // namespace readersim

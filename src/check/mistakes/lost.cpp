// Output held in a buffer, and what is lost of it when a program stops
// without flushing.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "dialogue.h"

namespace {

// Sizes in a sentence: "4096", "4096 or 8192".
std::string sizes(const std::vector<std::uint64_t>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0                   ? ""
             : i + 1 == values.size() ? " or "
                                      : ", ") +
            std::to_string(values[i]);
  }
  return text;
}

}  // namespace

void BufferedOutput::release() {
  if (!held_.empty()) {
    to_.flush(Piece::message, held_);
    held_.clear();
  }
}

void BufferedOutput::send(Piece piece, std::string_view bytes) {
  held_.append(bytes);
  // A read flushes the buffer, and so does the end of the dialogue.
  if (piece == Piece::header || piece == Piece::prompt || piece == Piece::end) {
    release();
    return;
  }
  // A full buffer leaves when the next byte comes.
  std::size_t sent = 0;
  while (held_.size() - sent > size_) {
    to_.flush(piece, std::string_view(held_).substr(sent, size_));
    sent += size_;
  }
  held_.erase(0, sent);
}

std::string lostOutputWhy(const LostEnd& end) {
  return "your transcript stops " + end.stops + ", " +
         std::to_string(end.lost) +
         " bytes before the probe limit, where the dialogue stops; a "
         "program stops there whose output " +
         end.since + " waits in a buffer of " + sizes(end.blocks) +
         " bytes and that ends with abort() or a failed assert(): what its "
         "buffer holds is lost. Flush the output before stopping "
         "(std::flush, fflush(stdout)), or stop with exit(1), which flushes "
         "it";
}

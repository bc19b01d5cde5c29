// What the rooms of the catalogue share. Each room holds the mistakes of
// one part of the dialogue, as the few lines that a learner with the
// mistake wrote, in place of the dialogue's own rule, and the sentence that
// says why it fits, in the numbers of the case.
#ifndef HASHPROBE_CHECK_MISTAKES_ROOMS_H
#define HASHPROBE_CHECK_MISTAKES_ROOMS_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/mistakes.h"
#include "dialogue.h"

namespace mistakes {

inline std::string str(std::int64_t value) {
  return std::to_string(value);
}

// A mistake of one tag that replaces a rule by `apply`.
Variant ruled(std::string_view tag, std::string rule,
              std::function<void(Rules&)> apply,
              std::function<std::string(const Scene&)> why);

// A mistake of one tag that writes the dialogue's texts with `rewrites`.
Variant rewriting(std::string_view tag, std::string rule,
                  const std::vector<Rewrite>& rewrites, const std::string& why);

// The rooms, each in the order its mistakes are named.
std::vector<Variant> hashes();       // the fold and its reduction
std::vector<Variant> probes();       // offsets, probe counter, probe limit
std::vector<Variant> reading();      // the words and the size read
std::vector<Variant> reports();      // the size, the order, the collisions
std::vector<Variant> loadFactors();  // counted and written
std::vector<Variant> texts();        // texts, separators, line ends

}  // namespace mistakes

#endif  // HASHPROBE_CHECK_MISTAKES_ROOMS_H

// The catalogue: every known mistake, room by room, in the order they are
// named.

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
#include "check/mistakes/rooms.h"
#include "dialogue.h"
#include "io/text.h"

// Appends to the rewrites already in the rules, so those of a mistake applied earlier stay and
// come first. Both lambdas hold copies, so the caller's arguments need not outlive the call.
Variant mistakes::rewriting(std::string_view tag, std::string rule,
                            const std::vector<Rewrite>& rewrites,
                            const std::string& why) {
  Variant v;
  v.tags = {tag};
  v.rule = std::move(rule);
  v.apply = [rewrites](Rules& rules) {
    rules.rewrites.insert(rules.rewrites.end(), rewrites.begin(),
                          rewrites.end());
  };
  v.why = [why](const Scene& /*s*/) { return why; };
  return v;
}

// Leaves `searched` and `latent` at their defaults, true and false; a caller that needs others
// sets them on the result.
Variant mistakes::ruled(std::string_view tag, std::string rule,
                        std::function<void(Rules&)> apply,
                        std::function<std::string(const Scene&)> why) {
  return {{tag}, std::move(rule), std::move(apply), std::move(why)};
}

namespace {

std::vector<Variant> makeCatalogue() {
  std::vector<Variant> all;
  // The order of this list is the order of the catalogue.
  for (const auto room :
       {mistakes::hashes, mistakes::probes, mistakes::reading,
        mistakes::reports, mistakes::loadFactors, mistakes::texts}) {
    std::vector<Variant> some = room();
    all.insert(all.end(), std::make_move_iterator(some.begin()),
               std::make_move_iterator(some.end()));
  }
  return all;
}

}  // namespace

// Built on the first call and kept until the program ends, so references into it stay valid.
const std::vector<Variant>& catalogue() {
  static const std::vector<Variant> all = makeCatalogue();
  return all;
}

// Each tag is applied as it is read: when a later one is refused, `rules` already holds the
// changes of those before it. An empty list changes nothing.
std::optional<std::string> withMistakes(std::string_view tags, Rules& rules) {
  std::vector<std::string> taken;
  while (!tags.empty()) {
    const std::size_t comma = tags.find(',');
    const std::string_view tag = tags.substr(0, comma);
    // "a,b" leaves "b"; a last tag, with no comma after it, leaves nothing and ends the loop.
    tags.remove_prefix(comma == tags.npos ? tags.size() : comma + 1);
    const auto& all = catalogue();
    const auto found =
        std::find_if(all.begin(), all.end(), [tag](const Variant& v) {
          // Pairs are passed over, so "code-points" finds the variant with that tag alone, not the
          // one it shares with "wide-fold".
          return v.tags.size() == 1 && v.tags[0] == tag;
        });
    if (found == all.end()) {
      return "unknown mistake '" + visible(tag) +
             "': the manual page lists the known ones";
    }
    // Compares rules, not tags: "wide-fold,abs-fold" is refused because both replace "hash", and
    // so is one tag given twice.
    if (std::find(taken.begin(), taken.end(), found->rule) != taken.end()) {
      return "mistake '" + std::string(tag) +
             "' replaces a rule that another one named replaces too";
    }
    taken.push_back(found->rule);
    found->apply(rules);
  }
  return std::nullopt;
}

// The rewrites of a piece, whole and as its parts come, against replacing
// the matches one by one.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "check/mistakes.h"
#include "dialogue.h"

namespace {

using W = Rewrite::Where;

// The rewrites made one after the other, each by the plainest means.
std::string byHand(std::string text, const std::vector<Rewrite>& rules) {
  for (const Rewrite& r : rules) {
    if (r.where == W::all) {
      std::string out;
      std::size_t p = 0;
      for (std::size_t at = text.find(r.from); at != text.npos;
           at = text.find(r.from, p)) {
        out.append(text, p, at - p).append(r.to);
        p = at + r.from.size();
      }
      text = out.append(text, p);
      continue;
    }
    const std::size_t at =
        r.where == W::last ? text.rfind(r.from) : text.find(r.from);
    if (at != text.npos) {
      text.replace(at, r.from.size(), r.to);
    }
  }
  return text;
}

// The text cut at the offsets given, as a listing leaves in parts.
std::string inParts(const std::string& text, const std::vector<Rewrite>& rules,
                    std::vector<std::size_t> cuts) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  cuts.push_back(text.size());
  for (const std::size_t cut : cuts) {
    parts.push_back(std::string_view(text).substr(from, cut - from));
    from = cut;
  }
  std::string out;
  eachRun(rules, Piece::listing, parts,
          [&out](std::string_view run) { out += run; });
  return out;
}

// Texts of the bytes that the rewrites look for, with runs of blank
// separators and words among them, long and short, with their ends at every
// place in the eight bytes read at a time.
TEST(Rewrite, WritesWholeAndInPartsWhatReplacingTheMatchesWrites) {
  const std::vector<std::vector<Rewrite>> sets = {
      {{Piece::listing, ", ", ",", W::all}},
      {{Piece::listing, "  ", " ", W::all}},
      {{Piece::listing, " \n", "\n", W::all}},
      {{Piece::listing, "\n", "\r\n", W::all}},
      {{Piece::listing, ", \n", "\n", W::last}},
      {{Piece::listing, "\n", ", \n", W::last}},
      {{Piece::listing, "a,", "b", W::first}},
      {{Piece::listing, ", \n", "\n", W::last},
       {Piece::listing, ", ", ",", W::all}},
      {{Piece::listing, ", ", ",", W::all},
       {Piece::listing, " \n", "\n", W::all},
       {Piece::listing, "\n", "\r\n", W::all}},
  };
  std::mt19937 random(23);
  const std::string bytes = ", a\nb";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t pieces = random() % 8;
    for (std::size_t i = 0; i < pieces; ++i) {
      switch (random() % 3) {
        case 0:  // a run of free slots
          for (std::size_t n = random() % (random() % 4 == 0 ? 300 : 24); n > 0;
               --n) {
            text += ", ";
          }
          break;
        case 1:  // a word and its separator
          text += std::string(1 + random() % 12, 'a') + ", ";
          break;
        default:  // any of the bytes
          for (std::size_t n = random() % 20; n > 0; --n) {
            text += bytes[random() % bytes.size()];
          }
      }
    }
    if (random() % 2 == 0) {
      text += "\n";
    }
    if (round == 0) {
      // A run of free slots after a comma, eight bytes on, and then a
      // space: the comma before the run does not drop it.
      text = "xxxxxxx,";
      for (int n = 0; n < 8; ++n) {
        text += ", ";
      }
      text += " " + std::string(16, 'y');
    }
    // Parts short and long: a part that ends inside a run of free slots
    // must not be read past its end.
    std::vector<std::size_t> cuts;
    const std::size_t apart = round % 2 == 0 ? 19 : 700;
    for (std::size_t at = 0; at < text.size(); at += 1 + random() % apart) {
      cuts.push_back(at);
    }
    for (const auto& rules : sets) {
      const std::string expected = byHand(text, rules);
      ASSERT_EQ(rewritten(rules, Piece::listing, text), expected)
          << "whole: \"" << text << "\" under " << rules[0].from;
      ASSERT_EQ(inParts(text, rules, cuts), expected)
          << "in parts: \"" << text << "\" under " << rules[0].from;
    }
  }
}

}  // namespace

#include "stripecode/sequences.h"

#include <cstddef>

namespace stripecode {

namespace {

// Stripes written as two digits, pattern-1 colour then pattern-2 colour.
const char *const kSequence3 =
    "11 22 33 11 23 32 11 32 23 11 33 12 31 23 12 23 31 12 21 12 "
    "33 21 13 31 13 32 21 32 13 21 33 22 31 22 13 22 11";

const char *const kSequence4 =
    "14 21 32 43 22 34 22 31 43 34 23 44 22 43 31 44 23 41 33 22 "
    "44 31 12 33 44 32 44 33 41 34 41 12 34 42 33 42 34 43 32 41 "
    "13 22 41 14 22 13 34 11 33 14 23 42 31 13 31 14 31 22 14 32 "
    "13 32 14 33 11 34 12 31 23 14 41 22 11 42 13 44 11 43 14 42 "
    "14 43 11 44 12 43 12 44 13 41 23 11 22 33 12 41 24 33 24 41 "
    "32 11 23 12 23 34 13 42 11 24 42 23 31 24 43 24 11 32 23 32 "
    "24 12 24 13 24 31 42 24 32 21 33 21 34 21 42 21 43 21 44 21 "
    "12 21 13 21 14";

// The fixed ends of the six-colour sequence; the middle is completed below.
const char *const kSequence6Head =
    "64 15 26 31 16 22 16 23 16 24 16 25 31 22 11 32 16 31 23 11";
const char *const kSequence6Tail = "63 15 64";

std::vector<BcslStripe> parseStripes(const char *text) {
  std::vector<BcslStripe> stripes;
  for (const char *p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    stripes.push_back({p[0] - '0', p[1] - '0'});
    p += 2;
  }
  return stripes;
}

// The six-colour sequence as an Eulerian circuit: the nodes are the 36 colour
// pairs, and there is an edge from every pair to every pair that differs in
// both colours (36 * 25 = 900 edges, one per boundary).  The listed head (19
// edges) and tail (2 edges) are fixed; Hierholzer's algorithm joins the end of
// the head to the start of the tail through all remaining edges.  Out-edges
// are always taken in increasing order of the target pair (pattern-1 colour
// first), which makes the result deterministic.
std::vector<BcslStripe> generateSequence6() {
  constexpr int b = 6, nodes = b * b;
  auto node = [](const BcslStripe &s) { return (s.color1 - 1) * b + (s.color2 - 1); };
  std::vector<int> targets[36];
  for (int v = 0; v < nodes; ++v)
    for (int w = 0; w < nodes; ++w)
      if (v / b != w / b && v % b != w % b) targets[v].push_back(w);
  std::vector<char> used(nodes * nodes, 0);

  const std::vector<BcslStripe> head = parseStripes(kSequence6Head);
  const std::vector<BcslStripe> tail = parseStripes(kSequence6Tail);
  for (std::size_t i = 0; i + 1 < head.size(); ++i) used[node(head[i]) * nodes + node(head[i + 1])] = 1;
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) used[node(tail[i]) * nodes + node(tail[i + 1])] = 1;

  std::vector<std::size_t> nextEdge(nodes, 0);
  std::vector<int> stack{node(head.back())}, trail;
  while (!stack.empty()) {
    const int v = stack.back();
    bool moved = false;
    while (nextEdge[v] < targets[v].size()) {
      const int w = targets[v][nextEdge[v]++];
      if (!used[v * nodes + w]) {
        used[v * nodes + w] = 1;
        stack.push_back(w);
        moved = true;
        break;
      }
    }
    if (!moved) {
      trail.push_back(v);
      stack.pop_back();
    }
  }
  // trail holds the path backwards, from the start of the tail to the end of
  // the head; both of those stripes are already in the lists.
  std::vector<BcslStripe> sequence = head;
  for (std::size_t i = trail.size() - 1; i-- > 1;) sequence.push_back({trail[i] / b + 1, trail[i] % b + 1});
  sequence.insert(sequence.end(), tail.begin(), tail.end());
  return sequence;
}

}  // namespace

const std::vector<BcslStripe> &bcslSequence(int b) {
  static const std::vector<BcslStripe> sequence3 = parseStripes(kSequence3);
  static const std::vector<BcslStripe> sequence4 = parseStripes(kSequence4);
  static const std::vector<BcslStripe> sequence6 = generateSequence6();
  static const std::vector<BcslStripe> none;
  switch (b) {
    case 3: return sequence3;
    case 4: return sequence4;
    case 6: return sequence6;
    default: return none;
  }
}

const std::vector<BcslColor> &bcslPalette(int b) {
  static const std::vector<BcslColor> palette3{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  static const std::vector<BcslColor> palette4{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 255}};
  static const std::vector<BcslColor> palette6{{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                               {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
  static const std::vector<BcslColor> none;
  switch (b) {
    case 3: return palette3;
    case 4: return palette4;
    case 6: return palette6;
    default: return none;
  }
}

}  // namespace stripecode

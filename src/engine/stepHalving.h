// Backtracking of a step that has already been taken: while the state is
// worse than before it, the step is taken back by half of what remains of
// it. The engine's one-knot update, its joint knot update and the move of a
// knot's position all end their steps this way.
#pragma once

namespace tarvemix {
namespace engine {

struct Halving {
  // Fraction of the full step moved last (-1/2, -1/4, ...; -1 when no
  // halving was needed): moving by it once more returns to the start.
  double lastFraction;
  bool stillWorse;  // worse(llk) after the last halving
  double llk;       // the log-likelihood reached
};

// `llk` is the log-likelihood after the full step; moveBy(c) moves by c
// times the full step and evaluate() returns the log-likelihood. Halving is
// exact, so the moves are the step's binary fractions.
template <typename MoveBy, typename Evaluate, typename Worse>
Halving halveBack(double llk, int maxHalvings, MoveBy moveBy, Evaluate evaluate, Worse worse) {
  double c = -1.0;
  bool isWorse = worse(llk);
  for (int t = 0; t < maxHalvings && isWorse; ++t) {
    c *= 0.5;
    moveBy(c);
    llk = evaluate();
    isWorse = worse(llk);
  }
  return {c, isWorse, llk};
}

}  // namespace engine
}  // namespace tarvemix

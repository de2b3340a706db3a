# An evaluation of the log-likelihood of an lcfit() estimate that shares no
# code with the package: the density is read off the returned knots,
# log-density values and tail flags, and every probability is a sum of
# closed-form integrals of exp(linear) over the pieces an interval overlaps
# (no differences of distribution functions, so no cancellation).

# Pieces of the fitted log-density: ends, the log-density `value` at the
# finite end `anchor` (the left end, or the knot of a left tail), slope.
# Tails run to -Inf / Inf with the slope the fit reports for them (the
# reference engine's continue the neighbouring segment; the Newton engine's
# have their own).
lcfit_pieces <- function(fit) {
  k <- fit$knots
  a <- fit$logdens
  K <- length(k)
  s <- diff(a) / diff(k)
  pieces <- data.frame(from = k[-K], to = k[-1L], anchor = k[-K], value = a[-K], slope = s)
  if (!is.null(fit$tails$left)) {
    pieces <- rbind(data.frame(from = -Inf, to = k[1L], anchor = k[1L], value = a[1L],
                               slope = fit$tails$left$rate), pieces)
  }
  if (!is.null(fit$tails$right)) {
    pieces <- rbind(pieces, data.frame(from = k[K], to = Inf, anchor = k[K], value = a[K],
                                       slope = -fit$tails$right$rate))
  }
  pieces
}

piece_value <- function(p, t) p$value + p$slope * (t - p$anchor)

# Log-density at t (-Inf outside the pieces).
lcfit_logdensity_at <- function(pieces, t) {
  i <- which(pieces$from <= t & t <= pieces$to)[1L]
  if (is.na(i)) -Inf else piece_value(pieces[i, ], t)
}

# Integral of exp(log-density) over [lo, hi].
lcfit_mass <- function(pieces, lo, hi) {
  total <- 0
  for (i in seq_len(nrow(pieces))) {
    p <- pieces[i, ]
    a <- max(lo, p$from)
    b <- min(hi, p$to)
    if (!(b > a)) next
    if (!is.finite(a)) {
      total <- total + exp(piece_value(p, b)) / p$slope
    } else if (!is.finite(b)) {
      total <- total + exp(piece_value(p, a)) / -p$slope
    } else {
      # from the higher end, so that a steep piece neither overflows nor
      # multiplies 0 by Inf
      d <- -abs(p$slope) * (b - a)
      top <- max(piece_value(p, a), piece_value(p, b))
      total <- total + (b - a) * exp(top) * (if (d == 0) 1 else expm1(d) / d)
    }
  }
  total
}

# Log-likelihood of observations (left, right, weight; NA or infinite for an
# open end, left == right for an exact value) under the fitted estimate.
lcfit_loglik_independent <- function(fit, left, right, weight = rep(1, length(left))) {
  left[is.na(left)] <- -Inf
  right[is.na(right)] <- Inf
  pieces <- lcfit_pieces(fit)
  log_total <- log(lcfit_mass(pieces, -Inf, Inf))
  terms <- vapply(seq_along(left), function(i) {
    if (weight[i] == 0) return(0)
    lp <- if (left[i] == right[i]) lcfit_logdensity_at(pieces, left[i]) else
      log(lcfit_mass(pieces, left[i], right[i]))
    weight[i] * (lp - log_total)
  }, numeric(1))
  sum(terms)
}
